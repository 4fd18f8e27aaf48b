// The VPN operations, each one function from entry values to extraction. The
// handle's members forward to them; fuzzers and benchmarks call them on a
// state with a canned exchange.
#ifndef VANTREL_VPN_VPN_OPERATIONS_H
#define VANTREL_VPN_VPN_OPERATIONS_H

#include <string>
#include <utility>
#include <vector>

#include "core/ClientState.h"
#include "core/RequestDescription.h"

namespace vantrel {
namespace detail {

using RegionCounts = std::vector<std::pair<std::string, int>>;

bool getServerParameters(ClientState& state, TextArgument token, TextArgument region,
                         char* serverBuffer, int serverCapacity, int& port, char* passwordBuffer,
                         int passwordCapacity);

bool getServerRegions(ClientState& state, TextArgument token, RegionCounts& regions);

}  // namespace detail
}  // namespace vantrel

#endif
