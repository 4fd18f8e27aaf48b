#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Crypto.h"
#include "Emulator.h"
#include "Faults.h"
#include "Journal.h"
#include "Money.h"

namespace vantrel::emulator {

using TimePoint = std::chrono::system_clock::time_point;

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

constexpr const char* kExternalWallet = "external";

struct Transaction {
    std::uint64_t sequence = 0;  // the order transactions were recorded in
    std::string id;
    std::string from;
    std::string to;
    Units amount = 0;
    bool external = false;
    TimePoint time;
};

// Immutable once recorded and shared by both wallets' histories, so that a history can
// be copied out under the lock cheaply and written out after it.
using TransactionPtr = std::shared_ptr<const Transaction>;

struct Wallet {
    std::string address;
    // Shared so that a login can verify outside the lock and then check that the
    // password it verified is still the current one.
    std::shared_ptr<const PasswordHash> password;
    Units balance = 0;
    Units earningBalance = 0;
    std::vector<TransactionPtr> transactions;  // oldest first
};

// What both services hold. Members below `mutex` are guarded by it.
struct ServiceState {
    explicit ServiceState(EmulatorConfig c);

    TimePoint now() const { return config.clock(); }

    // Caller holds the mutex. The wallet id of the request's token, or null.
    const std::string* walletOf(const Request& request) const;
    // Caller holds the mutex.
    bool vpnTokenValid(const std::string& token) const;
    // Caller holds the mutex. Forgets wallets, transactions, issued tokens, VPN counts.
    void clear();

    EmulatorConfig config;
    std::unordered_set<std::string> vpnOnlyTokens;
    std::array<std::string, kRegions.size()> regionPasswords;

    mutable std::mutex mutex;
    std::uint64_t nextSequence = 0;
    std::unordered_map<std::string, Wallet> wallets;
    std::unordered_map<std::string, std::string> walletOfToken;
    std::array<std::unordered_map<std::string, TimePoint>, kRegions.size()> lastFetchByToken;
};

// Everything the emulator holds: both services' state, the request journal, the fault
// rules.
struct Services {
    explicit Services(EmulatorConfig config) : state(std::move(config)) {}
    ServiceState state;
    Journal journal;
    FaultRules faults;
};

// The state as JSON (wallets with password hashes, transactions, tokens, fixed VPN
// tokens), in an order of its own so that the same state gives the same text. Caller
// holds the mutex.
nlohmann::json exportState(const ServiceState& state);
// Replaces the state with the one described, or changes nothing and says why. Caller
// holds the mutex.
std::string importState(ServiceState& state, const nlohmann::json& document);

// The control endpoints under /_emulator/.
Response health(Services& services, const Request& request);
Response reset(Services& services, const Request& request);
Response getState(Services& services, const Request& request);
Response getRequests(Services& services, const Request& request);
Response clearRequests(Services& services, const Request& request);
Response getFaults(Services& services, const Request& request);
Response addFaults(Services& services, const Request& request);
Response clearFaults(Services& services, const Request& request);

// The raw Authorization value is the token; an empty one counts as absent so that it can
// never match anything.
std::optional<std::string> tokenOf(const Request& request);

Response unauthorized();

// The endpoints of each service.
Response createWallet(ServiceState& state, const Request& request);
Response login(ServiceState& state, const Request& request);
Response walletStatus(ServiceState& state, const Request& request);
Response setUserPassword(ServiceState& state, const Request& request);
Response transactionHistory(ServiceState& state, const Request& request);
Response transfer(ServiceState& state, const Request& request);
Response getShadowsocks(ServiceState& state, const Request& request);
Response activeClients(ServiceState& state, const Request& request);

}  // namespace vantrel::emulator
