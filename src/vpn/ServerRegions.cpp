#include <VantrelRestApiClient/VpnRestApiClient.h>

#include "core/AsyncRequest.h"
#include "core/Request.h"
#include "core/Text.h"
#include "vpn/VpnOperations.h"

namespace vantrel {
namespace detail {

namespace {

RequestDescription serverRegionsRequest(TextArgument token) {
    RequestDescription request;
    request.wire.method = Method::Get;
    request.operation = "GetServerRegions";
    request.retry = Retry::Read;
    request.wire.path = "/activeClients";
    request.wire.headers = {{"Authorization", CallerText::of("token", token)}};
    request.phrases = {"Cannot get regions list. ", "Exception by getting regions list. "};
    return request;
}

// Names come from the fixed table, never from the answer. Each count is
// read before its entry is appended, so a failure keeps the regions before
// it; `read` reads one region's count.
template <typename Read>
void readRegions(web::json::value& document, RegionCounts& regions, Read&& read) {
    for (const char* name : VpnRestApiClient::kRegionNames) {
        const int count = read(name, document[utility::conversions::to_string_t(name)]);
        regions.emplace_back(name, count);
    }
}

}  // namespace

bool getServerRegions(ClientState& state, TextArgument token, RegionCounts& regions) {
    regions.clear();
    return perform(state, serverRegionsRequest(token), [&](web::json::value& document) {
        readRegions(document, regions, [](const char* name, web::json::value& count) {
            return member(name, [&] { return integerValue(count); });
        });
        return true;
    });
}

std::shared_ptr<CallStopper> getServerRegionsAsync(ClientState& state, const std::string& token,
                                                   Deliver<RegionCounts> deliver) {
    auto owned = std::make_shared<OwnedRequest>();
    owned->description = serverRegionsRequest(owned->keep(token));
    return performAsyncReading<RegionCounts>(
        state, owned,
        [](web::json::value& document) {
            RegionCounts regions;
            readRegions(document, regions, [](const char* name, web::json::value& count) {
                return member(name, [&] { return integerValue(count); });
            });
            return regions;
        },
        std::move(deliver));
}

}  // namespace detail
}  // namespace vantrel
