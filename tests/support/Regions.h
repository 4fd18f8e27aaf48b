// The five regions of the VPN service, in the order GetServerRegions reports
// them: the library's own list, under the name the tests use.
#ifndef VANTREL_TESTS_REGIONS_H
#define VANTREL_TESTS_REGIONS_H

#include <VantrelRestApiClient/VpnRestApiClient.h>

namespace vantrel {
namespace testing {

inline constexpr const auto& kRegionNames = ::VpnRestApiClient::kRegionNames;

}  // namespace testing
}  // namespace vantrel

#endif
