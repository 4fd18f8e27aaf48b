// The VPN operations, each one function from entry values to extraction. The
// handle's members forward to them; fuzzers and benchmarks call them on a
// state with a canned exchange.
#ifndef VANTREL_VPN_VPN_OPERATIONS_H
#define VANTREL_VPN_VPN_OPERATIONS_H

#include <VantrelRestApiClient/Call.h>
#include <VantrelRestApiClient/Values.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/AsyncRequest.h"
#include "core/ClientState.h"
#include "core/RequestDescription.h"

namespace vantrel {
namespace detail {

using vantrel::RegionCounts;

bool getServerParameters(ClientState& state, TextArgument token, TextArgument region,
                         char* serverBuffer, int serverCapacity, int& port, char* passwordBuffer,
                         int passwordCapacity);

bool getServerRegions(ClientState& state, TextArgument token, RegionCounts& regions);

// The asynchronous forms: the same requests, their values with decoded texts.
std::shared_ptr<CallStopper> getServerParametersAsync(ClientState& state, const std::string& token,
                                                      const std::string& region,
                                                      Deliver<ServerParameters> deliver);
std::shared_ptr<CallStopper> getServerRegionsAsync(ClientState& state, const std::string& token,
                                                   Deliver<RegionCounts> deliver);

}  // namespace detail
}  // namespace vantrel

#endif
