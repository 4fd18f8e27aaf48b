#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Crypto.h"
#include "Http.h"
#include "Money.h"

namespace vantrel::emulator {

using Clock = std::function<std::chrono::system_clock::time_point()>;

constexpr std::chrono::minutes kActiveClientWindow{10};

// What a client can make the emulator hold, each capped so that the whole stays within a
// budget (emulator/README.md has the figures). Past a cap the request is refused with 507.
struct Limits {
    std::size_t maxWallets = 10000;
    std::size_t maxTransactions = 1000000;           // all wallets together
    std::size_t maxTransactionsPerWallet = 100000;   // in one wallet's history
    std::size_t maxTokensPerWallet = 8;              // past it the oldest token stops working
    std::chrono::milliseconds maxFaultDelay{60000};  // a delay or trickle pause a rule may ask
};

struct EmulatorConfig {
    Units initialBalance = 100 * kUnitsPerCoin;
    std::vector<std::string> vpnTokens;  // accepted by the VPN endpoints only
    Clock clock;                         // empty: the system clock
    int pbkdf2Iterations = kPbkdf2Iterations;
    // Set when the server listens on a loopback address: a Host header must then name
    // a loopback address or localhost, so that DNS rebinding cannot reach it.
    bool loopbackHostsOnly = false;
    Limits limits;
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

    // Replaces the state with a document in the form GET /_emulator/state answers.
    // Returns why it was refused (the state is then unchanged), or an empty text.
    std::string loadState(const std::string& text);
    // Appends fault rules, in the form POST /_emulator/faults takes; all or none.
    std::string addFaults(const std::string& text);

    // Whether handling the request derives a password key (milliseconds of CPU), so
    // that the server runs it off its I/O threads.
    static bool hashesPassword(const Request& request);
    // Whether the server runs the request on its workers: a password key derivation,
    // or a state export, which copies and sorts every wallet and token.
    static bool runsOffIoThreads(const Request& request);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Whether a Host header value names a loopback address or localhost (any port).
bool isLoopbackHost(std::string_view host);

}  // namespace vantrel::emulator
