#include <VantrelRestApiClient/VpnRestApiClient.h>

#include "core/ClientState.h"
#include "vpn/VpnOperations.h"

using namespace vantrel::detail;

VpnRestApiClient::VpnRestApiClient(const char* baseUrl) : state_(createState(baseUrl)) {}

VpnRestApiClient::VpnRestApiClient(const VpnRestApiClient& other)
    : state_(shareState(other.state_)) {}

VpnRestApiClient& VpnRestApiClient::operator=(const VpnRestApiClient& other) {
    assignState(state_, other.state_);
    return *this;
}

VpnRestApiClient::~VpnRestApiClient() { releaseState(state_); }

const char* VpnRestApiClient::LastError() const { return lastErrorOf(*state_); }

vantrel::Failure VpnRestApiClient::LastFailure() const { return lastFailureOf(*state_); }

int VpnRestApiClient::LastStatusCode() const { return lastStatusOf(*state_); }

void VpnRestApiClient::SetTimeout(std::chrono::milliseconds limit) {
    state_->transport->setTimeout(limit);
}

void VpnRestApiClient::SetConnectTimeout(std::chrono::milliseconds limit) {
    state_->transport->setConnectTimeout(limit);
}

void VpnRestApiClient::SetStallRule(long bytes, std::chrono::milliseconds period) {
    state_->transport->setStallRule(bytes, period);
}

bool VpnRestApiClient::GetServerParameters(const char* token, const char* region,
                                           char* serverBuffer, int serverCapacity, int& port,
                                           char* passwordBuffer, int passwordCapacity) {
    return getServerParameters(*state_, token, region, serverBuffer, serverCapacity, port,
                               passwordBuffer, passwordCapacity);
}

bool VpnRestApiClient::GetServerRegions(const char* token,
                                        std::vector<std::pair<std::string, int>>& regions) {
    return getServerRegions(*state_, token, regions);
}
