// What the emulator fuzzer checks with: failure reports, JSON readers of its own, and
// the client library's reading of an answer.
#pragma once

#include <chrono>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "CannedExchange.h"
#include "Emulator.h"
#include "core/ClientState.h"
#include "vpn/VpnOperations.h"
#include "wallet/WalletOperations.h"

namespace vantrel::fuzz {

namespace em = vantrel::emulator;
namespace client = vantrel::detail;
using json = nlohmann::json;
using TimePoint = std::chrono::system_clock::time_point;

// The request and answer being checked, shown by fail(); set by the harness.
struct CheckedExchange {
    const em::Request* request = nullptr;
    const em::Response* response = nullptr;
};
extern CheckedExchange currentExchange;

[[noreturn]] void fail(const std::string& what);
void require(bool condition, const char* what);
void expectStatus(const em::Response& response, int status);

const std::string* headerOf(const em::Headers& headers, std::string_view name);

// The request body as the emulator should take it: a JSON object, or nothing (a 400).
std::optional<json> objectBody(const std::string& body);
bool memberString(const json& object, const char* name, std::string& out);
bool memberNumber(const json& object, const char* name, double& out);
bool sameDouble(double a, double b);

// "YYYY-MM-DDTHH:MM:SS.mmmZ" in UTC, computed from days (not with gmtime) so that it
// checks the emulator's own conversion, before 1970 too.
std::string isoTime(TimePoint time);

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

}  // namespace vantrel::fuzz
