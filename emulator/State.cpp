#include "State.h"

#include <algorithm>

namespace vantrel::emulator {
namespace {
constexpr std::size_t kRegionPasswordLength = 24;
}  // namespace

ServiceState::ServiceState(EmulatorConfig c) : config(std::move(c)) {
    if (!config.clock) {
        config.clock = [] { return std::chrono::system_clock::now(); };
    }
    vpnOnlyTokens.insert(config.vpnTokens.begin(), config.vpnTokens.end());
    vpnOnlyTokens.erase(std::string());
    for (auto& password : regionPasswords) {
        password = randomAlphanumeric(kRegionPasswordLength);
    }
}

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
    nextSequence = 0;
    wallets.clear();
    transactions = TransactionLog();
    walletOfToken.clear();
    for (auto& fetches : lastFetchByToken) {
        fetches.clear();
    }
}

void ServiceState::issueToken(const std::string& walletId, std::string token) {
    Wallet& wallet = wallets.at(walletId);
    walletOfToken.emplace(token, walletId);
    wallet.tokens.push_back(std::move(token));
    while (wallet.tokens.size() > config.limits.maxTokensPerWallet) {
        const std::string& oldest = wallet.tokens.front();
        walletOfToken.erase(oldest);
        for (auto& fetches : lastFetchByToken) {
            fetches.erase(oldest);
        }
        wallet.tokens.pop_front();
    }
}

void TransactionLog::push_back(TransactionPtr t) {
    if (blocks_.empty() || lastUsed_ == blocks_.back()->capacity) {
        // Doubling keeps the count of blocks logarithmic up to kMaxBlock, linear past it.
        const std::size_t capacity = std::min(kMaxBlock, std::max(kMinBlock, size_));
        blocks_.push_back(std::make_shared<Block>(capacity));
        lastUsed_ = 0;
    }
    // Entries a snapshot sees are never written again, so readers need no lock.
    blocks_.back()->items[lastUsed_++] = std::move(t);
    ++size_;
}

TransactionLog::Snapshot TransactionLog::snapshot() const {
    Snapshot snapshot;
    snapshot.blocks_.assign(blocks_.begin(), blocks_.end());
    snapshot.size_ = size_;
    return snapshot;
}

const Transaction* TransactionLog::Snapshot::Cursor::next() {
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
