// The state as a JSON document: what GET /_emulator/state answers and --state loads.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <map>
#include <string_view>

#include "State.h"

namespace vantrel::emulator {
namespace {

using json = nlohmann::json;

// Writes the state out as JSON and builds it back from such JSON. On the way out, exportState
// copies pointers and short strings under the state's mutex, sorts and measures the copy unlocked,
// and shares it between callers while the state's version stands still; a cursor then produces the
// text one piece at a time. On the way in, importState checks the whole document into local
// containers and touches the state only after the last check has passed. The small helpers at the
// top turn single JSON values into the state's types and report a bad value by returning false.
constexpr std::size_t kAddressBytes = 20;

// Two lower-case digits a byte, high half first: 0x1f gives "1f". fromHex reads this form back.
template <std::size_t N>
std::string hexOf(const std::array<unsigned char, N>& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0f]);
    }
    return out;
}

// Takes exactly 2 * N digits, lower case only, as hexOf writes them. On false, `out` may already
// hold the bytes before the bad digit, so callers must not use it then.
template <std::size_t N>
bool fromHex(const json& value, std::array<unsigned char, N>& out) {
    if (!value.is_string() || value.get<std::string>().size() != 2 * N) {
        return false;
    }
    const std::string text = value.get<std::string>();
    for (std::size_t i = 0; i < N; ++i) {
        unsigned byte = 0;
        for (char c : text.substr(2 * i, 2)) {
            const auto digit = std::string_view("0123456789abcdef").find(c);
            if (digit == std::string_view::npos) {
                return false;
            }
            // For "1f": 0 * 16 + 1 = 1, then 1 * 16 + 15 = 31.
            byte = byte * 16 + static_cast<unsigned>(digit);
        }
        out[i] = static_cast<unsigned char>(byte);
    }
    return true;
}

// "2026-12-22T17:42:21.123Z", exactly as isoTime writes it.
bool parseIsoTime(const json& value, TimePoint& out) {
    if (!value.is_string()) {
        return false;
    }
    const std::string text = value.get<std::string>();
    std::tm utc{};
    int millis = 0;
    char zone = 0;
    // All eight conversions must succeed, the last being the zone letter. sscanf alone is lenient
    // about blanks and signs inside the numbers; the comparison at the end is what holds the text
    // to the exact form.
    if (text.size() != 24 ||
        std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c", &utc.tm_year, &utc.tm_mon,
                    &utc.tm_mday, &utc.tm_hour, &utc.tm_min, &utc.tm_sec, &millis, &zone) != 8 ||
        zone != 'Z') {
        return false;
    }
    // std::tm counts years from 1900 and months from 0, so 2026-12 becomes 126 and 11.
    utc.tm_year -= 1900;
    utc.tm_mon -= 1;
    const std::time_t seconds = ::timegm(&utc);
    out = TimePoint(std::chrono::seconds(seconds)) + std::chrono::milliseconds(millis);
    // In 2026, Feb 30 comes back from timegm as Mar 2, so the text written again differs from the
    // text read.
    return isoTime(out) == text;  // refuses what timegm normalised (Feb 30 and the like)
}

// False for a member that is missing, is not a number, or is refused by toUnits, which answers
// null when it accepts. A caller for whom the member is optional has to test for its presence
// first.
bool readUnits(const json& object, const char* name, Units& out) {
    const auto it = object.find(name);
    return it != object.end() && it->is_number() && toUnits(it->get<double>(), out) == nullptr;
}

// A missing member, one of another type and an empty string all count the same: no text.
bool isText(const json& object, const char* name) {
    const auto it = object.find(name);
    return it != object.end() && it->is_string() && !it->get<std::string>().empty();
}

// A missing list reads as an empty one. The result refers either into `document` or to the static
// array, so it must not outlive the document; importState has made sure beforehand that a list
// which is present is an array.
const json& listOf(const json& document, const char* name) {
    static const json empty = json::array();
    const auto it = document.find(name);
    return it == document.end() ? empty : *it;
}

}  // namespace

namespace {

// A JSON string literal, quotes included. With the default error handler, dump throws on bytes
// that are not valid UTF-8; `replace` writes the replacement character instead, so one odd string
// cannot stop an export halfway.
std::string quoted(const std::string& text) {
    return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

// What the state document is written from: copies of the state's pointers and short
// strings, taken under the lock, read unlocked, shared by every export of that state.
class StateExport : public LongBody {
public:
    struct WalletRow {
        std::string id;
        std::string address;
        std::shared_ptr<const PasswordHash> password;
        Units balance = 0;
        Units earningBalance = 0;
    };

    // Caller holds the state's mutex; the rest of the work is done by finish(). Every
    // copy is made before the export counts itself live (its last member), so that one
    // that runs out of memory halfway is never counted.
    explicit StateExport(const ServiceState& state)
        : wallets_(walletRows(state)),
          tokens_(state.walletOfToken.begin(), state.walletOfToken.end()),
          vpnTokens_(state.vpnOnlyTokens.begin(), state.vpnOnlyTokens.end()),
          transactions_(state.transactions.snapshot()),
          live_(state.liveExports) {}
    StateExport(const StateExport&) = delete;
    StateExport& operator=(const StateExport&) = delete;

    // Sorts and measures the copy, unlocked.
    void finish() {
        // Hash maps have no fixed order; sorting by unique ids and tokens makes equal states give
        // equal text.
        std::sort(wallets_.begin(), wallets_.end(),
                  [](const WalletRow& a, const WalletRow& b) { return a.id < b.id; });
        std::sort(tokens_.begin(), tokens_.end());
        std::sort(vpnTokens_.begin(), vpnTokens_.end());
        // The lists but the transactions, whose text the log has counted already.
        std::string scratch;
        // The brackets and names that the cursor writes even for an empty state: its four openings
        // and the closing "]}" come to these same 59 bytes. A change to kOpening needs the same
        // change here, or length() no longer matches the text.
        length_ =
            std::string_view("{\"tokens\":[],\"transactions\":[],\"vpnTokens\":[],\"wallets\":[]}")
                .size();
        // Runs the same appendItem that later writes the text, so the commas and escapes are
        // counted exactly as they will be written. Only one element is held in memory at a time.
        for (int list : {0, 2, 3}) {
            for (std::size_t i = 0; appendItem(list, i, scratch); ++i) {
                length_ += scratch.size();
                scratch.clear();
            }
        }
        const std::size_t records = transactions_.size();
        // The log's count leaves out the commas between records: 3 records need 2. The test for
        // zero keeps the unsigned subtraction from wrapping round.
        length_ += transactions_.exportBytes() + (records > 0 ? records - 1 : 0);
    }

    // The cursor refers to this export and does not own it, so whoever opens one must keep the
    // export alive until done with it.
    std::unique_ptr<BodyCursor> open() const override { return std::make_unique<Cursor>(*this); }
    std::size_t length() const override { return length_; }

private:
    // Appends element `index` of list 0 (tokens), 2 (vpnTokens) or 3 (wallets), with
    // the comma before it; false when there is none.
    bool appendItem(int list, std::size_t index, std::string& out) const {
        const char* comma = index == 0 ? "" : ",";
        switch (list) {
            case 0: {
                // Equality is enough as the end test because both callers count up from 0 and stop
                // at the first false.
                if (index == tokens_.size()) {
                    return false;
                }
                const auto& [token, id] = tokens_[index];
                // The parentheses make a std::string first; without them two plain character
                // pointers would be added, which does not compile.
                out +=
                    comma + ("{\"token\":" + quoted(token)) + ",\"walletId\":" + quoted(id) + "}";
                return true;
            }
            case 2:
                if (index == vpnTokens_.size()) {
                    return false;
                }
                out += comma + quoted(vpnTokens_[index]);
                return true;
            default: {
                if (index == wallets_.size()) {
                    return false;
                }
                const WalletRow& w = wallets_[index];
                out += comma;
                // Members stand in alphabetical order, as a JSON object writes them. The hex
                // digits and the iteration count need no escaping, so they go in without quoted().
                out += "{\"address\":" + quoted(w.address) +
                       ",\"balance\":" + json(toNumber(w.balance)).dump() +
                       ",\"earningBalance\":" + json(toNumber(w.earningBalance)).dump() +
                       ",\"id\":" + quoted(w.id) + ",\"passwordHash\":{\"digest\":\"" +
                       hexOf(w.password->digest) +
                       "\",\"iterations\":" + std::to_string(w.password->iterations) +
                       ",\"salt\":\"" + hexOf(w.password->salt) + "\"}}";
                return true;
            }
        }
    }

    // The document's members in the order a JSON object of them is written in: tokens,
    // transactions, vpnTokens, wallets; one element per piece.
    class Cursor : public BodyCursor {
    public:
        explicit Cursor(const StateExport& state) : state_(state), records_(state.transactions_) {}

        // Each call that returns true appends one piece: an opening, an element, or the final
        // "]}". An empty state takes six calls: `{"tokens":[`, the three other openings, "]}", and
        // then false.
        bool next(std::string& out) override {
            static constexpr const char* kOpening[] = {"{\"tokens\":[", "],\"transactions\":[",
                                                       "],\"vpnTokens\":[", "],\"wallets\":["};
            if (list_ == kLists) {
                return false;
            }
            if (!opened_) {
                out += kOpening[0];
                // An element is tried first; only when the current list has none left does list_
                // move on, and the next opening also closes the list before it.
                opened_ = true;
            } else if (appendItem(out)) {
                ++item_;
            } else if (++list_ < kLists) {
                item_ = 0;
                out += kOpening[list_];
            } else {
                out += "]}";
            }
            return true;
        }

    private:
        static constexpr int kLists = 4;

        // Transactions come from the log's forward-only cursor, not by index, so item_ serves here
        // only to tell whether a comma is due.
        bool appendItem(std::string& out) {
            if (list_ != 1) {
                return state_.appendItem(list_, item_, out);
            }
            const Transaction* t = records_.next();
            if (t == nullptr) {
                return false;
            }
            if (item_ > 0) {
                out += ',';
            }
            appendExportRecord(*t, out);
            return true;
        }

        const StateExport& state_;
        TransactionLog::Snapshot::Cursor records_;
        bool opened_ = false;
        // Index into kOpening of the list being written; kLists once the document is closed.
        int list_ = 0;
        // How many elements of the current list are already written.
        std::size_t item_ = 0;
    };

    // Copies each wallet's pointer to its password hash, not the hash, and leaves its own
    // transactions out: the document lists transactions once, from the state's common log.
    static std::vector<WalletRow> walletRows(const ServiceState& state) {
        std::vector<WalletRow> rows;
        rows.reserve(state.wallets.size());
        for (const auto& [id, wallet] : state.wallets) {
            rows.push_back(
                {id, wallet.address, wallet.password, wallet.balance, wallet.earningBalance});
        }
        return rows;
    }

    std::vector<WalletRow> wallets_;
    std::vector<std::pair<std::string, std::string>> tokens_;
    std::vector<std::string> vpnTokens_;
    TransactionLog::Snapshot transactions_;
    // Set by finish().
    std::size_t length_ = 0;
    const LiveCount live_;  // last: counted once everything above was made
};

}  // namespace

std::shared_ptr<const LongBody> exportState(ServiceState& state) {
    // Taken before the state's mutex, and in that order throughout. A second caller waits here
    // while the first makes its document, and then finds it in lastExport if the state is
    // unchanged.
    std::lock_guard<std::mutex> making(state.exportMutex);
    std::shared_ptr<StateExport> made;
    std::uint64_t version = 0;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        // lastExport is weak: once the last holder lets go of a document, lock() gives null and a
        // new one is made, even for an unchanged version.
        if (auto shared = state.lastExport.lock();
            shared && state.lastExportVersion == state.version) {
            return shared;
        }
        // The count goes up in the constructor below, with both mutexes still held, so two callers
        // cannot both take the last place.
        if (state.liveExports->load() >= ServiceState::kMaxLiveExports) {
            return nullptr;
        }
        made = std::make_shared<StateExport>(state);
        // Read under the same lock as the copy, so that the number belongs to exactly what was
        // copied.
        version = state.version;
    }
    // The sorting and measuring grow with the state, so they run without its mutex and requests go
    // on meanwhile.
    made->finish();
    std::lock_guard<std::mutex> lock(state.mutex);
    // Shared from now on only if the state has not changed meanwhile.
    if (state.version == version) {
        state.lastExport = made;
        state.lastExportVersion = version;
    }
    return made;
}

// Returns an empty string on success, otherwise a message naming the first bad entry, counted from
// 1. Wallets are read first because transactions and tokens are matched against them.
std::string importState(ServiceState& state, const json& document) {
    if (!document.is_object()) {
        return "the state must be a JSON object";
    }
    for (const char* name : {"wallets", "transactions", "tokens", "vpnTokens"}) {
        // contains() comes first because operator[] on a const object must not be given a missing
        // name.
        if (document.contains(name) && !document[name].is_array()) {
            return std::string("\"") + name + "\" must be a list";
        }
    }
    std::unordered_map<std::string, Wallet> wallets;
    std::size_t index = 0;
    for (const json& item : listOf(document, "wallets")) {
        const std::string at = "wallet " + std::to_string(++index) + ": ";
        if (!item.is_object() || !isText(item, "id")) {
            return at + "needs a non-empty string \"id\"";
        }
        const std::string id = item["id"].get<std::string>();
        if (id == kExternalWallet) {
            return at + "\"" + id + "\" names the source of initial fundings, not a wallet";
        }
        Wallet wallet;
        if (item.contains("address") && !isText(item, "address")) {
            return at + "\"address\" must be a non-empty string";
        }
        wallet.address = item.contains("address") ? item["address"].get<std::string>()
                                                  : "vtl1" + randomHex(kAddressBytes);
        // Equal answers mean both are there or neither is; each is refused.
        if (item.contains("password") == item.contains("passwordHash")) {
            return at + "needs exactly one of \"password\" and \"passwordHash\"";
        }
        if (item.contains("password")) {
            if (!item["password"].is_string()) {
                return at + "\"password\" must be a string";
            }
            wallet.password = std::make_shared<const PasswordHash>(
                hashPassword(item["password"].get<std::string>(), state.config.pbkdf2Iterations));
        } else {
            const json& stored = item["passwordHash"];
            PasswordHash hash;
            // The order matters: each member is known to exist before it is read, and the range is
            // checked before the count is converted to int below.
            if (!stored.is_object() || !stored.contains("iterations") ||
                !stored["iterations"].is_number_integer() || stored["iterations"] < 1 ||
                stored["iterations"] > 10000000 || !stored.contains("salt") ||
                !fromHex(stored["salt"], hash.salt) || !stored.contains("digest") ||
                !fromHex(stored["digest"], hash.digest)) {
                return at +
                       "\"passwordHash\" needs \"iterations\" (1 to 10000000), a 32-digit "
                       "hex \"salt\" and a 64-digit hex \"digest\"";
            }
            // A stored hash keeps its own iteration count, whatever the configuration uses for new
            // ones, since the digest can only be checked with the count that made it.
            hash.iterations = stored["iterations"].get<int>();
            wallet.password = std::make_shared<const PasswordHash>(hash);
        }
        // "balance" is required; a missing "earningBalance" leaves the wallet's 0.
        if (!readUnits(item, "balance", wallet.balance) ||
            (item.contains("earningBalance") &&
             !readUnits(item, "earningBalance", wallet.earningBalance))) {
            return at +
                   "\"balance\" and \"earningBalance\" must be numbers from 0 to 10000000 "
                   "in steps of 0.00000001";
        }
        if (!wallets.emplace(id, std::move(wallet)).second) {
            return at + "the id \"" + id + "\" is given twice";
        }
    }
    std::uint64_t sequence = 0;
    TransactionLog transactions;
    // Each id with the transaction that gave it first, as the API keeps ids unique.
    std::unordered_map<std::string, std::size_t> transactionIds;
    index = 0;
    for (const json& item : listOf(document, "transactions")) {
        const std::string at = "transaction " + std::to_string(++index) + ": ";
        auto t = std::make_shared<Transaction>();
        if (!item.is_object()) {
            return at + "must be an object";
        }
        for (const char* name : {"_id", "walletFrom", "walletTo"}) {
            if (!isText(item, name)) {
                return at + "\"" + name + "\" must be a non-empty string";
            }
        }
        if (!readUnits(item, "amount", t->amount) || t->amount < 1) {
            return at +
                   "\"amount\" must be a number from 0.00000001 to 10000000 in steps of "
                   "0.00000001";
        }
        if (!item.contains("isExternal") || !item["isExternal"].is_boolean()) {
            return at + "\"isExternal\" must be a boolean";
        }
        if (!item.contains("time") || !parseIsoTime(item["time"], t->time)) {
            return at + "\"time\" must be a UTC time like 2026-12-22T17:42:21.123Z";
        }
        // Numbered by place in the document, not by "time".
        t->sequence = sequence++;
        t->id = item["_id"].get<std::string>();
        t->from = item["walletFrom"].get<std::string>();
        t->to = item["walletTo"].get<std::string>();
        // If the third transaction repeats the first one's id, emplace leaves the old entry in
        // place and the message names transaction 1.
        if (const auto [first, added] = transactionIds.emplace(t->id, index); !added) {
            return at + "the \"_id\" " + json(t->id).dump() +
                   " is given twice (first by transaction " + std::to_string(first->second) + ")";
        }
        if (t->from == t->to) {
            return at + "\"walletFrom\" and \"walletTo\" are the same wallet, " +
                   json(t->to).dump() + ": the API refuses a transfer to the sender's own wallet";
        }
        t->external = item["isExternal"].get<bool>();
        // Has to come before the record goes into a log: from then on it is shared as const, and
        // the logs' byte totals rest on these lengths.
        measure(*t);
        // A side that is not among the wallets, such as the external source, is accepted and has
        // no history to add to. As the two sides differ, no wallet gets the record twice.
        for (const std::string* id : {&t->from, &t->to}) {
            const auto it = wallets.find(*id);
            if (it != wallets.end()) {
                it->second.transactions.push_back(t);
            }
        }
        transactions.push_back(std::move(t));
    }
    std::unordered_map<std::string, std::string> tokens;
    index = 0;
    for (const json& item : listOf(document, "tokens")) {
        const std::string at = "token " + std::to_string(++index) + ": ";
        // Requiring a known wallet here is what lets the at() further down find every id.
        if (!item.is_object() || !isText(item, "token") || !isText(item, "walletId") ||
            wallets.count(item["walletId"].get<std::string>()) == 0) {
            return at + "needs a \"token\" and the \"walletId\" of a wallet above";
        }
        if (!tokens.emplace(item["token"], item["walletId"]).second) {
            return at + "given twice";
        }
    }
    // Starts from the tokens already held, so the document adds to them and cannot take one away;
    // repeats merge silently.
    std::unordered_set<std::string> vpnTokens = state.vpnOnlyTokens;
    for (const json& item : listOf(document, "vpnTokens")) {
        if (!item.is_string() || item.get<std::string>().empty()) {
            return "\"vpnTokens\" must hold non-empty strings";
        }
        vpnTokens.insert(item.get<std::string>());
    }
    // Everything has been checked by now. clear() comes before the moves, as it would otherwise
    // wipe what they bring in.
    state.clear();
    state.wallets = std::move(wallets);
    state.transactions = std::move(transactions);
    // Fills each wallet's own token list, so it needs the wallets already in place and `tokens`
    // not yet moved away.
    for (const auto& [token, id] : tokens) {
        state.wallets.at(id).tokens.push_back(token);
    }
    state.walletOfToken = std::move(tokens);
    state.vpnOnlyTokens = std::move(vpnTokens);
    // One past the last number given: three transactions took 0 to 2, so the next gets 3.
    state.nextSequence = sequence;
    return {};
}

}  // namespace vantrel::emulator
