/*
 * Keeps the in-memory state: which token belongs to which wallet, the append-only transaction log,
 * and the JSON text of single transactions. walletOf reads a request's token through tokenOf, and
 * refuseToken words the 401 for one that is not valid. issueToken keeps the wallet's token list,
 * walletOfToken, the fetch times and the memory of replaced tokens in step. A transaction goes
 * through measure before push_back, which adds its lengths to the totals a snapshot carries.
 */
#include "State.h"

#include <algorithm>
#include <new>

namespace vantrel::emulator {
namespace {
constexpr std::size_t kRegionPasswordLength = 24;
}  // namespace

ServiceState::ServiceState(EmulatorConfig c) : config(std::move(c)) {
    // Reads config, not c, which has been moved from by now.
    if (!config.clock) {
        config.clock = [] { return std::chrono::system_clock::now(); };
    }
    vpnOnlyTokens.insert(config.vpnTokens.begin(), config.vpnTokens.end());
    // An empty configured token is dropped, so that the fixed set cannot match one.
    vpnOnlyTokens.erase(std::string());
    for (auto& password : regionPasswords) {
        password = randomAlphanumeric(kRegionPasswordLength);
    }
}

// The pointer leads into walletOfToken, so it holds only until the entry is erased or the mutex
// released.
const std::string* ServiceState::walletOf(const Request& request) const {
    const auto token = tokenOf(request);
    if (!token) {
        return nullptr;
    }
    const auto it = walletOfToken.find(*token);
    return it == walletOfToken.end() ? nullptr : &it->second;
}

bool ServiceState::vpnTokenValid(const std::string& token) const {
    return vpnOnlyTokens.count(token) != 0 || walletOfToken.count(token) != 0;
}

void ServiceState::clear() {
    // Marks earlier exports as outdated; importState relies on this too, as it does not raise the
    // version itself.
    ++version;
    nextSequence = 0;
    replacedTokens.clear();
    replacedOrder.clear();
    wallets.clear();
    // Snapshots taken earlier share ownership of the old blocks and stay readable.
    transactions = TransactionLog();
    walletOfToken.clear();
    for (auto& fetches : lastFetchByToken) {
        fetches.clear();
    }
}

void ServiceState::issueToken(const std::string& walletId, std::string token) {
    // Throws for an unknown wallet before anything has changed.
    Wallet& wallet = wallets.at(walletId);
    const auto issued = walletOfToken.emplace(token, walletId).first;
    try {
        wallet.tokens.push_back(std::move(token));
    } catch (...) {
        walletOfToken.erase(issued);
        throw;
    }
    ++version;
    // One token out for the one in: a wallet loaded with more than the cap keeps its
    // count, and the others stay valid.
    if (wallet.tokens.size() <= config.limits.maxTokensPerWallet) {
        return;
    }
    const std::string& oldest = wallet.tokens.front();
    try {
        // The check for a new entry keeps duplicates out of replacedOrder, so the set and the
        // queue list the same tokens.
        if (replacedTokens.insert(oldest).second) {
            replacedOrder.push_back(oldest);
        }
        if (replacedOrder.size() > kMaxReplacedTokens) {
            replacedTokens.erase(replacedOrder.front());
            replacedOrder.pop_front();
        }
    } catch (const std::bad_alloc&) {
        // Only the reason its 401 gives is lost.
        replacedTokens.erase(oldest);
    }
    // oldest refers into wallet.tokens, so pop_front must come after its last use.
    walletOfToken.erase(oldest);
    for (auto& fetches : lastFetchByToken) {
        fetches.erase(oldest);
    }
    wallet.tokens.pop_front();
}

Response ServiceState::refuseToken(const Request& request) const {
    const auto token = tokenOf(request);
    if (token && replacedTokens.count(*token) != 0) {
        return errorResponse(401, "the token was replaced by a newer login (at most " +
                                      std::to_string(config.limits.maxTokensPerWallet) +
                                      " tokens per wallet)");
    }
    return unauthorized();
}

void TransactionLog::reserve() {
    if ((blocks_.empty() || lastUsed_ == blocks_.back()->capacity) && !spare_) {
        // Doubling keeps the count of blocks logarithmic up to kMaxBlock, linear past it.
        const std::size_t capacity = std::min(kMaxBlock, std::max(kMinBlock, size_));
        // Room for the pointer is made here, so that push_back can move the spare in without
        // allocating.
        blocks_.reserve(blocks_.size() + 1);
        spare_ = std::make_shared<Block>(capacity);
    }
}

void TransactionLog::push_back(TransactionPtr t) {
    reserve();
    if (blocks_.empty() || lastUsed_ == blocks_.back()->capacity) {
        blocks_.push_back(std::move(spare_));
        lastUsed_ = 0;
    }
    // Read before t is moved into its slot below.
    historyBytes_ += t->historyBytes;
    exportBytes_ += t->exportBytes;
    // Entries a snapshot sees are never written again, so readers need no lock.
    blocks_.back()->items[lastUsed_++] = std::move(t);
    ++size_;
}

TransactionLog::Snapshot TransactionLog::snapshot() const {
    Snapshot snapshot;
    snapshot.blocks_.assign(blocks_.begin(), blocks_.end());
    snapshot.size_ = size_;
    snapshot.historyBytes_ = historyBytes_;
    snapshot.exportBytes_ = exportBytes_;
    return snapshot;
}

const Transaction* TransactionLog::Snapshot::Cursor::next() {
    // Must come before the block lookup: after a full last block, block_ is already one past the
    // end, and a partly used block may have gained entries the snapshot does not cover.
    if (read_ == snapshot_->size_) {
        return nullptr;
    }
    const Block& block = *snapshot_->blocks_[block_];
    const Transaction* t = block.items[offset_].get();
    ++read_;
    if (++offset_ == block.capacity) {
        ++block_;
        offset_ = 0;
    }
    return t;
}

namespace {

std::string quoted(const std::string& text) {
    // Invalid UTF-8 becomes the replacement character; by default dump would throw.
    return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

void appendHistoryRecord(const Transaction& t, std::string& out) {
    const std::string when = '"' + isoTime(t.time) + '"';
    out += "{\"_id\":";
    out += quoted(t.id);
    out += ",\"amount\":";
    out += nlohmann::json(toNumber(t.amount)).dump();
    out += ",\"createdAt\":" + when;
    out += t.external ? ",\"isExternal\":true" : ",\"isExternal\":false";
    out += ",\"time\":" + when;
    out += ",\"updatedAt\":" + when;
    out += ",\"walletFrom\":";
    out += quoted(t.from);
    out += ",\"walletTo\":";
    out += quoted(t.to);
    out += '}';
}

void appendExportRecord(const Transaction& t, std::string& out) {
    out += "{\"_id\":" + quoted(t.id) + ",\"amount\":" + nlohmann::json(toNumber(t.amount)).dump() +
           (t.external ? ",\"isExternal\":true" : ",\"isExternal\":false") + ",\"time\":\"" +
           isoTime(t.time) + "\",\"walletFrom\":" + quoted(t.from) +
           ",\"walletTo\":" + quoted(t.to) + "}";
}

// Takes the lengths from the real text, so they cannot drift from what the two functions write.
// Call it once all other fields are set and before the transaction enters a log.
void measure(Transaction& t) {
    std::string text;
    appendHistoryRecord(t, text);
    t.historyBytes = text.size();
    text.clear();
    appendExportRecord(t, text);
    t.exportBytes = text.size();
}

Response storageFull(const std::string& what, std::size_t cap) {
    return errorResponse(507, what + " (" + std::to_string(cap) + ")");
}

std::optional<std::string> tokenOf(const Request& request) {
    const std::string* value = findHeader(request.headers, "Authorization");
    if (value == nullptr || value->empty()) {
        return std::nullopt;
    }
    return *value;
}

Response unauthorized() { return errorResponse(401, "missing or unknown token"); }

}  // namespace vantrel::emulator
