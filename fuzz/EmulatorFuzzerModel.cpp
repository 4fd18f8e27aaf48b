/*
 * Runs inputs against one long-lived emulator and compares its answers with a small model of its
 * state. runInput() splits an input, runOne() builds a request, and send() gives it to the
 * emulator and then to check(), which applies the rules common to all endpoints before a handler
 * for the endpoint compares values and updates the model. Requests the harness makes itself, to
 * create wallets, reset or clear faults, also go through send(), so the model follows them.
 * Wallets, tokens and fetch times carry over from one input to the next until a reset.
 */
#include "EmulatorFuzzerModel.h"

#include <algorithm>

namespace vantrel::fuzz {
namespace {

// Past these the harness resets, so that answers and the model stay small.
constexpr std::size_t kMaxWallets = 12;
constexpr std::size_t kMaxTransactions = 4000;
// Compared only after an input has run, so the counts may pass these limits while one is running.
constexpr std::size_t kMaxTokens = 256;
// Low, so that inputs reach the emulator's cap on live tokens per wallet.
constexpr std::size_t kTokensPerWallet = 3;
// The clock stays within 1900-01-01 and 2100-01-01, so that no difference of two times
// overflows the clock's nanoseconds.
constexpr long long kStartMs = 1797961341123;  // 2026-12-22T17:42:21.123Z
constexpr long long kEarliestMs = -2208988800000;
constexpr long long kLatestMs = 4102444800000;

// Any Origin, or a Host that is not a loopback name (the harness's emulator listens on
// loopback, as it were). The Host forms themselves are the emulator tests' table.
bool refusedAsFromABrowser(const em::Request& request) {
    // Looks at all headers, not just the first of a name: a second Host that is not loopback is
    // enough for a refusal. An Origin counts whatever its value, and a request with no Host
    // passes.
    for (const auto& [name, value] : request.headers) {
        if (em::equalsIgnoringCase(name, "Origin") ||
            (em::equalsIgnoringCase(name, "Host") && !em::isLoopbackHost(value))) {
            return true;
        }
    }
    return false;
}

// The control endpoints the model holds nothing for, with the methods each takes.
struct OtherControl {
    const char* path;
    // Also the exact text a 405 must carry in "Allow", order and spacing included;
    // checkOtherControl() splits it at ", ".
    const char* allow;
};
constexpr OtherControl kOtherControls[] = {
    {"/_emulator/state", "GET"},
    {"/_emulator/requests", "GET, DELETE"},
    {"/_emulator/faults", "GET, POST, DELETE"},
};

}  // namespace

// Fault rules would make every later answer differ from the model's, so any that were
// added are cleared at once; the state and the journal are only read.
bool Harness::checkOtherControl(const em::Request& request, const em::Response& response,
                                const json& body) {
    const std::string_view path = em::pathOf(request.target);
    for (const OtherControl& control : kOtherControls) {
        if (path != control.path) {
            continue;
        }
        const std::string allow = control.allow;
        bool allowed = false;
        // For "GET, DELETE" this compares "GET" (0 to 3), then "DELETE" (5 to 11), and stops at
        // 13. When no separator is left, min() turns npos into the end of the text. No piece is
        // empty, so an empty method is not allowed.
        for (std::size_t at = 0; at < allow.size();) {
            const std::size_t end = std::min(allow.find(", ", at), allow.size());
            allowed = allowed || request.method == allow.substr(at, end - at);
            at = end + 2;
        }
        if (!allowed) {
            expectStatus(response, 405);
            const std::string* header = headerOf(response.headers, "Allow");
            require(header != nullptr && *header == allow, "a 405 without the right \"Allow\"");
            return true;
        }
        if (request.method == "POST") {
            require(response.status == 200 || response.status == 400,
                    "adding fault rules answers other than 200 or 400");
            if (response.status == 200) {
                // This nested request is checked like any other. The recursion ends there, because
                // a DELETE does not reach this branch.
                send(em::Request{"DELETE", "/_emulator/faults", {}, {}});
            }
            return true;
        }
        expectStatus(response, 200);
        // The state is an object, and so is the answer to a DELETE; the journal and the fault
        // rules are read as arrays.
        require(path == "/_emulator/state"   ? body.is_object()
                : request.method == "DELETE" ? body.is_object()
                                             : body.is_array(),
                "a control answer of the wrong shape");
        return true;
    }
    return false;
}

// Members are initialised in the order of their declaration, whatever the order here. The
// emulator's clock reads nowMs_, so nowMs_ has to be set before the emulator asks for the time.
Harness::Harness()
    : fresh_(std::getenv("VANTREL_FUZZ_FRESH") != nullptr), nowMs_(kStartMs), emulator_(config()) {}

void Harness::runInput(std::string_view input) {
    if (fresh_) {
        resetAll();
        nowMs_ = kStartMs;
    }
    std::size_t requests = 0;
    while (requests++ < kMaxRequests) {
        // The newline before "%%" belongs to the separator, not to the body it ends. Whatever
        // follows the last permitted request is ignored, and an empty input still runs one chunk.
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
        // The reset is an ordinary request, and its check, onReset(), clears the model along with
        // it.
        resetAll();
    }
}

em::EmulatorConfig Harness::config() {
    em::EmulatorConfig config;
    config.initialBalance = kInitialUnits;
    config.vpnTokens = {kVpnToken};
    // Captures this, so the harness must stay at one address for as long as the emulator may use
    // the clock.
    config.clock = [this] { return now(); };
    // One round: equal passwords still give equal keys and different ones different
    // keys, at a tenth of the cost per input.
    config.pbkdf2Iterations = 1;
    // refusedAsFromABrowser() expects the 403 for a foreign Host that goes with this setting;
    // change the two together.
    config.loopbackHostsOnly = true;
    // addToken() drops tokens by the same constant. If the two limits differed, the model and the
    // emulator would disagree on which tokens are live.
    config.limits.maxTokensPerWallet = kTokensPerWallet;
    return config;
}

TimePoint Harness::now() const { return TimePoint(std::chrono::milliseconds(nowMs_)); }

void Harness::runOne(std::string_view chunk) {
    Parsed parsed = parseRequest(chunk);
    if (parsed.clockStep) {
        return moveClock(parsed.clockStepMs);
    }
    const PlaceholderValue value = [this](char kind, std::size_t wallet) {
        return placeholder(kind, wallet);
    };
    em::Request request;
    request.method = std::move(parsed.method);
    // Expanding a placeholder may itself send requests that create wallets. They are complete
    // before this request is sent, so its tokens and ids already exist.
    request.target = expandPlaceholders(parsed.target, value);
    for (auto& [name, text] : parsed.headers) {
        request.headers.emplace_back(std::move(name), expandPlaceholders(text, value));
    }
    request.body = expandPlaceholders(parsed.body, value);
    send(request);
}

void Harness::moveClock(long long step) {
    const long long span = kLatestMs - kEarliestMs;
    // Bounding the step first keeps the sum below from overflowing. A step of 9223372036854775807
    // becomes 6311433600000, the whole span, and the clock then stops at kLatestMs.
    step = std::max(-span, std::min(span, step));
    nowMs_ = std::max(kEarliestMs, std::min(kLatestMs, nowMs_ + step));
}

std::string Harness::placeholder(char kind, std::size_t index) {
    ensureWallets(index + 1);
    // Taken only after ensureWallets(), which makes the index valid and may change wallets_.
    const WalletModel& wallet = wallets_[index];
    return kind == 'T' ? wallet.token : kind == 'W' ? wallet.id : wallet.password;
}

void Harness::ensureWallets(std::size_t count) {
    // Ends only because checking each creation adds a wallet to the model; a creation that left
    // wallets_ unchanged would loop forever.
    while (wallets_.size() < count) {
        send(post(kCreateWallet, ""));
    }
}

void Harness::resetAll() { send(post(kReset, "")); }

void Harness::addToken(const std::string& token, const std::string& walletId) {
    walletOfToken_.emplace(token, walletId);
    std::deque<std::string>& live = tokensOfWallet_[walletId];
    live.push_back(token);
    // Tokens leave in the order they came: with a limit of 3, the fourth drops the first. Its
    // fetches go too, so it no longer counts as an active client. pop_front() comes last because
    // it destroys the string that the erasures use as their key.
    if (live.size() > kTokensPerWallet) {
        walletOfToken_.erase(live.front());
        for (auto& fetches : lastFetch_) {
            fetches.erase(live.front());
        }
        live.pop_front();
    }
}

em::Request Harness::post(RouteId route, std::string body, std::string token) {
    em::Request request{"POST", kRoutes[route].path, {}, std::move(body)};
    // An empty token means no Authorization header at all, not an empty one.
    if (!token.empty()) {
        request.headers.emplace_back("Authorization", std::move(token));
    }
    return request;
}

em::Response Harness::send(const em::Request& request) {
    em::Response response = emulator_.handle(request);
    response.body = em::bodyText(response);  // long answers come in pieces
    // check() can send a further request, so the outer exchange is put back afterwards and a later
    // failure names the right one. The pointers lead to this call's request and response and must
    // not outlive it.
    const CheckedExchange outer = currentExchange;
    currentExchange = {&request, &response};
    check(request, response);
    currentExchange = outer;
    return response;
}

void Harness::check(const em::Request& request, const em::Response& response) {
    require(response.status >= 200 && response.status <= 599, "status out of 200..599");
    // With exceptions off, bad JSON comes back as a discarded value, so it is reported through
    // require() with the exchange printed.
    const json body = json::parse(response.body, nullptr, /*allow_exceptions=*/false);
    require(!body.is_discarded(), "the answer is not valid JSON");
    const std::string* type = headerOf(response.headers, "Content-Type");
    require(type != nullptr && *type == "application/json", "no JSON Content-Type");
    if (response.status != 200) {
        require(body.is_object() && body.contains("error") && body["error"].is_string(),
                "a refusal without a string \"error\"");
    }

    // From here on the order of the tests is part of what is checked: size, browser headers, path,
    // then method. A request that is both too large and has an Origin must get 413, not 403.
    if (request.body.size() > em::kMaxBodyBytes) {
        expectStatus(response, 413);
        return;
    }
    if (refusedAsFromABrowser(request)) {
        expectStatus(response, 403);
        return;
    }
    if (checkOtherControl(request, response, body)) {
        return;
    }
    const int route = routeOf(em::pathOf(request.target));
    if (route < 0) {
        expectStatus(response, 404);
        return;
    }
    // The comparison is exact, so "post" or "HEAD" must get a 405 as well.
    if (request.method != kRoutes[route].method) {
        expectStatus(response, 405);
        const std::string* allow = headerOf(response.headers, "Allow");
        require(allow != nullptr && *allow == kRoutes[route].method,
                "a 405 without the endpoint's method in \"Allow\"");
        return;
    }
    // The cast is sound because routeOf() gives -1, handled above, or an index below kRouteCount.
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
            expectStatus(response, 200);
            require(body == json{{"status", "ok"}},
                    "health answers other than {\"status\": \"ok\"}");
            break;
        case kRouteCount:
            break;
    }
}

// The whole header value is the token, with no scheme such as "Bearer" removed. An empty value
// counts as no token.
std::optional<std::string> tokenOf(const em::Request& request) {
    const std::string* value = headerOf(request.headers, "Authorization");
    if (value == nullptr || value->empty()) {
        return std::nullopt;
    }
    return *value;
}

WalletModel* Harness::findWallet(const std::string& id) {
    for (WalletModel& wallet : wallets_) {
        if (wallet.id == id) {
            return &wallet;
        }
    }
    return nullptr;
}

// Null stands for a missing token as well as for one that is unknown or was dropped by addToken().
// The result points into wallets_, so it must not be used after a reset.
WalletModel* Harness::walletOf(const em::Request& request) {
    const auto token = tokenOf(request);
    if (!token) {
        return nullptr;
    }
    const auto it = walletOfToken_.find(*token);
    return it == walletOfToken_.end() ? nullptr : findWallet(it->second);
}

// The fixed token is compared directly and so stays valid across resets; a wallet's token is valid
// only while walletOfToken_ holds it.
bool Harness::vpnTokenValid(const std::optional<std::string>& token) const {
    return token && (*token == kVpnToken || walletOfToken_.count(*token) != 0);
}

void Harness::onShadowsocks(const em::Request& request, const em::Response& response,
                            const json& body) {
    const auto token = tokenOf(request);
    // The token is judged before the body, and the body before the region's name: a bad token with
    // a broken body must give 401, not 400.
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
    while (index < std::size(kRegionNames) && region != kRegionNames[index]) {
        ++index;
    }
    if (index == std::size(kRegionNames)) {
        expectStatus(response, 404);
        return;
    }
    expectStatus(response, 200);
    std::string server, password;
    double port = 0;
    require(memberString(body, "server", server) && !server.empty(), "no server");
    // The port is read as a double, so a fraction such as 443.5 is seen and refused here instead
    // of being cut off. This also makes the later cast to int exact.
    require(
        memberNumber(body, "port", port) && port >= 1 && port <= 65535 && port == std::floor(port),
        "no port in 1..65535");
    require(memberString(body, "password", password) && !password.empty(), "no password");
    // The first answer for a region becomes the reference for all later ones. An empty server
    // marks a region not yet seen, which works because an empty server was refused above.
    // onReset() keeps these entries, so the values must survive a reset too.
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
    // Keyed by token, so a second fetch with the same token renews its time and still counts as
    // one client. Only a fetch that passed all the checks is recorded.
    lastFetch_[index][*token] = now();
}

void Harness::onActiveClients(const em::Request& request, const em::Response& response,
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
                regions.size() == std::size(kRegionNames),
            "the client reads the regions differently");
    // The same index is used for kRegionNames, lastFetch_ and the client's list, so the client
    // must return the regions in the order of kRegionNames.
    for (std::size_t i = 0; i < std::size(kRegionNames); ++i) {
        auto& fetches = lastFetch_[i];
        for (auto it = fetches.begin(); it != fetches.end();) {
            // A fetch exactly kActiveClientWindow old no longer counts. erase() returns the next
            // entry, so the iterator is advanced only when nothing is removed.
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

void Harness::onReset(const em::Response& response, const json& body) {
    expectStatus(response, 200);
    require(body == json{{"ok", true}}, "a reset answers other than {\"ok\": true}");
    // Runs for a reset found in an input as well as for the harness's own; wallets needed by later
    // placeholders are then created anew. The clock is left where it is.
    wallets_.clear();
    walletOfToken_.clear();
    tokensOfWallet_.clear();
    for (auto& fetches : lastFetch_) {
        fetches.clear();
    }
    transactionCount_ = 0;
}

}  // namespace vantrel::fuzz
