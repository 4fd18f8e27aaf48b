#include "Emulator.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

#include "State.h"

namespace vantrel::emulator {
namespace {

using json = nlohmann::json;
using Handler = Response (*)(ServiceState&, const Request&);

Response health(ServiceState&, const Request&) { return jsonResponse(200, json{{"status", "ok"}}); }

Response reset(ServiceState& state, const Request&) {
    std::lock_guard<std::mutex> lock(state.mutex);
    state.clear();
    return jsonResponse(200, json{{"ok", true}});
}

struct Route {
    std::string_view path;
    std::string_view method;
    Handler handler;
    bool hashesPassword;
};

constexpr Route kRoutes[] = {
    {"/createWallet", "POST", &createWallet, true},
    {"/login", "POST", &login, true},
    {"/wallet", "GET", &walletStatus, false},
    {"/setUserPassword", "POST", &setUserPassword, true},
    {"/transaction", "GET", &transactionHistory, false},
    {"/transfer", "POST", &transfer, false},
    {"/get_shadowsocks", "POST", &getShadowsocks, false},
    {"/activeClients", "GET", &activeClients, false},
    {"/_emulator/health", "GET", &health, false},
    {"/_emulator/reset", "POST", &reset, false},
};

const Route* routeOf(std::string_view path) {
    for (const Route& route : kRoutes) {
        if (route.path == path) {
            return &route;
        }
    }
    return nullptr;
}

// A page in a developer's browser must not reach the emulator: browsers send Origin
// on cross-origin requests (the library and the command line never do), and a Host
// other than a loopback name means DNS rebinding.
std::optional<Response> browserRefusal(const EmulatorConfig& config, const Request& request) {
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

}  // namespace

struct Emulator::Impl {
    explicit Impl(EmulatorConfig config) : state(std::move(config)) {}
    ServiceState state;
};

Emulator::Emulator(EmulatorConfig config) : impl_(std::make_unique<Impl>(std::move(config))) {}

Emulator::~Emulator() = default;

Response Emulator::handle(const Request& request) {
    // Checked first so that the answer matches the server's, whose parser refuses an
    // oversized body before any routing.
    if (request.body.size() > kMaxBodyBytes) {
        return errorResponse(413, "the body is larger than 65536 bytes");
    }
    if (auto refusal = browserRefusal(impl_->state.config, request)) {
        return *refusal;
    }
    const Route* route = routeOf(pathOf(request.target));
    if (route == nullptr) {
        return errorResponse(404, "no such endpoint");
    }
    if (request.method != route->method) {
        Response response = errorResponse(405, "method not allowed");
        response.headers.emplace_back("Allow", std::string(route->method));
        return response;
    }
    return route->handler(impl_->state, request);
}

bool Emulator::hashesPassword(const Request& request) {
    const Route* route = routeOf(pathOf(request.target));
    return route != nullptr && route->hashesPassword && request.method == route->method;
}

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
        unsigned char address[16];
        if (::inet_pton(AF_INET6, name.c_str(), address) != 1 ||
            std::memcmp(address, &in6addr_loopback, sizeof address) != 0) {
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
    return port.size() >= 2 && port.size() <= 6 && port.front() == ':' &&
           port.find_first_not_of("0123456789", 1) == std::string_view::npos;
}

}  // namespace vantrel::emulator
