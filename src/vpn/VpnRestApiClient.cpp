#include <VantrelRestApiClient/VpnRestApiClient.h>

#include "core/HandleLifecycle.h"
#include "core/Request.h"
#include "vpn/VpnOperations.h"

using namespace vantrel::detail;

VANTREL_DEFINE_HANDLE_LIFECYCLE(VpnRestApiClient)

bool VpnRestApiClient::GetServerParameters(const char* token, const char* region,
                                           char* serverBuffer, int serverCapacity, int& port,
                                           char* passwordBuffer, int passwordCapacity) {
    port = -1;
    const ServerParametersOutputs outputs{serverBuffer, serverCapacity, port, passwordBuffer,
                                          passwordCapacity};
    return perform(*state_, serverParametersRequest(token, region, outputs),
                   [&](web::json::value& document) {
                       return extractServerParameters(document, outputs);
                   });
}

bool VpnRestApiClient::GetServerRegions(const char* token,
                                        std::vector<std::pair<std::string, int>>& regions) {
    regions.clear();
    return perform(*state_, serverRegionsRequest(token), [&](web::json::value& document) {
        return extractServerRegions(document, regions);
    });
}
