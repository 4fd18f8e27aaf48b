// The VPN operations as request descriptions and extractions, apart from the
// handle class so that response handling can be driven without a socket.
#ifndef VANTREL_VPN_VPN_OPERATIONS_H
#define VANTREL_VPN_VPN_OPERATIONS_H

#include "core/RequestDescription.h"

#include <cpprest/json.h>

#include <string>
#include <utility>
#include <vector>

namespace vantrel {
namespace detail {

struct ServerParametersOutputs {
    char* serverBuffer;
    int serverCapacity;
    int& port;
    char* passwordBuffer;
    int passwordCapacity;
};

RequestDescription serverParametersRequest(const char* token, const char* region,
                                           const ServerParametersOutputs& outputs);
bool extractServerParameters(web::json::value& document, const ServerParametersOutputs& outputs);

using RegionCounts = std::vector<std::pair<std::string, int>>;

RequestDescription serverRegionsRequest(const char* token);
bool extractServerRegions(web::json::value& document, RegionCounts& regions);

}  // namespace detail
}  // namespace vantrel

#endif
