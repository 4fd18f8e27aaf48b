#include "vpn/VpnOperations.h"

namespace vantrel {
namespace detail {

namespace {
const char* const kRegionNames[] = {"USA-EAST", "SINGAPORE", "FRANKFURT", "LONDON", "USA-WEST"};
}

RequestDescription serverRegionsRequest(const char* token) {
    return {Method::Get,
            "/activeClients",
            {{"Authorization", CallerText::of("token", token)}},
            {},
            {},
            "Cannot get regions list. Status code: ",
            "Exception by getting regions list. Message: ",
            {}};
}

// Names come from the fixed table, never from the answer. Each count is read
// before its entry is appended, so a failure keeps the regions before it.
bool extractServerRegions(web::json::value& document, RegionCounts& regions) {
    for (const char* name : kRegionNames) {
        const int count = document[utility::conversions::to_string_t(name)].as_integer();
        regions.emplace_back(name, count);
    }
    return true;
}

}  // namespace detail
}  // namespace vantrel
