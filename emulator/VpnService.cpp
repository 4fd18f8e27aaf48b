// The VPN service: region credentials and the count of active clients per region.
#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <string_view>

#include "State.h"

namespace vantrel::emulator {

using json = nlohmann::json;

// The token is checked before the body, so a caller with a bad token gets the token refusal even
// when its JSON is wrong too. Parsing runs unlocked, between the two locked checks.
Response getShadowsocks(ServiceState& state, const Request& request) {
    const auto token = tokenOf(request);
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (!token || !state.vpnTokenValid(*token)) {
            return state.refuseToken(request);
        }
    }
    auto body = parseObject(request.body, {"region"});
    if (body.error) {
        return *body.error;
    }
    std::string region;
    if (auto error = readString(body.object, "region", region)) {
        return *error;
    }
    // The index found here also picks the region's password and its fetch times, so those must
    // stay in the order of kRegions.
    for (std::size_t i = 0; i < kRegions.size(); ++i) {
        if (region != kRegions[i].name) {
            continue;
        }
        std::lock_guard<std::mutex> lock(state.mutex);
        // Checked again: a reset may have dropped the token meanwhile.
        if (!state.vpnTokenValid(*token)) {
            return state.refuseToken(request);
        }
        // Overwrites the token's earlier time, so a client that fetches a region twice counts once
        // there.
        state.lastFetchByToken[i][*token] = state.now();
        return ObjectText()
            .add("password", state.regionPasswords[i])
            .add("port", static_cast<long long>(kRegions[i].port))
            .add("server", std::string(kRegions[i].server))
            .answer();
    }
    return errorResponse(404, "no such region");
}

Response activeClients(ServiceState& state, const Request& request) {
    const auto token = tokenOf(request);
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!token || !state.vpnTokenValid(*token)) {
        return state.refuseToken(request);
    }
    const TimePoint now = state.now();
    // Written as text, its members in the order a JSON object of them is written in: a
    // tree allocates as it is destroyed.
    std::array<std::pair<std::string_view, long long>, kRegions.size()> counts;
    for (std::size_t i = 0; i < kRegions.size(); ++i) {
        auto& fetches = state.lastFetchByToken[i];
        for (auto it = fetches.begin(); it != fetches.end();) {
            it = (now - it->second >= kActiveClientWindow) ? fetches.erase(it) : ++it;
        }
        counts[i] = {kRegions[i].name, static_cast<long long>(fetches.size())};
    }
    std::sort(counts.begin(), counts.end());
    ObjectText text;
    for (const auto& [name, count] : counts) {
        text.add(name, count);
    }
    return text.answer();
}

}  // namespace vantrel::emulator
