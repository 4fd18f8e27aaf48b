/*
 * Turns one request into one answer by looking up its method and path in a fixed table of
 * handlers. Emulator::handle runs the steps in order: body size, browser check, control endpoints,
 * then, for service paths, a fault rule, the handler and a journal entry. A matched fault may
 * stand in for the handler or alter what the handler answered. The state, fault rules and journal
 * live in one Services object inside Impl, shared by the handlers. The same table tells the server
 * which requests derive a password key, and loadState and addFaults fill the shared objects from
 * JSON text.
 */
#include "Emulator.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <new>

#include "State.h"

namespace vantrel::emulator {
namespace {

using json = nlohmann::json;
using Handler = Response (*)(Services&, const Request&);

// A row matches on path and method together, so a path with several methods takes several rows.
// hashesPassword has to be kept in step with the handler by hand: Emulator::hashesPassword reads
// it without running anything.
struct Route {
    std::string_view path;
    std::string_view method;
    Handler handler;
    bool hashesPassword;
};

// One row per method of a path. The service endpoints take only their own state.
constexpr Route kRoutes[] = {
    {"/createWallet", "POST",
     [](Services& s, const Request& r) { return createWallet(s.state, r); }, true},
    {"/login", "POST", [](Services& s, const Request& r) { return login(s.state, r); }, true},
    {"/wallet", "GET", [](Services& s, const Request& r) { return walletStatus(s.state, r); },
     false},
    {"/setUserPassword", "POST",
     [](Services& s, const Request& r) { return setUserPassword(s.state, r); }, true},
    {"/transaction", "GET",
     [](Services& s, const Request& r) { return transactionHistory(s.state, r); }, false},
    {"/transfer", "POST", [](Services& s, const Request& r) { return transfer(s.state, r); },
     false},
    {"/get_shadowsocks", "POST",
     [](Services& s, const Request& r) { return getShadowsocks(s.state, r); }, false},
    {"/activeClients", "GET",
     [](Services& s, const Request& r) { return activeClients(s.state, r); }, false},
    {"/_emulator/health", "GET", &health, false},
    {"/_emulator/reset", "POST", &reset, false},
    {"/_emulator/state", "GET", &getState, false},
    {"/_emulator/requests", "GET", &getRequests, false},
    {"/_emulator/requests", "DELETE", &clearRequests, false},
    {"/_emulator/faults", "GET", &getFaults, false},
    {"/_emulator/faults", "POST", &addFaults, false},
    {"/_emulator/faults", "DELETE", &clearFaults, false},
    {"/_emulator/openapi.yaml", "GET", &servicesDocument, false},
};

// Both texts must match exactly, case included. The pointer refers to the constant table, so it
// stays valid for the life of the program.
const Route* routeOf(std::string_view method, std::string_view path) {
    for (const Route& route : kRoutes) {
        if (route.path == path && route.method == method) {
            return &route;
        }
    }
    return nullptr;
}

// The methods a path takes, as "Allow" lists them; empty for an unknown path.
std::string methodsOf(std::string_view path) {
    // Joined in table order: "/_emulator/faults" gives "GET, POST, DELETE". route relies on the
    // empty result to tell an unknown path from a wrong method.
    std::string methods;
    for (const Route& route : kRoutes) {
        if (route.path == path) {
            methods += (methods.empty() ? "" : ", ") + std::string(route.method);
        }
    }
    return methods;
}

// rfind from position 0 is a prefix test. The closing slash counts: "/_emulator" alone is not a
// control path and goes through the faults and the journal like a service path.
bool isControlPath(std::string_view path) { return path.rfind("/_emulator/", 0) == 0; }

// A page in a developer's browser must not reach the emulator: browsers send Origin
// on cross-origin requests (the library and the command line never do), and a Host
// other than a loopback name means DNS rebinding.
std::optional<Response> browserRefusal(const EmulatorConfig& config, const Request& request) {
    // The loop goes through all headers, so when Host is repeated one bad value is enough for a
    // refusal.
    for (const auto& [name, value] : request.headers) {
        if (equalsIgnoringCase(name, "Origin")) {
            return errorResponse(403, "requests from web pages (with Origin) are refused");
        }
        if (config.loopbackHostsOnly && equalsIgnoringCase(name, "Host") &&
            !isLoopbackHost(value)) {
            return errorResponse(403, "the Host header must name a loopback address");
        }
    }
    return std::nullopt;
}

Response route(Services& services, const Request& request) {
    const std::string_view path = pathOf(request.target);
    // path comes from pathOf, and the handler gets the whole request, so it can still read the
    // rest of the target itself.
    if (const Route* found = routeOf(request.method, path)) {
        return found->handler(services, request);
    }
    const std::string allowed = methodsOf(path);
    if (allowed.empty()) {
        return errorResponse(404, "no such endpoint");
    }
    Response response = errorResponse(405, "method not allowed");
    response.headers.emplace_back("Allow", allowed);
    return response;
}

}  // namespace

// Defined here so that the header needs no knowledge of Services.
struct Emulator::Impl {
    explicit Impl(EmulatorConfig config) : services(std::move(config)) {}
    Services services;
};

Emulator::Emulator(EmulatorConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}

// Must stay in this file: unique_ptr can delete Impl only where the type is complete.
Emulator::~Emulator() = default;

Response Emulator::handle(const Request& request) {
    // Checked first so that the answer matches the server's, whose parser refuses an
    // oversized body before any routing.
    if (request.body.size() > kMaxBodyBytes) {
        return errorResponse(413, "the body is larger than 65536 bytes");
    }
    Services& services = impl_->services;
    // Comes before the fault lookup and the journal, so a refused request uses up no rule and
    // leaves no entry.
    if (auto refusal = browserRefusal(services.state.config, request)) {
        return *refusal;
    }
    const std::string_view path = pathOf(request.target);
    // Control requests skip faults and journal: reading the journal does not add to it, and no
    // rule can block the request that clears the rules.
    if (isControlPath(path)) {
        return route(services, request);
    }
    // Counts as one use of the rule, even when the path turns out to have no route and the answer
    // is a 404.
    const std::optional<Fault> fault = services.faults.take(request.method, path);
    Response response;
    // The handler is not called in this branch, so the request changes no wallet state, though it
    // is still journaled.
    if (fault && faultReplacesAnswer(*fault)) {
        response = replacementAnswer(*fault);
    } else {
        response = route(services, request);
        if (fault) {
            try {
                applyFault(*fault, response);
            } catch (const std::bad_alloc&) {
                // Left as it was: the plain answer, which may reflect a change, goes out.
            }
        }
    }
    try {
        // A dropped answer is recorded with status 0, since the client gets no status. Otherwise
        // the status is the one in the response after the fault was applied.
        services.journal.record(request.method, path, response.delivery.drop ? 0 : response.status,
                                isoTime(services.state.now()), fault ? faultName(fault->kind) : "");
    } catch (const std::bad_alloc&) {
        // The request may have changed the state: its answer must go out, its entry not.
    }
    return response;
}

bool Emulator::hashesPassword(const Request& request) {
    const Route* route = routeOf(request.method, pathOf(request.target));
    return route != nullptr && route->hashesPassword;
}

bool Emulator::runsOffIoThreads(const Request& request) {
    return hashesPassword(request) ||
           (request.method == "GET" && pathOf(request.target) == "/_emulator/state");
}

std::string Emulator::loadState(const std::string& text) {
    // Parsed before the lock is taken, so a long document does not hold up other requests while it
    // is read.
    const nlohmann::json document = parseBounded(text);
    if (document.is_discarded()) {
        return "the state is not valid JSON";
    }
    ServiceState& state = impl_->services.state;
    std::lock_guard<std::mutex> lock(state.mutex);
    return importState(state, document);
}

std::string Emulator::addFaults(const std::string& text) {
    const nlohmann::json rules = parseBounded(text);
    if (rules.is_discarded()) {
        return "the rules are not valid JSON";
    }
    return impl_->services.faults.add(rules);
}

// Splits the value into name and port, then checks each. "[::1]:8080" gives "::1" and ":8080";
// "localhost" gives an empty port. An IPv6 address without brackets is refused: "::1" is cut at
// its first colon and leaves an empty name.
bool isLoopbackHost(std::string_view host) {
    std::string name;
    std::string_view port;
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        name = std::string(host.substr(1, close - 1));
        port = host.substr(close + 1);
        in6_addr address{};
        // inet_pton returns 1 just for a well-formed address, so address is read below only once
        // it has been filled.
        if (::inet_pton(AF_INET6, name.c_str(), &address) != 1) {
            return false;
        }
        // ::ffff:127.x.y.z is an IPv4 loopback address written for an IPv6 socket.
        const bool mappedLoopback = IN6_IS_ADDR_V4MAPPED(&address) && address.s6_addr[12] == 127;
        if (!IN6_IS_ADDR_LOOPBACK(&address) && !mappedLoopback) {
            return false;
        }
    } else {
        const auto colon = host.find(':');
        name = std::string(host.substr(0, colon));
        port = colon == std::string_view::npos ? std::string_view() : host.substr(colon);
        unsigned char address[4];
        const bool loopbackV4 =
            ::inet_pton(AF_INET, name.c_str(), address) == 1 && address[0] == 127;
        if (!loopbackV4 && !equalsIgnoringCase(name, "localhost")) {
            return false;
        }
    }
    if (port.empty()) {
        return true;
    }
    // A colon and one to five digits: ":8080" passes, a bare ":" or ":80a" does not.
    return port.size() >= 2 && port.size() <= 6 && port.front() == ':' &&
           port.find_first_not_of("0123456789", 1) == std::string_view::npos;
}

}  // namespace vantrel::emulator
