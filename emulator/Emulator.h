#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel::emulator {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method;
    std::string target;  // path, optionally followed by "?query"
    Headers headers;     // names are matched without regard to case
    std::string body;
};

struct Response {
    int status = 200;
    Headers headers;
    std::string body;
};

using Clock = std::function<std::chrono::system_clock::time_point()>;

constexpr std::size_t kMaxBodyBytes = 64 * 1024;
// Deeper documents are refused before parsing; no request of the API needs more than 2.
constexpr int kMaxJsonDepth = 64;
constexpr std::chrono::minutes kActiveClientWindow{10};
// Share of every incoming transfer credited to the recipient's earning balance.
constexpr double kEarningRate = 0.01;

struct EmulatorConfig {
    double initialBalance = 100.0;
    std::vector<std::string> vpnTokens;  // accepted by the VPN endpoints only
    Clock clock;                         // empty: the system clock
};

// The whole state of both services. handle() is safe to call from several threads at
// once and never throws for anything a client can send; an exception escaping it means
// a bug or an exhausted resource, which the server shell turns into a 500.
class Emulator {
public:
    explicit Emulator(EmulatorConfig config = {});
    ~Emulator();
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    Response handle(const Request& request);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// ASCII letters compared without regard to case, as HTTP header names are.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// The target without its query or fragment, which is what routing and logging use.
std::string_view pathOf(std::string_view target);

// "METHOD /path STATUS 1.234ms". Bytes that could break the log's one-line-per-request
// shape are replaced and the path is shortened, because both come from the client.
std::string formatLogLine(std::string_view method, std::string_view target, int status,
                          double durationMs);

}  // namespace vantrel::emulator
