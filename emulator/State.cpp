#include "State.h"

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
    walletOfToken.clear();
    for (auto& fetches : lastFetchByToken) {
        fetches.clear();
    }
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
