// libFuzzer target: the emulator's request handling (Emulator::handle), without sockets.
//
// One Emulator lives across inputs, next to a model of what it should hold (wallets,
// passwords, tokens, balances, transactions, region fetches), so that state built by one
// input is there for the next. Every answer is checked against the model.
//
// Input: up to 16 requests, separated by a line "%%":
//
//     METHOD TARGET
//     Name: value
//     ...
//     <empty line>
//     body
//
// - METHOD "-" or none (no space in the line) is the endpoint's own method; "!" is an
//   empty method; "~" is no request but moves the clock by TARGET milliseconds.
// - A TARGET that does not start with '/' names an endpoint by its first character (a
//   digit d is endpoint d of kRoutes, any other byte its value modulo 10) followed by the
//   rest, for instance "5?x=1" is "/transfer?x=1".
// - In the target, header values and the body, "$T<d>", "$W<d>" and "$P<d>" are the
//   token, id and password of known wallet d % 4 (created when missing), "$V" is the
//   fixed VPN token, "$BIG" is 65536 spaces and "$$" is "$".
//
// What must hold:
// - handle() throws nothing; every status is in 200..599; every body is valid JSON with
//   "Content-Type: application/json"; every refusal has a string "error"; a 405 names
//   the endpoint's method in "Allow";
// - each status is the one the model expects, and each 200 body holds the model's
//   values;
// - the sum of all balances never changes (transfers move money, nothing else does) and
//   no balance goes below zero;
// - the client library accepts every 200 answer of an endpoint it calls, and reads the
//   same values from it.
//
// The emulator's password derivation (PBKDF2, 10000 rounds, about 3.4 ms) is cut to one
// round by PKCS5_PBKDF2_HMAC below: equal passwords still give equal keys and different
// ones different keys, at a tenth of the cost per input.
//
// Findings can depend on the state left by earlier inputs. VANTREL_FUZZ_FRESH=1 in the
// environment resets the emulator and the model before each input, for replaying one.
#include <dlfcn.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "CannedExchange.h"
#include "Emulator.h"
#include "core/ClientState.h"
#include "vpn/VpnOperations.h"
#include "wallet/WalletOperations.h"

// Takes the place of libcrypto's function for the whole executable (the emulator core is
// linked into it statically) and hands over to libcrypto's with one round.
extern "C" int PKCS5_PBKDF2_HMAC(const char* pass, int passlen, const unsigned char* salt,
                                 int saltlen, int /*iter*/, const EVP_MD* digest, int keylen,
                                 unsigned char* out) {
    using Derive = int (*)(const char*, int, const unsigned char*, int, int, const EVP_MD*, int,
                           unsigned char*);
    static const Derive derive = reinterpret_cast<Derive>(dlsym(RTLD_NEXT, "PKCS5_PBKDF2_HMAC"));
    if (derive == nullptr) {
        std::fprintf(stderr, "EmulatorFuzzer: no PKCS5_PBKDF2_HMAC in libcrypto\n");
        std::abort();
    }
    return derive(pass, passlen, salt, saltlen, 1, digest, keylen, out);
}

namespace {

namespace em = vantrel::emulator;
namespace client = vantrel::detail;
using json = nlohmann::json;
using TimePoint = std::chrono::system_clock::time_point;
using Milliseconds = std::chrono::milliseconds;

constexpr double kInitialBalance = 100.0;
constexpr const char* kVpnToken = "vpn-fuzz-token";
constexpr std::size_t kPlaceholderWallets = 4;
constexpr std::size_t kMaxRequests = 16;
// Past these the harness resets, so that answers and the model stay small.
constexpr std::size_t kMaxWallets = 12;
constexpr std::size_t kMaxTransactions = 4000;
constexpr std::size_t kMaxTokens = 256;
constexpr std::size_t kMinUserPasswordBytes = 8;
// The clock stays within 1900-01-01 and 2100-01-01, so that no difference of two times
// overflows the clock's nanoseconds.
constexpr long long kStartMs = 1797961341123;  // 2026-12-22T17:42:21.123Z
constexpr long long kEarliestMs = -2208988800000;
constexpr long long kLatestMs = 4102444800000;

struct Route {
    const char* path;
    const char* method;
};

enum RouteId {
    kCreateWallet,
    kLogin,
    kWallet,
    kSetPassword,
    kTransaction,
    kTransfer,
    kShadowsocks,
    kActiveClients,
    kReset,
    kHealth,
    kRouteCount
};

constexpr std::array<Route, kRouteCount> kRoutes = {{
    {"/createWallet", "POST"},
    {"/login", "POST"},
    {"/wallet", "GET"},
    {"/setUserPassword", "POST"},
    {"/transaction", "GET"},
    {"/transfer", "POST"},
    {"/get_shadowsocks", "POST"},
    {"/activeClients", "GET"},
    {"/_emulator/reset", "POST"},
    {"/_emulator/health", "GET"},
}};

constexpr std::array<const char*, 5> kRegionNames = {"USA-EAST", "SINGAPORE", "FRANKFURT", "LONDON",
                                                     "USA-WEST"};

// The request and answer being checked, for the failure message.
const em::Request* currentRequest = nullptr;
const em::Response* currentResponse = nullptr;

std::string printable(std::string_view text, std::size_t limit) {
    std::string out;
    for (char c : text.substr(0, limit)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f) {
            out.push_back(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        }
    }
    if (text.size() > limit) {
        out += "...";
    }
    return out;
}

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "EmulatorFuzzer: %s\n", what.c_str());
    if (currentRequest != nullptr) {
        std::fprintf(stderr, "  request: '%s' '%s'\n",
                     printable(currentRequest->method, 64).c_str(),
                     printable(currentRequest->target, 200).c_str());
        for (const auto& [name, value] : currentRequest->headers) {
            std::fprintf(stderr, "  header: '%s': '%s'\n", printable(name, 64).c_str(),
                         printable(value, 200).c_str());
        }
        std::fprintf(stderr, "  body: '%s'\n", printable(currentRequest->body, 400).c_str());
    }
    if (currentResponse != nullptr) {
        std::fprintf(stderr, "  answer: %d '%s'\n", currentResponse->status,
                     printable(currentResponse->body, 400).c_str());
    }
    std::fflush(stderr);
    std::abort();
}

void require(bool condition, const char* what) {
    if (!condition) {
        fail(what);
    }
}

const std::string* headerOf(const em::Headers& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (em::equalsIgnoringCase(key, name)) {
            return &value;
        }
    }
    return nullptr;
}

// The deepest bracket nesting outside strings, which bounds what the emulator parses.
int nestingOf(std::string_view text) {
    int depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            deepest = std::max(deepest, ++depth);
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return deepest;
}

// The request body as the emulator should take it: a JSON object, or nothing (a 400).
std::optional<json> objectBody(const std::string& body) {
    if (nestingOf(body) > em::kMaxJsonDepth) {
        return std::nullopt;
    }
    json document = json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded() || !document.is_object()) {
        return std::nullopt;
    }
    return document;
}

bool memberString(const json& object, const char* name, std::string& out) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string()) {
        return false;
    }
    out = it->get<std::string>();
    return true;
}

bool memberNumber(const json& object, const char* name, double& out) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_number()) {
        return false;
    }
    out = it->get<double>();
    return true;
}

bool sameDouble(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// "YYYY-MM-DDTHH:MM:SS.mmmZ" in UTC, computed from days (not with gmtime) so that it
// checks the emulator's own conversion, before 1970 too.
std::string isoTime(TimePoint time) {
    const long long ms = std::chrono::duration_cast<Milliseconds>(time.time_since_epoch()).count();
    long long days = ms / 86400000;
    long long rest = ms % 86400000;
    if (rest < 0) {
        rest += 86400000;
        days -= 1;
    }
    // Civil date from days since 1970-01-01 (H. Hinnant's algorithm).
    const long long z = days + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long day = doy - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ", year,
                  month, day, rest / 3600000, rest / 60000 % 60, rest / 1000 % 60, rest % 1000);
    return text;
}

// The client library's shipped operation on a canned 200 answer with this body, as in
// ResponseFuzzer. Any exception leaves uncaught: the emulator sent what the client
// cannot read.
template <typename Call>
bool clientReads(const std::string& body, Call&& call) {
    vantrel::testing::CannedClient canned(body);
    return call(canned.state);
}

// A text output for the client, larger than anything the emulator sends.
struct ClientText {
    static constexpr int kCapacity = 512;
    char bytes[kCapacity + 1] = {};
    std::string text() const { return bytes; }
};

struct TransactionModel {
    std::string from;
    std::string to;
    double amount = 0;
    bool external = false;
    TimePoint time;
};

struct WalletModel {
    std::string id;
    std::string password;
    std::string token;    // the harness's own login
    std::string address;  // empty until first seen
    double balance = kInitialBalance;
    double earning = 0;
    std::vector<TransactionModel> transactions;
};

struct Parsed {
    std::string method;
    std::string target;
    em::Headers headers;
    std::string body;
    bool clockStep = false;
};

class Harness {
public:
    Harness() : emulator_(config()) {}

    void runInput(std::string_view input) {
        if (fresh_) {
            resetAll();
            nowMs_ = kStartMs;
        }
        std::size_t requests = 0;
        while (requests++ < kMaxRequests) {
            const std::size_t end = input.find("\n%%\n");
            runOne(input.substr(0, end));
            if (end == std::string_view::npos) {
                break;
            }
            input.remove_prefix(end + 4);
        }
        checkBalances();
        if (wallets_.size() > kMaxWallets || transactionCount_ > kMaxTransactions ||
            walletOfToken_.size() > kMaxTokens) {
            resetAll();
        }
    }

private:
    em::EmulatorConfig config() {
        em::EmulatorConfig config;
        config.initialBalance = kInitialBalance;
        config.vpnTokens = {kVpnToken};
        config.clock = [this] { return now(); };
        return config;
    }

    TimePoint now() const { return TimePoint(Milliseconds(nowMs_)); }

    void runOne(std::string_view chunk) {
        Parsed parsed = parse(chunk);
        if (parsed.clockStep) {
            return;
        }
        em::Request request;
        request.method = std::move(parsed.method);
        request.target = expand(parsed.target);
        for (auto& [name, value] : parsed.headers) {
            request.headers.emplace_back(std::move(name), expand(value));
        }
        request.body = expand(parsed.body);
        send(request);
    }

    Parsed parse(std::string_view chunk) {
        Parsed parsed;
        std::size_t end = chunk.find('\n');
        const std::string_view line = chunk.substr(0, end);
        chunk = end == std::string_view::npos ? std::string_view() : chunk.substr(end + 1);

        const std::size_t space = line.find(' ');
        std::string_view method = space == std::string_view::npos ? "" : line.substr(0, space);
        std::string_view target = space == std::string_view::npos ? line : line.substr(space + 1);
        if (method == "~") {
            moveClock(std::string(target));
            parsed.clockStep = true;
            return parsed;
        }
        int route = -1;
        if (!target.empty() && target[0] != '/') {
            const auto first = static_cast<unsigned char>(target[0]);
            route = (first >= '0' && first <= '9') ? first - '0' : first % kRouteCount;
            parsed.target = std::string(kRoutes[route].path) + std::string(target.substr(1));
        } else {
            parsed.target = std::string(target);
            route = routeOf(em::pathOf(parsed.target));
        }
        if (method.empty() || method == "-") {
            parsed.method = route >= 0 ? kRoutes[route].method : "GET";
        } else if (method == "!") {
            parsed.method.clear();
        } else {
            parsed.method = std::string(method);
        }

        while (!chunk.empty()) {
            end = chunk.find('\n');
            const std::string_view header = chunk.substr(0, end);
            chunk = end == std::string_view::npos ? std::string_view() : chunk.substr(end + 1);
            if (header.empty()) {
                parsed.body = std::string(chunk);
                break;
            }
            const std::size_t colon = header.find(':');
            std::string_view value =
                colon == std::string_view::npos ? std::string_view() : header.substr(colon + 1);
            if (!value.empty() && value[0] == ' ') {
                value.remove_prefix(1);
            }
            parsed.headers.emplace_back(std::string(header.substr(0, colon)), std::string(value));
        }
        return parsed;
    }

    void moveClock(const std::string& text) {
        long long step = std::strtoll(text.c_str(), nullptr, 10);
        const long long span = kLatestMs - kEarliestMs;
        step = std::max(-span, std::min(span, step));
        nowMs_ = std::max(kEarliestMs, std::min(kLatestMs, nowMs_ + step));
    }

    std::string expand(std::string_view text) {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '$' || i + 1 == text.size()) {
                out.push_back(text[i]);
                continue;
            }
            const char kind = text[i + 1];
            if (kind == '$') {
                out.push_back('$');
                ++i;
            } else if (kind == 'V') {
                out += kVpnToken;
                ++i;
            } else if (text.substr(i, 4) == "$BIG") {
                out.append(em::kMaxBodyBytes, ' ');
                i += 3;
            } else if ((kind == 'T' || kind == 'W' || kind == 'P') && i + 2 < text.size() &&
                       text[i + 2] >= '0' && text[i + 2] <= '9') {
                const std::size_t index =
                    static_cast<std::size_t>(text[i + 2] - '0') % kPlaceholderWallets;
                ensureWallets(index + 1);
                const WalletModel& wallet = wallets_[index];
                out += kind == 'T' ? wallet.token : kind == 'W' ? wallet.id : wallet.password;
                i += 2;
            } else {
                out.push_back('$');
            }
        }
        return out;
    }

    void ensureWallets(std::size_t count) {
        while (wallets_.size() < count) {
            send(post(kCreateWallet, ""));
        }
    }

    void resetAll() { send(post(kReset, "")); }

    static em::Request post(RouteId route, std::string body, std::string token = {}) {
        em::Request request{"POST", kRoutes[route].path, {}, std::move(body)};
        if (!token.empty()) {
            request.headers.emplace_back("Authorization", std::move(token));
        }
        return request;
    }

    static int routeOf(std::string_view path) {
        for (int i = 0; i < kRouteCount; ++i) {
            if (path == kRoutes[i].path) {
                return i;
            }
        }
        return -1;
    }

    em::Response send(const em::Request& request) {
        const em::Response response = emulator_.handle(request);
        const em::Request* outerRequest = currentRequest;
        const em::Response* outerResponse = currentResponse;
        currentRequest = &request;
        currentResponse = &response;
        check(request, response);
        currentRequest = outerRequest;
        currentResponse = outerResponse;
        return response;
    }

    void check(const em::Request& request, const em::Response& response) {
        require(response.status >= 200 && response.status <= 599, "status out of 200..599");
        const json body = json::parse(response.body, nullptr, /*allow_exceptions=*/false);
        require(!body.is_discarded(), "the answer is not valid JSON");
        const std::string* type = headerOf(response.headers, "Content-Type");
        require(type != nullptr && *type == "application/json", "no JSON Content-Type");
        if (response.status != 200) {
            require(body.is_object() && body.contains("error") && body["error"].is_string(),
                    "a refusal without a string \"error\"");
        }

        if (request.body.size() > em::kMaxBodyBytes) {
            expectStatus(response, 413);
            return;
        }
        const int route = routeOf(em::pathOf(request.target));
        if (route < 0) {
            expectStatus(response, 404);
            return;
        }
        if (request.method != kRoutes[route].method) {
            expectStatus(response, 405);
            const std::string* allow = headerOf(response.headers, "Allow");
            require(allow != nullptr && *allow == kRoutes[route].method,
                    "a 405 without the endpoint's method in \"Allow\"");
            return;
        }
        switch (static_cast<RouteId>(route)) {
            case kCreateWallet:
                onCreateWallet(response, body);
                break;
            case kLogin:
                onLogin(request, response, body);
                break;
            case kWallet:
                onWallet(request, response, body);
                break;
            case kSetPassword:
                onSetPassword(request, response, body);
                break;
            case kTransaction:
                onTransaction(request, response, body);
                break;
            case kTransfer:
                onTransfer(request, response, body);
                break;
            case kShadowsocks:
                onShadowsocks(request, response, body);
                break;
            case kActiveClients:
                onActiveClients(request, response, body);
                break;
            case kReset:
                onReset(response, body);
                break;
            case kHealth:
                onHealth(response, body);
                break;
            case kRouteCount:
                break;
        }
    }

    static void expectStatus(const em::Response& response, int status) {
        if (response.status != status) {
            fail("status " + std::to_string(response.status) + " where the model expects " +
                 std::to_string(status));
        }
    }

    static std::optional<std::string> tokenOf(const em::Request& request) {
        const std::string* value = headerOf(request.headers, "Authorization");
        if (value == nullptr || value->empty()) {
            return std::nullopt;
        }
        return *value;
    }

    WalletModel* findWallet(const std::string& id) {
        for (WalletModel& wallet : wallets_) {
            if (wallet.id == id) {
                return &wallet;
            }
        }
        return nullptr;
    }

    WalletModel* walletOf(const em::Request& request) {
        const auto token = tokenOf(request);
        if (!token) {
            return nullptr;
        }
        const auto it = walletOfToken_.find(*token);
        return it == walletOfToken_.end() ? nullptr : findWallet(it->second);
    }

    bool vpnTokenValid(const std::optional<std::string>& token) const {
        return token && (*token == kVpnToken || walletOfToken_.count(*token) != 0);
    }

    void onCreateWallet(const em::Response& response, const json& body) {
        expectStatus(response, 200);
        WalletModel wallet;
        require(memberString(body, "walletId", wallet.id) && !wallet.id.empty(),
                "no wallet id in a created wallet");
        require(memberString(body, "autogeneratedPassword", wallet.password) &&
                    wallet.password.size() >= kMinUserPasswordBytes,
                "no usable password in a created wallet");
        require(findWallet(wallet.id) == nullptr, "a wallet id given twice");

        ClientText id, password;
        require(clientReads(response.body,
                            [&](client::ClientState& state) {
                                return client::createWallet(state, id.bytes, ClientText::kCapacity,
                                                            password.bytes, ClientText::kCapacity);
                            }) &&
                    id.text() == wallet.id && password.text() == wallet.password,
                "the client reads a created wallet differently");

        wallet.transactions.push_back({"external", wallet.id, kInitialBalance, true, now()});
        ++transactionCount_;
        wallets_.push_back(wallet);
        const em::Response login =
            send(post(kLogin, json{{"login", wallet.id}, {"password", wallet.password}}.dump()));
        wallets_.back().token = json::parse(login.body).at("token").get<std::string>();
    }

    void onLogin(const em::Request& request, const em::Response& response, const json& body) {
        const auto object = objectBody(request.body);
        std::string id, password;
        if (!object || !memberString(*object, "login", id) ||
            !memberString(*object, "password", password)) {
            expectStatus(response, 400);
            return;
        }
        const WalletModel* wallet = findWallet(id);
        if (wallet == nullptr || wallet->password != password) {
            expectStatus(response, 401);
            return;
        }
        expectStatus(response, 200);
        std::string token, answeredId;
        require(memberString(body, "token", token) && !token.empty(), "no token in a login");
        require(memberString(body, "id", answeredId) && answeredId == id,
                "a login answers another wallet's id");
        require(walletOfToken_.count(token) == 0 && token != kVpnToken, "a token given twice");

        ClientText clientToken, clientId;
        require(clientReads(response.body,
                            [&](client::ClientState& state) {
                                return client::loginToWallet(state, "l", "p", clientToken.bytes,
                                                             ClientText::kCapacity, clientId.bytes,
                                                             ClientText::kCapacity);
                            }) &&
                    clientToken.text() == token && clientId.text() == id,
                "the client reads a login differently");
        walletOfToken_.emplace(token, id);
    }

    void onWallet(const em::Request& request, const em::Response& response, const json& body) {
        WalletModel* wallet = walletOf(request);
        if (wallet == nullptr) {
            expectStatus(response, 401);
            return;
        }
        expectStatus(response, 200);
        std::string address;
        double balance = 0, earning = 0;
        require(memberString(body, "address", address) && !address.empty(), "no address");
        require(wallet->address.empty() || wallet->address == address, "the address changed");
        wallet->address = address;
        require(memberNumber(body, "balance", balance) && sameDouble(balance, wallet->balance),
                "the balance is not the model's");
        require(
            memberNumber(body, "earningBalance", earning) && sameDouble(earning, wallet->earning),
            "the earning balance is not the model's");

        double clientBalance = -1, clientEarning = -1;
        require(clientReads(response.body,
                            [&](client::ClientState& state) {
                                return client::getWalletStatus(state, "t", clientBalance,
                                                               clientEarning);
                            }) &&
                    sameDouble(clientBalance, balance) && sameDouble(clientEarning, earning),
                "the client reads a wallet status differently");
    }

    void onSetPassword(const em::Request& request, const em::Response& response, const json& body) {
        WalletModel* wallet = walletOf(request);
        if (wallet == nullptr) {
            expectStatus(response, 401);
            return;
        }
        const auto object = objectBody(request.body);
        std::string password;
        if (!object || !memberString(*object, "userPassword", password)) {
            expectStatus(response, 400);
            return;
        }
        expectStatus(response, 200);
        const bool accepted = password.size() >= kMinUserPasswordBytes;
        require(body == json{{"ok", accepted}}, "the answer is not {\"ok\": ...} as expected");
        require(clientReads(response.body,
                            [](client::ClientState& state) {
                                return client::setNewPassword(state, "t", "p");
                            }) == accepted,
                "the client reads a password change differently");
        if (accepted) {
            wallet->password = password;
        }
    }

    void checkTransaction(const json& element, const TransactionModel& expected) {
        std::string id, from, to, time, created, updated;
        double amount = 0;
        require(element.is_object(), "a transaction is not an object");
        require(memberString(element, "_id", id) && !id.empty(), "a transaction without id");
        require(memberString(element, "walletFrom", from) && from == expected.from,
                "walletFrom is not the model's");
        require(memberString(element, "walletTo", to) && to == expected.to,
                "walletTo is not the model's");
        require(memberNumber(element, "amount", amount) && sameDouble(amount, expected.amount),
                "the amount is not the model's");
        require(element.contains("isExternal") && element["isExternal"].is_boolean() &&
                    element["isExternal"].get<bool>() == expected.external,
                "isExternal is not the model's");
        require(memberString(element, "time", time) && time == isoTime(expected.time),
                "the time is not the clock's in UTC");
        require(memberString(element, "createdAt", created) && created == time &&
                    memberString(element, "updatedAt", updated) && updated == time,
                "createdAt or updatedAt is not the time");
    }

    void onTransaction(const em::Request& request, const em::Response& response, const json& body) {
        const WalletModel* wallet = walletOf(request);
        if (wallet == nullptr) {
            expectStatus(response, 401);
            return;
        }
        expectStatus(response, 200);
        require(body.is_array() && body.size() == wallet->transactions.size(),
                "not one element per transaction of the model");
        std::unordered_set<std::string> ids;
        for (std::size_t i = 0; i < body.size(); ++i) {
            checkTransaction(body[i], wallet->transactions[i]);
            require(ids.insert(body[i]["_id"].get<std::string>()).second,
                    "two transactions share an id");
        }

        client::History history;
        require(clientReads(response.body,
                            [&](client::ClientState& state) {
                                return client::getTransactionsHistory(state, "t", history);
                            }) &&
                    history.size() == body.size(),
                "the client reads a history differently");
        for (std::size_t i = 0; i < history.size(); ++i) {
            const TransactionModel& expected = wallet->transactions[i];
            require(history[i].walletFrom == expected.from && history[i].walletTo == expected.to &&
                        sameDouble(history[i].amount, expected.amount) &&
                        history[i].isExternal == expected.external &&
                        history[i].time == isoTime(expected.time),
                    "the client reads a history record differently");
        }
    }

    void onTransfer(const em::Request& request, const em::Response& response, const json& body) {
        WalletModel* source = walletOf(request);
        if (source == nullptr) {
            expectStatus(response, 401);
            return;
        }
        const auto object = objectBody(request.body);
        std::string to;
        double amount = 0;
        if (!object || !memberString(*object, "walletTo", to) ||
            !memberNumber(*object, "amount", amount) || !std::isfinite(amount) || amount <= 0 ||
            to == source->id) {
            expectStatus(response, 400);
            return;
        }
        WalletModel* target = findWallet(to);
        if (target == nullptr) {
            expectStatus(response, 404);
            return;
        }
        if (amount > source->balance) {
            expectStatus(response, 409);
            return;
        }
        expectStatus(response, 200);
        const TransactionModel transaction{source->id, to, amount, false, now()};
        checkTransaction(body, transaction);
        // The emulator's arithmetic, in its order, so that the model stays exact.
        source->balance -= amount;
        target->balance += amount;
        target->earning += amount * em::kEarningRate;
        source->transactions.push_back(transaction);
        target->transactions.push_back(transaction);
        ++transactionCount_;
    }

    void onShadowsocks(const em::Request& request, const em::Response& response, const json& body) {
        const auto token = tokenOf(request);
        if (!vpnTokenValid(token)) {
            expectStatus(response, 401);
            return;
        }
        const auto object = objectBody(request.body);
        std::string region;
        if (!object || !memberString(*object, "region", region)) {
            expectStatus(response, 400);
            return;
        }
        std::size_t index = 0;
        while (index < kRegionNames.size() && region != kRegionNames[index]) {
            ++index;
        }
        if (index == kRegionNames.size()) {
            expectStatus(response, 404);
            return;
        }
        expectStatus(response, 200);
        std::string server, password;
        double port = 0;
        require(memberString(body, "server", server) && !server.empty(), "no server");
        require(memberNumber(body, "port", port) && port >= 1 && port <= 65535 &&
                    port == std::floor(port),
                "no port in 1..65535");
        require(memberString(body, "password", password) && !password.empty(), "no password");
        RegionAnswer& seen = regionAnswers_[index];
        if (seen.server.empty()) {
            seen = {server, port, password};
        }
        require(seen.server == server && sameDouble(seen.port, port) && seen.password == password,
                "a region's server, port or password changed");

        ClientText serverText, passwordText;
        int clientPort = -1;
        require(clientReads(response.body,
                            [&](client::ClientState& state) {
                                return client::getServerParameters(
                                    state, "t", "r", serverText.bytes, ClientText::kCapacity,
                                    clientPort, passwordText.bytes, ClientText::kCapacity);
                            }) &&
                    serverText.text() == server && clientPort == static_cast<int>(port) &&
                    passwordText.text() == password,
                "the client reads server parameters differently");
        lastFetch_[index][*token] = now();
    }

    void onActiveClients(const em::Request& request, const em::Response& response,
                         const json& body) {
        if (!vpnTokenValid(tokenOf(request))) {
            expectStatus(response, 401);
            return;
        }
        expectStatus(response, 200);
        require(body.is_object(), "the counts are not an object");
        client::RegionCounts regions;
        require(clientReads(response.body,
                            [&](client::ClientState& state) {
                                return client::getServerRegions(state, "t", regions);
                            }) &&
                    regions.size() == kRegionNames.size(),
                "the client reads the regions differently");
        for (std::size_t i = 0; i < kRegionNames.size(); ++i) {
            auto& fetches = lastFetch_[i];
            for (auto it = fetches.begin(); it != fetches.end();) {
                it = (now() - it->second >= em::kActiveClientWindow) ? fetches.erase(it) : ++it;
            }
            double count = -1;
            require(memberNumber(body, kRegionNames[i], count) &&
                        count == static_cast<double>(fetches.size()),
                    "a region's count is not the model's");
            require(regions[i].second == static_cast<int>(fetches.size()),
                    "the client reads a region's count differently");
        }
    }

    void onReset(const em::Response& response, const json& body) {
        expectStatus(response, 200);
        require(body == json{{"ok", true}}, "a reset answers other than {\"ok\": true}");
        wallets_.clear();
        walletOfToken_.clear();
        for (auto& fetches : lastFetch_) {
            fetches.clear();
        }
        transactionCount_ = 0;
    }

    static void onHealth(const em::Response& response, const json& body) {
        expectStatus(response, 200);
        require(body == json{{"status", "ok"}}, "health answers other than {\"status\": \"ok\"}");
    }

    // Every wallet's balance as the emulator reports it: the model's, and all of them
    // together what the wallets were created with.
    void checkBalances() {
        double sum = 0;
        for (std::size_t i = 0; i < wallets_.size(); ++i) {
            em::Request request{"GET", kRoutes[kWallet].path, {}, {}};
            request.headers.emplace_back("Authorization", wallets_[i].token);
            const em::Response response = send(request);  // checked against the model
            const double balance = json::parse(response.body).at("balance").get<double>();
            require(balance >= 0, "a negative balance");
            sum += balance;
        }
        const double expected = kInitialBalance * static_cast<double>(wallets_.size());
        require(std::fabs(sum - expected) <= 1e-9 * std::max(1.0, expected),
                "the sum of all balances changed");
    }

    struct RegionAnswer {
        std::string server;
        double port = 0;
        std::string password;
    };

    const bool fresh_ = std::getenv("VANTREL_FUZZ_FRESH") != nullptr;
    long long nowMs_ = kStartMs;
    em::Emulator emulator_;
    std::vector<WalletModel> wallets_;
    std::unordered_map<std::string, std::string> walletOfToken_;  // token -> wallet id
    std::array<std::map<std::string, TimePoint>, kRegionNames.size()> lastFetch_;
    std::array<RegionAnswer, kRegionNames.size()> regionAnswers_;  // stable across resets
    std::size_t transactionCount_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built on first use and never destroyed: it outlives every input.
    static Harness* const harness = new Harness;
    harness->runInput(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
