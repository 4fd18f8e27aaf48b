// The five regions of the VPN service, in the order GetServerRegions reports
// them.
#ifndef VANTREL_TESTS_REGIONS_H
#define VANTREL_TESTS_REGIONS_H

namespace vantrel {
namespace testing {

inline constexpr const char* kRegionNames[] = {"USA-EAST", "SINGAPORE", "FRANKFURT", "LONDON",
                                               "USA-WEST"};

}  // namespace testing
}  // namespace vantrel

#endif
