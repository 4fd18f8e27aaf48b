#include <VantrelRestApiClient/VpnRestApiClient.h>

#include "core/Request.h"
#include "core/Text.h"
#include "vpn/VpnOperations.h"

namespace vantrel {
namespace detail {

bool getServerRegions(ClientState& state, TextArgument token, RegionCounts& regions) {
    regions.clear();

    RequestDescription request;
    request.wire.method = Method::Get;
    request.operation = "GetServerRegions";
    request.retry = Retry::Read;
    request.wire.path = "/activeClients";
    request.wire.headers = {{"Authorization", CallerText::of("token", token)}};
    request.phrases = {"Cannot get regions list. ", "Exception by getting regions list. "};

    // Names come from the fixed table, never from the answer. Each count is
    // read before its entry is appended, so a failure keeps the regions
    // before it.
    return perform(state, request, [&](web::json::value& document) {
        for (const char* name : VpnRestApiClient::kRegionNames) {
            const int count = integerValue(document[utility::conversions::to_string_t(name)]);
            regions.emplace_back(name, count);
        }
        return true;
    });
}

}  // namespace detail
}  // namespace vantrel
