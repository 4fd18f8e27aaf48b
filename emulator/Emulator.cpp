#include "Emulator.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "Crypto.h"

namespace vantrel::emulator {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

namespace {

using json = nlohmann::json;
using TimePoint = std::chrono::system_clock::time_point;

constexpr std::size_t kWalletIdBytes = 16;
constexpr std::size_t kTokenBytes = 32;
constexpr std::size_t kTransactionIdBytes = 12;
constexpr std::size_t kAddressBytes = 20;
constexpr std::size_t kGeneratedPasswordLength = 20;
constexpr std::size_t kRegionPasswordLength = 24;
constexpr std::size_t kMinUserPasswordBytes = 8;
constexpr std::size_t kMaxLoggedPathBytes = 200;
constexpr const char* kExternalWallet = "external";

struct Region {
    const char* name;
    const char* server;
    int port;
};

constexpr std::array<Region, 5> kRegions = {{
    {"USA-EAST", "usa-east.vpn.local", 8388},
    {"SINGAPORE", "singapore.vpn.local", 8389},
    {"FRANKFURT", "frankfurt.vpn.local", 8390},
    {"LONDON", "london.vpn.local", 8391},
    {"USA-WEST", "usa-west.vpn.local", 8392},
}};

struct Transaction {
    std::string id;
    std::string from;
    std::string to;
    double amount = 0;
    bool external = false;
    TimePoint time;
};

struct Wallet {
    std::string address;
    // Shared so that a login can verify outside the lock and then check that the
    // password it verified is still the current one.
    std::shared_ptr<const PasswordHash> password;
    double balance = 0;
    double earningBalance = 0;
    std::vector<std::size_t> transactions;  // indices into State::transactions
};

const std::string* findHeader(const Request& request, std::string_view name) {
    for (const auto& [key, value] : request.headers) {
        if (equalsIgnoringCase(key, name)) {
            return &value;
        }
    }
    return nullptr;
}

std::string isoTime(TimePoint t) {
    using namespace std::chrono;
    const long long ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
    long long seconds = ms / 1000;
    long long millis = ms % 1000;
    if (millis < 0) {
        millis += 1000;
        seconds -= 1;
    }
    const std::time_t asTimeT = static_cast<std::time_t>(seconds);
    std::tm utc{};
    if (gmtime_r(&asTimeT, &utc) == nullptr) {
        return "1970-01-01T00:00:00.000Z";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(millis));
    return text;
}

Response jsonResponse(int status, const json& body) {
    Response response;
    response.status = status;
    response.headers.emplace_back("Content-Type", "application/json");
    // Replacing bad UTF-8 keeps dump() from throwing; parsed input is valid UTF-8 already,
    // so this only guards against a future change echoing raw bytes.
    response.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
    return response;
}

Response errorResponse(int status, std::string message) {
    return jsonResponse(status, json{{"error", std::move(message)}});
}

json transactionJson(const Transaction& t) {
    const std::string when = isoTime(t.time);
    return json{{"_id", t.id},        {"walletFrom", t.from},     {"walletTo", t.to},
                {"amount", t.amount}, {"isExternal", t.external}, {"time", when},
                {"createdAt", when},  {"updatedAt", when}};
}

// A cheap scan that bounds nesting before the parser sees the text, so that no
// document can make parsing or destroying the tree recurse deeply.
bool nestingWithin(std::string_view text, int maxDepth) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > maxDepth) {
                return false;
            }
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return true;
}

// Either the parsed object or the answer that refuses the request.
struct ObjectOrError {
    json object;
    std::optional<Response> error;
};

ObjectOrError parseObject(const std::string& body) {
    ObjectOrError result;
    if (!nestingWithin(body, kMaxJsonDepth)) {
        result.error = errorResponse(400, "the JSON body is nested too deeply");
        return result;
    }
    result.object = json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (result.object.is_discarded()) {
        result.error = errorResponse(400, "the body is not valid JSON");
    } else if (!result.object.is_object()) {
        result.error = errorResponse(400, "the body must be a JSON object");
    }
    return result;
}

std::optional<Response> readString(const json& object, const char* name, std::string& out) {
    const auto it = object.find(name);
    if (it == object.end()) {
        return errorResponse(400, std::string("missing member \"") + name + "\"");
    }
    if (!it->is_string()) {
        return errorResponse(400, std::string("member \"") + name + "\" must be a string");
    }
    out = it->get<std::string>();
    return std::nullopt;
}

std::optional<Response> readNumber(const json& object, const char* name, double& out) {
    const auto it = object.find(name);
    if (it == object.end()) {
        return errorResponse(400, std::string("missing member \"") + name + "\"");
    }
    if (!it->is_number()) {
        return errorResponse(400, std::string("member \"") + name + "\" must be a number");
    }
    out = it->get<double>();
    return std::nullopt;
}

Response unauthorized() { return errorResponse(401, "missing or unknown token"); }

// The raw header value is the token; an empty one is treated as absent so that it can
// never match anything.
std::optional<std::string> tokenOf(const Request& request) {
    const std::string* value = findHeader(request, "Authorization");
    if (value == nullptr || value->empty()) {
        return std::nullopt;
    }
    return *value;
}

}  // namespace

struct Emulator::State {
    explicit State(EmulatorConfig c) : config(std::move(c)) {
        if (!config.clock) {
            config.clock = [] { return std::chrono::system_clock::now(); };
        }
        vpnOnlyTokens.insert(config.vpnTokens.begin(), config.vpnTokens.end());
        vpnOnlyTokens.erase(std::string());
        for (auto& password : regionPasswords) {
            password = randomAlphanumeric(kRegionPasswordLength);
        }
    }

    EmulatorConfig config;
    std::unordered_set<std::string> vpnOnlyTokens;
    std::array<std::string, kRegions.size()> regionPasswords;

    std::mutex mutex;  // guards everything below
    std::unordered_map<std::string, Wallet> wallets;
    std::vector<Transaction> transactions;
    std::unordered_map<std::string, std::string> walletOfToken;
    std::array<std::unordered_map<std::string, TimePoint>, kRegions.size()> lastFetchByToken;

    using Handler = Response (State::*)(const Request&);
    struct Route {
        const char* path;
        const char* method;
        Handler handler;
    };

    static const std::array<Route, 10>& routes() {
        static const std::array<Route, 10> table = {{
            {"/createWallet", "POST", &State::createWallet},
            {"/login", "POST", &State::login},
            {"/wallet", "GET", &State::wallet},
            {"/setUserPassword", "POST", &State::setUserPassword},
            {"/transaction", "GET", &State::transactionsOfWallet},
            {"/transfer", "POST", &State::transfer},
            {"/get_shadowsocks", "POST", &State::getShadowsocks},
            {"/activeClients", "GET", &State::activeClients},
            {"/_emulator/health", "GET", &State::health},
            {"/_emulator/reset", "POST", &State::reset},
        }};
        return table;
    }

    Response dispatch(const Request& request) {
        // Checked first so that the answer matches the server's, whose parser refuses an
        // oversized body before any routing.
        if (request.body.size() > kMaxBodyBytes) {
            return errorResponse(413, "the body is larger than 65536 bytes");
        }
        const std::string_view path = pathOf(request.target);
        for (const Route& route : routes()) {
            if (path != route.path) {
                continue;
            }
            if (request.method != route.method) {
                Response response = errorResponse(405, "method not allowed");
                response.headers.emplace_back("Allow", route.method);
                return response;
            }
            return (this->*route.handler)(request);
        }
        return errorResponse(404, "no such endpoint");
    }

    // Caller holds the mutex.
    std::size_t recordTransaction(std::string from, std::string to, double amount, bool external) {
        Transaction t;
        t.id = randomHex(kTransactionIdBytes);
        t.from = std::move(from);
        t.to = std::move(to);
        t.amount = amount;
        t.external = external;
        t.time = config.clock();
        transactions.push_back(std::move(t));
        return transactions.size() - 1;
    }

    // Caller holds the mutex.
    const std::string* walletOf(const Request& request) {
        const auto token = tokenOf(request);
        if (!token) {
            return nullptr;
        }
        const auto it = walletOfToken.find(*token);
        return it == walletOfToken.end() ? nullptr : &it->second;
    }

    // Caller holds the mutex.
    bool vpnTokenValid(const std::string& token) const {
        return vpnOnlyTokens.count(token) != 0 || walletOfToken.count(token) != 0;
    }

    Response createWallet(const Request&) {
        const std::string password = randomAlphanumeric(kGeneratedPasswordLength);
        auto hash = std::make_shared<const PasswordHash>(hashPassword(password));
        std::string id;
        std::lock_guard<std::mutex> lock(mutex);
        do {
            id = randomHex(kWalletIdBytes);
        } while (wallets.count(id) != 0);
        Wallet& wallet = wallets[id];
        wallet.address = "vtl1" + randomHex(kAddressBytes);
        wallet.password = std::move(hash);
        wallet.balance = config.initialBalance;
        wallet.transactions.push_back(
            recordTransaction(kExternalWallet, id, config.initialBalance, true));
        return jsonResponse(200, json{{"walletId", id}, {"autogeneratedPassword", password}});
    }

    Response login(const Request& request) {
        auto body = parseObject(request.body);
        if (body.error) {
            return *body.error;
        }
        std::string id;
        std::string password;
        if (auto error = readString(body.object, "login", id)) {
            return *error;
        }
        if (auto error = readString(body.object, "password", password)) {
            return *error;
        }
        std::shared_ptr<const PasswordHash> expected;
        {
            std::lock_guard<std::mutex> lock(mutex);
            const auto it = wallets.find(id);
            if (it != wallets.end()) {
                expected = it->second.password;
            }
        }
        // The slow derivation runs unlocked, and for an unknown wallet too, so that
        // neither other clients nor the response time reveal which case it was.
        static const PasswordHash decoy = hashPassword(randomHex(16));
        const bool matches = verifyPassword(expected ? *expected : decoy, password);
        if (!expected || !matches) {
            return errorResponse(401, "wrong wallet id or password");
        }
        std::lock_guard<std::mutex> lock(mutex);
        const auto it = wallets.find(id);
        if (it == wallets.end() || it->second.password != expected) {
            return errorResponse(401, "wrong wallet id or password");
        }
        std::string token;
        do {
            token = randomHex(kTokenBytes);
        } while (walletOfToken.count(token) != 0);
        walletOfToken.emplace(token, id);
        return jsonResponse(200, json{{"token", token}, {"id", id}});
    }

    Response wallet(const Request& request) {
        std::lock_guard<std::mutex> lock(mutex);
        const std::string* id = walletOf(request);
        if (id == nullptr) {
            return unauthorized();
        }
        const Wallet& w = wallets.at(*id);
        return jsonResponse(200, json{{"address", w.address},
                                      {"balance", w.balance},
                                      {"earningBalance", w.earningBalance}});
    }

    Response setUserPassword(const Request& request) {
        std::string id;
        {
            std::lock_guard<std::mutex> lock(mutex);
            const std::string* found = walletOf(request);
            if (found == nullptr) {
                return unauthorized();
            }
            id = *found;
        }
        auto body = parseObject(request.body);
        if (body.error) {
            return *body.error;
        }
        std::string password;
        if (auto error = readString(body.object, "userPassword", password)) {
            return *error;
        }
        if (password.size() < kMinUserPasswordBytes) {
            return jsonResponse(200, json{{"ok", false}});
        }
        auto hash = std::make_shared<const PasswordHash>(hashPassword(password));
        std::lock_guard<std::mutex> lock(mutex);
        const auto it = wallets.find(id);
        if (it == wallets.end()) {
            // A reset ran while the hash was computed; the token is gone with it.
            return unauthorized();
        }
        it->second.password = std::move(hash);
        return jsonResponse(200, json{{"ok", true}});
    }

    Response transactionsOfWallet(const Request& request) {
        std::lock_guard<std::mutex> lock(mutex);
        const std::string* id = walletOf(request);
        if (id == nullptr) {
            return unauthorized();
        }
        json list = json::array();
        for (std::size_t index : wallets.at(*id).transactions) {
            list.push_back(transactionJson(transactions[index]));
        }
        return jsonResponse(200, list);
    }

    Response transfer(const Request& request) {
        std::lock_guard<std::mutex> lock(mutex);
        const std::string* from = walletOf(request);
        if (from == nullptr) {
            return unauthorized();
        }
        auto body = parseObject(request.body);
        if (body.error) {
            return *body.error;
        }
        std::string to;
        double amount = 0;
        if (auto error = readString(body.object, "walletTo", to)) {
            return *error;
        }
        if (auto error = readNumber(body.object, "amount", amount)) {
            return *error;
        }
        if (!std::isfinite(amount) || amount <= 0) {
            return errorResponse(400, "amount must be a positive number");
        }
        if (to == *from) {
            return errorResponse(400, "cannot transfer to the same wallet");
        }
        const auto target = wallets.find(to);
        if (target == wallets.end()) {
            return errorResponse(404, "no such wallet");
        }
        Wallet& source = wallets.at(*from);
        if (amount > source.balance) {
            return errorResponse(409, "insufficient funds");
        }
        const std::size_t index = recordTransaction(*from, to, amount, false);
        source.balance -= amount;
        source.transactions.push_back(index);
        target->second.balance += amount;
        target->second.earningBalance += amount * kEarningRate;
        target->second.transactions.push_back(index);
        return jsonResponse(200, transactionJson(transactions[index]));
    }

    Response getShadowsocks(const Request& request) {
        const auto token = tokenOf(request);
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!token || !vpnTokenValid(*token)) {
                return unauthorized();
            }
        }
        auto body = parseObject(request.body);
        if (body.error) {
            return *body.error;
        }
        std::string region;
        if (auto error = readString(body.object, "region", region)) {
            return *error;
        }
        for (std::size_t i = 0; i < kRegions.size(); ++i) {
            if (region != kRegions[i].name) {
                continue;
            }
            std::lock_guard<std::mutex> lock(mutex);
            // Checked again: a reset may have dropped the token meanwhile.
            if (!vpnTokenValid(*token)) {
                return unauthorized();
            }
            lastFetchByToken[i][*token] = config.clock();
            return jsonResponse(200, json{{"server", kRegions[i].server},
                                          {"port", kRegions[i].port},
                                          {"password", regionPasswords[i]}});
        }
        return errorResponse(404, "no such region");
    }

    Response activeClients(const Request& request) {
        const auto token = tokenOf(request);
        std::lock_guard<std::mutex> lock(mutex);
        if (!token || !vpnTokenValid(*token)) {
            return unauthorized();
        }
        const TimePoint now = config.clock();
        json counts = json::object();
        for (std::size_t i = 0; i < kRegions.size(); ++i) {
            auto& fetches = lastFetchByToken[i];
            for (auto it = fetches.begin(); it != fetches.end();) {
                it = (now - it->second >= kActiveClientWindow) ? fetches.erase(it) : ++it;
            }
            counts[kRegions[i].name] = fetches.size();
        }
        return jsonResponse(200, counts);
    }

    Response health(const Request&) { return jsonResponse(200, json{{"status", "ok"}}); }

    Response reset(const Request&) {
        std::lock_guard<std::mutex> lock(mutex);
        wallets.clear();
        transactions.clear();
        walletOfToken.clear();
        for (auto& fetches : lastFetchByToken) {
            fetches.clear();
        }
        return jsonResponse(200, json{{"ok", true}});
    }
};

Emulator::Emulator(EmulatorConfig config) : state_(std::make_unique<State>(std::move(config))) {}

Emulator::~Emulator() = default;

Response Emulator::handle(const Request& request) { return state_->dispatch(request); }

std::string_view pathOf(std::string_view target) {
    return target.substr(0, target.find_first_of("?#"));
}

std::string formatLogLine(std::string_view method, std::string_view target, int status,
                          double durationMs) {
    auto clean = [](std::string_view text, std::size_t limit) {
        std::string out;
        for (char c : text.substr(0, limit)) {
            const auto byte = static_cast<unsigned char>(c);
            out.push_back(byte < 0x21 || byte > 0x7e ? '?' : c);
        }
        if (text.size() > limit) {
            out += "...";
        }
        return out;
    };
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.3fms", durationMs);
    return clean(method, 32) + ' ' + clean(pathOf(target), kMaxLoggedPathBytes) + ' ' +
           std::to_string(status) + ' ' + duration;
}

}  // namespace vantrel::emulator
