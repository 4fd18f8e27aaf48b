// The wallet service: wallets, logins, balances, password changes, transfers.
#include <nlohmann/json.hpp>

#include "State.h"

namespace vantrel::emulator {
namespace {

using json = nlohmann::json;

constexpr std::size_t kWalletIdBytes = 16;
constexpr std::size_t kTokenBytes = 32;
constexpr std::size_t kTransactionIdBytes = 12;
constexpr std::size_t kAddressBytes = 20;
constexpr std::size_t kGeneratedPasswordLength = 20;
constexpr std::size_t kMinUserPasswordBytes = 8;

// A wallet's history as a JSON list, written from a snapshot outside the lock.
class HistoryBody : public LongBody {
public:
    HistoryBody(TransactionLog::Snapshot history, std::optional<std::string> spoiledMember)
        : history_(std::move(history)), spoiledMember_(std::move(spoiledMember)) {}

    std::unique_ptr<BodyCursor> open() const override { return std::make_unique<Cursor>(*this); }

    std::shared_ptr<const LongBody> spoiled(const std::string& member) const override {
        if (history_.size() == 0) {
            return nullptr;  // no record to spoil: the answer is unchanged
        }
        return std::make_shared<HistoryBody>(history_, member);
    }

    // Finds the size without writing the records, and must equal what Cursor writes. Three records
    // of 100, 110 and 120 bytes give 2 + 330 + 2 = 334; an empty history gives 2, and the test for
    // size 0 keeps the unsigned subtraction from wrapping.
    std::size_t length() const override {
        if (spoiledMember_) {
            return LongBody::length();
        }
        // "[", the records with a comma between each two, "]".
        return 2 + history_.historyBytes() + (history_.size() > 0 ? history_.size() - 1 : 0);
    }

private:
    class Cursor : public BodyCursor {
    public:
        explicit Cursor(const HistoryBody& body) : body_(body), records_(body.history_) {}
        bool next(std::string& out) override {
            if (done_) {
                return false;
            }
            const Transaction* t = records_.next();
            out += first_ ? '[' : (t != nullptr ? ',' : ']');
            if (t == nullptr) {
                if (first_) {
                    out += ']';
                }
                done_ = true;
                return true;
            }
            first_ = false;
            if (!body_.spoiledMember_) {
                appendHistoryRecord(*t, out);
                return true;
            }
            std::string text;
            appendHistoryRecord(*t, text);
            json record = parseBounded(text);
            const Dismantling dismantling(record);
            spoilMember(record, *body_.spoiledMember_);
            out += record.dump();
            return true;
        }

    private:
        const HistoryBody& body_;
        TransactionLog::Snapshot::Cursor records_;
        bool first_ = true;
        bool done_ = false;
    };

    const TransactionLog::Snapshot history_;
    const std::optional<std::string> spoiledMember_;
};

// Caller holds the mutex. Changes nothing but the sequence.
TransactionPtr recordTransaction(ServiceState& state, std::string from, std::string to,
                                 Units amount, bool external) {
    // The number is used up even if the caller fails afterwards, so the sequence may have gaps.
    // measure comes last, once the fields are filled in.
    auto t = std::make_shared<Transaction>();
    t->sequence = state.nextSequence++;
    t->id = randomHex(kTransactionIdBytes);
    t->from = std::move(from);
    t->to = std::move(to);
    t->amount = amount;
    t->external = external;
    t->time = state.now();
    measure(*t);
    return t;
}

// The amount of a transfer in units, or the 400 that refuses it.
std::optional<Response> readAmount(const json::object_t& object, Units& out) {
    const auto it = object.find("amount");
    if (it == object.end()) {
        return errorResponse(400, "missing member \"amount\"");
    }
    if (!it->second.is_number()) {
        return errorResponse(400, "member \"amount\" must be a number");
    }
    if (const char* why = toUnits(it->second.get<double>(), out)) {
        return errorResponse(400, std::string("amount ") + why);
    }
    // One unit is 0.00000001, so this refuses zero, negative amounts and whatever toUnits turned
    // into 0 units.
    if (out < 1) {
        return errorResponse(400, "amount must be at least 0.00000001");
    }
    return std::nullopt;
}

}  // namespace

// The password is generated and hashed before the lock, since the derivation is slow. The clear
// text goes out in this answer; the wallet keeps the hash.
Response createWallet(ServiceState& state, const Request&) {
    const std::string password = randomAlphanumeric(kGeneratedPasswordLength);
    auto hash =
        std::make_shared<const PasswordHash>(hashPassword(password, state.config.pbkdf2Iterations));
    std::string id;
    std::lock_guard<std::mutex> lock(state.mutex);
    const Limits& limits = state.config.limits;
    if (state.wallets.size() >= limits.maxWallets) {
        return storageFull("the emulator holds the most wallets allowed", limits.maxWallets);
    }
    if (state.transactions.size() >= limits.maxTransactions) {
        return storageFull("the emulator holds the most transactions allowed",
                           limits.maxTransactions);
    }
    // kExternalWallet names the sender of funding transactions, so no wallet may get it as its id.
    do {
        id = randomHex(kWalletIdBytes);
    } while (state.wallets.count(id) != 0 || id == kExternalWallet);
    // Everything is made first and then put in place by steps that cannot fail, so that
    // running short of memory leaves the state as it was.
    Wallet wallet;
    wallet.address = "vtl1" + randomHex(kAddressBytes);
    wallet.password = std::move(hash);
    wallet.balance = state.config.initialBalance;
    TransactionPtr funding =
        recordTransaction(state, kExternalWallet, id, state.config.initialBalance, true);
    wallet.transactions.push_back(funding);
    Response response =
        ObjectText().add("autogeneratedPassword", password).add("walletId", id).answer();
    // Makes room first, so that the push_back need not allocate once the wallet is in the map. The
    // emplace comes before it, and a failure there leaves no transaction without its wallet.
    state.transactions.reserve();
    state.wallets.emplace(id, std::move(wallet));
    state.transactions.push_back(std::move(funding));
    ++state.version;
    return response;
}

Response login(ServiceState& state, const Request& request) {
    auto body = parseObject(request.body, {"login", "password"});
    if (body.error) {
        return *body.error;
    }
    std::string id;
    std::string password;
    if (auto error = readString(body.object, "login", id)) {
        return *error;
    }
    if (auto error = readString(body.object, "password", password)) {
        return *error;
    }
    // The slow derivation runs unlocked, and for an unknown wallet too, so that
    // neither other clients nor the response time reveal which case it was.
    static const PasswordHash decoy = hashPassword(randomHex(16));
    // The static decoy is hashed once, at the first login that gets here; its copy takes the
    // configured iteration count so that verifying costs as much as for a real wallet. The outcome
    // does not matter, as a null checked is refused below.
    PasswordHash sameCostDecoy = decoy;
    sameCostDecoy.iterations = state.config.pbkdf2Iterations;
    // Callers hold the mutex. The shared pointer keeps a hash alive while it is verified unlocked,
    // even if the wallet gets another; null stands for an unknown wallet.
    auto currentHash = [&state, &id]() -> std::shared_ptr<const PasswordHash> {
        const auto it = state.wallets.find(id);
        return it == state.wallets.end() ? nullptr : it->second.password;
    };
    std::shared_ptr<const PasswordHash> checked;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        checked = currentHash();
    }
    std::unique_lock<std::mutex> lock(state.mutex, std::defer_lock);
    bool matches = false;
    // A password set meanwhile (even the same one again, with a new salt) makes the
    // check stale: it is repeated against the hash now current. Under a stream of
    // changes the last try runs under the lock, so that a login always ends.
    constexpr int kUnlockedTries = 4;
    // Tries 1 to 3 verify unlocked and take the lock afterwards to compare; try 4 locks first, so
    // its hash cannot change and the loop ends there at the latest. The break leaves the lock
    // held, so the token below is issued for the password just checked.
    for (int tries = 1;; ++tries) {
        if (tries == kUnlockedTries) {
            lock.lock();
            checked = currentHash();
        }
        matches = verifyPassword(checked ? *checked : sameCostDecoy, password);
        if (!lock.owns_lock()) {
            lock.lock();
        }
        const auto current = currentHash();
        // Pointers are compared, not contents. checked still owns the old hash, so a new one
        // cannot reuse its address.
        if (current == checked) {
            break;
        }
        checked = current;
        lock.unlock();
    }
    if (!checked || !matches) {
        return errorResponse(401, "wrong wallet id or password");
    }
    std::string token;
    do {
        token = randomHex(kTokenBytes);
    } while (state.walletOfToken.count(token) != 0);
    // Built before issueToken, which takes the token by move; a failure here leaves no token
    // issued.
    Response response = ObjectText().add("id", id).add("token", token).answer();
    state.issueToken(id, std::move(token));
    return response;
}

Response walletStatus(ServiceState& state, const Request& request) {
    std::lock_guard<std::mutex> lock(state.mutex);
    const std::string* id = state.walletOf(request);
    if (id == nullptr) {
        return state.refuseToken(request);
    }
    // at throws for an unknown id, so a valid token must not outlast its wallet.
    const Wallet& w = state.wallets.at(*id);
    return ObjectText()
        .add("address", w.address)
        .add("balance", toNumber(w.balance))
        .add("earningBalance", toNumber(w.earningBalance))
        .answer();
}

Response setUserPassword(ServiceState& state, const Request& request) {
    std::string id;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        const std::string* found = state.walletOf(request);
        if (found == nullptr) {
            return state.refuseToken(request);
        }
        // Copied, because the wallet may be gone once the lock is released; the id is looked up
        // again after hashing.
        id = *found;
    }
    auto body = parseObject(request.body, {"userPassword"});
    if (body.error) {
        return *body.error;
    }
    std::string password;
    if (auto error = readString(body.object, "userPassword", password)) {
        return *error;
    }
    if (password.size() < kMinUserPasswordBytes) {
        // Too short is answered with ok false, not with an error response, and the old password
        // stays.
        return ObjectText().add("ok", false).answer();
    }
    auto hash =
        std::make_shared<const PasswordHash>(hashPassword(password, state.config.pbkdf2Iterations));
    std::lock_guard<std::mutex> lock(state.mutex);
    const auto it = state.wallets.find(id);
    if (it == state.wallets.end()) {
        // A reset ran while the hash was computed; the token is gone with it.
        return state.refuseToken(request);
    }
    Response response = ObjectText().add("ok", true).answer();
    // Swaps the pointer and leaves the old hash object alone: a login verifying it can finish,
    // then sees another pointer and tries again.
    it->second.password = std::move(hash);
    ++state.version;
    return response;
}

Response transactionHistory(ServiceState& state, const Request& request) {
    Response response;
    response.headers.emplace_back("Content-Type", "application/json");
    std::lock_guard<std::mutex> lock(state.mutex);
    const std::string* id = state.walletOf(request);
    if (id == nullptr) {
        return state.refuseToken(request);
    }
    // Written outside the lock and a piece at a time: a long history must neither stall
    // other clients nor be held whole by each connection that asks for it.
    response.longBody =
        std::make_shared<HistoryBody>(state.wallets.at(*id).transactions.snapshot(), std::nullopt);
    return response;
}

Response transfer(ServiceState& state, const Request& request) {
    auto body = parseObject(request.body, {"walletTo", "amount"});
    std::string to;
    Units amount = 0;
    // A bad body is noted but not answered until the token has been checked, so the token refusal
    // comes first. Parsing stays outside the lock.
    std::optional<Response> refusal = body.error;
    if (!refusal) {
        refusal = readString(body.object, "walletTo", to);
    }
    if (!refusal) {
        refusal = readAmount(body.object, amount);
    }
    std::lock_guard<std::mutex> lock(state.mutex);
    const std::string* from = state.walletOf(request);
    if (from == nullptr) {
        return state.refuseToken(request);
    }
    if (refusal) {
        return *refusal;
    }
    // The steps below need two different wallets; with one, the record would enter its history
    // twice.
    if (to == *from) {
        return errorResponse(400, "cannot transfer to the same wallet");
    }
    const auto target = state.wallets.find(to);
    if (target == state.wallets.end()) {
        return errorResponse(404, "no such wallet");
    }
    Wallet& source = state.wallets.at(*from);
    if (amount > source.balance) {
        return errorResponse(409, "insufficient funds");
    }
    Wallet& recipient = target->second;
    const Limits& limits = state.config.limits;
    if (state.transactions.size() >= limits.maxTransactions) {
        return storageFull("the emulator holds the most transactions allowed",
                           limits.maxTransactions);
    }
    if (source.transactions.size() >= limits.maxTransactionsPerWallet ||
        recipient.transactions.size() >= limits.maxTransactionsPerWallet) {
        return storageFull("a wallet's history holds the most transactions allowed",
                           limits.maxTransactionsPerWallet);
    }
    // Whole-unit division drops the remainder: a product of 250 gives 2. The earning is credited
    // on top of the amount and not taken from the sender.
    const Units earning = amount * kEarningPercent / 100;
    // Subtracts from the limit instead of adding to the balance, so no sum passes kMaxUnits. With
    // a limit of 10000000, a balance of 9999999 and an amount of 2, 9999999 > 9999998 refuses the
    // transfer.
    if (recipient.balance > kMaxUnits - amount || recipient.earningBalance > kMaxUnits - earning) {
        return errorResponse(400, "the recipient's balance would pass 10000000");
    }
    // All that allocates comes first; then the balances and the three logs change by
    // steps that cannot fail, so a transfer applies wholly or not at all.
    TransactionPtr t = recordTransaction(state, *from, to, amount, false);
    Response response;
    response.headers.emplace_back("Content-Type", "application/json");
    // The answer is the same JSON text that the history shows for this transfer.
    appendHistoryRecord(*t, response.body);
    source.transactions.reserve();
    recipient.transactions.reserve();
    state.transactions.reserve();
    source.balance -= amount;
    source.transactions.push_back(t);
    recipient.balance += amount;
    recipient.earningBalance += earning;
    recipient.transactions.push_back(t);
    state.transactions.push_back(std::move(t));
    ++state.version;
    return response;
}

}  // namespace vantrel::emulator
