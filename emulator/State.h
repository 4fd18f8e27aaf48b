#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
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
    // The lengths of its text in a history answer and in the state document, so that
    // an answer's length is known without writing it.
    std::size_t historyBytes = 0;
    std::size_t exportBytes = 0;
};

// One record as JSON text, its members in the order a JSON object of them is written in:
// as a history lists it, and as the state document does (without createdAt, updatedAt).
// Made without a JSON tree, whose destruction allocates.
void appendHistoryRecord(const Transaction& t, std::string& out);
void appendExportRecord(const Transaction& t, std::string& out);
// Sets historyBytes and exportBytes.
void measure(Transaction& t);

// Immutable once recorded and shared by both wallets' histories, so that a history can
// be copied out under the lock cheaply and written out after it.
using TransactionPtr = std::shared_ptr<const Transaction>;

// An append-only list of transactions kept in blocks that never move or change once
// written, so that a reader can take a snapshot under the lock by copying the block
// pointers alone (one per up to kMaxBlock transactions) and read it unlocked while
// appends go on past its end. Blocks grow from 4 entries, so a short history stays small.
class TransactionLog {
    struct Block {
        explicit Block(std::size_t n) : capacity(n), items(new TransactionPtr[n]) {}
        const std::size_t capacity;
        const std::unique_ptr<TransactionPtr[]> items;
    };

public:
    static constexpr std::size_t kMinBlock = 4;
    static constexpr std::size_t kMaxBlock = 4096;

    // What a snapshot holds: the blocks and how many entries of them it sees.
    class Snapshot {
    public:
        std::size_t size() const { return size_; }
        // The records' text together, as a history writes them and as the state does.
        std::size_t historyBytes() const { return historyBytes_; }
        std::size_t exportBytes() const { return exportBytes_; }
        // Calls f with each transaction, oldest first.
        template <class F>
        void forEach(F&& f) const {
            std::size_t left = size_;
            for (const auto& block : blocks_) {
                for (std::size_t i = 0; i < block->capacity && left > 0; ++i, --left) {
                    f(*block->items[i]);
                }
            }
        }
        // Reads a snapshot entry by entry, for writing it out piecewise.
        class Cursor {
        public:
            explicit Cursor(const Snapshot& s) : snapshot_(&s) {}
            // The next transaction, or null past the last.
            const Transaction* next();

        private:
            const Snapshot* snapshot_;
            std::size_t block_ = 0;
            std::size_t offset_ = 0;
            std::size_t read_ = 0;
        };

    private:
        friend class TransactionLog;
        std::vector<std::shared_ptr<const Block>> blocks_;
        std::size_t size_ = 0;
        std::size_t historyBytes_ = 0;
        std::size_t exportBytes_ = 0;
    };

    // Makes the room the next push_back needs, so that push_back then cannot fail: a
    // change that appends to several logs reserves in all of them first.
    void reserve();
    // Does not allocate after reserve().
    void push_back(TransactionPtr t);
    std::size_t size() const { return size_; }
    // O(size / kMaxBlock + log kMaxBlock) pointer copies. Caller holds the state's mutex.
    Snapshot snapshot() const;

private:
    std::vector<std::shared_ptr<Block>> blocks_;
    std::shared_ptr<Block> spare_;  // made by reserve() when the last block is full
    std::size_t size_ = 0;
    std::size_t lastUsed_ = 0;  // entries used in the last block
    std::size_t historyBytes_ = 0;
    std::size_t exportBytes_ = 0;
};

struct Wallet {
    std::string address;
    // Shared so that a login can verify outside the lock and then check that the
    // password it verified is still the current one.
    std::shared_ptr<const PasswordHash> password;
    Units balance = 0;
    Units earningBalance = 0;
    TransactionLog transactions;     // oldest first
    std::deque<std::string> tokens;  // issued to it, oldest first
};

// Counts itself in a shared counter for as long as it lives. Its construction cannot
// fail, so an object that holds one as its last member is counted only once it was made
// whole, and counted out whenever it goes.
class LiveCount {
public:
    explicit LiveCount(std::shared_ptr<std::atomic<int>> counter) noexcept
        : counter_(std::move(counter)) {
        ++*counter_;
    }
    ~LiveCount() { --*counter_; }
    LiveCount(const LiveCount&) = delete;
    LiveCount& operator=(const LiveCount&) = delete;

private:
    const std::shared_ptr<std::atomic<int>> counter_;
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
    // Caller holds the mutex. Gives the wallet a token; past the cap its oldest token
    // stops working (and drops out of the VPN counts). All or nothing.
    void issueToken(const std::string& walletId, std::string token);
    // Caller holds the mutex. The 401 for a request whose token is not valid: one the
    // token cap dropped says so.
    Response refuseToken(const Request& request) const;

    // Tokens the cap dropped are remembered, up to this many (the oldest go first), so
    // that their 401 can say why.
    static constexpr std::size_t kMaxReplacedTokens = 4096;
    // Distinct state documents held at once (every export of an unchanged state shares
    // one); past it an export is refused with 503.
    static constexpr int kMaxLiveExports = 2;

    EmulatorConfig config;
    std::unordered_set<std::string> vpnOnlyTokens;
    std::array<std::string, kRegions.size()> regionPasswords;

    mutable std::mutex mutex;
    std::uint64_t nextSequence = 0;
    std::unordered_map<std::string, Wallet> wallets;
    TransactionLog transactions;  // every wallet's, in the order they were made
    std::unordered_map<std::string, std::string> walletOfToken;
    std::array<std::unordered_map<std::string, TimePoint>, kRegions.size()> lastFetchByToken;
    std::unordered_set<std::string> replacedTokens;
    std::deque<std::string> replacedOrder;  // oldest first
    // Changes with every change an export shows, so that exports of one state share one
    // document.
    std::uint64_t version = 0;
    std::mutex exportMutex;  // one export is made at a time, so that others can share it
    std::weak_ptr<const LongBody> lastExport;
    std::uint64_t lastExportVersion = 0;
    std::shared_ptr<std::atomic<int>> liveExports = std::make_shared<std::atomic<int>>(0);
};

// Everything the emulator holds: both services' state, the request journal, the fault
// rules.
struct Services {
    Services(EmulatorConfig config, AnswerMembers members)
        : faults(config.limits.maxFaultDelay, members), state(std::move(config)) {}
    FaultRules faults;
    ServiceState state;
    Journal journal;
};

// The state as a JSON document (wallets with password hashes, transactions, tokens,
// fixed VPN tokens), in an order of its own so that the same state gives the same text.
// It takes the mutex only to copy what the document needs (O(wallets + tokens +
// transactions / TransactionLog::kMaxBlock) pointers and short strings); the document
// is written from that copy later, unlocked, a piece at a time. Exports of an unchanged
// state share the copy; null when kMaxLiveExports distinct ones are held already.
std::shared_ptr<const LongBody> exportState(ServiceState& state);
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
Response servicesDocument(Services& services, const Request& request);

// The raw Authorization value is the token; an empty one counts as absent so that it can
// never match anything.
std::optional<std::string> tokenOf(const Request& request);

Response unauthorized();
// The 507 that refuses what would pass one of the Limits, naming the cap.
Response storageFull(const std::string& what, std::size_t cap);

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
