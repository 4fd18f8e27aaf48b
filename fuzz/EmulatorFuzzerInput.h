// The emulator fuzzer's input language.
//
// Up to 16 requests, separated by a line "%%":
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
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "Emulator.h"

namespace vantrel::fuzz {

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

constexpr std::size_t kMaxRequests = 16;
constexpr std::size_t kPlaceholderWallets = 4;
constexpr const char* kVpnToken = "vpn-fuzz-token";

// The route of an exact path, or -1.
int routeOf(std::string_view path);

struct Parsed {
    std::string method;
    std::string target;
    emulator::Headers headers;
    std::string body;
    bool clockStep = false;
    long long clockStepMs = 0;
};

// One request of the input, placeholders not yet expanded.
Parsed parseRequest(std::string_view chunk);

// What a wallet placeholder stands for: kind 'T', 'W' or 'P', wallet 0..3.
using PlaceholderValue = std::function<std::string(char kind, std::size_t wallet)>;

std::string expandPlaceholders(std::string_view text, const PlaceholderValue& wallet);

}  // namespace vantrel::fuzz
