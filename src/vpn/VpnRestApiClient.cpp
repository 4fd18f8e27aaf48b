#include <VantrelRestApiClient/VpnRestApiClient.h>

#include "core/ClientState.h"
#include "core/Configure.h"
#include "vpn/VpnOperations.h"

using namespace vantrel::detail;

// The members and the functions they call differ in the case of the first letter, as in SetTimeout
// and setTimeout. That difference matters: inside a member, a class member of the same name would
// hide the namespace function.
VpnRestApiClient::VpnRestApiClient(const char* baseUrl) : state_(createState(baseUrl)) {}

VpnRestApiClient::VpnRestApiClient(const std::string& baseUrl) : state_(createState(baseUrl)) {}

// A copy goes through shareState instead of createState, so it needs no base URL of its own.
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

void VpnRestApiClient::SetTimeout(std::chrono::milliseconds limit) { setTimeout(*state_, limit); }

void VpnRestApiClient::SetConnectTimeout(std::chrono::milliseconds limit) {
    setConnectTimeout(*state_, limit);
}

void VpnRestApiClient::SetStallRule(long bytes, std::chrono::milliseconds period) {
    setStallRule(*state_, bytes, period);
}

bool VpnRestApiClient::SetCaFile(const char* path) { return setCaFile(*state_, path); }

bool VpnRestApiClient::SetCaFile(const std::string& path) { return setCaFile(*state_, path); }

bool VpnRestApiClient::SetCaDirectory(const char* path) { return setCaDirectory(*state_, path); }

bool VpnRestApiClient::SetCaDirectory(const std::string& path) {
    return setCaDirectory(*state_, path);
}

bool VpnRestApiClient::SetClientCertificate(const char* certificateFile, const char* keyFile) {
    return setClientCertificate(*state_, certificateFile, keyFile);
}

bool VpnRestApiClient::SetClientCertificate(const std::string& certificateFile,
                                            const std::string& keyFile) {
    return setClientCertificate(*state_, certificateFile, keyFile);
}

bool VpnRestApiClient::SetProxy(const char* url) { return setProxy(*state_, url); }

bool VpnRestApiClient::SetProxy(const std::string& url) { return setProxy(*state_, url); }

bool VpnRestApiClient::SetUserAgent(const char* userAgent) {
    return setUserAgent(*state_, userAgent);
}

bool VpnRestApiClient::SetUserAgent(const std::string& userAgent) {
    return setUserAgent(*state_, userAgent);
}

// The observer arrives by value and is moved on, so a caller who passes an lvalue keeps its own
// object.
void VpnRestApiClient::SetObserver(vantrel::Observer observer) {
    state_->setObserver(std::move(observer));
}

bool VpnRestApiClient::SetRetryPolicy(const vantrel::RetryPolicy& policy) {
    return setRetryPolicy(*state_, policy);
}

bool VpnRestApiClient::GetServerParameters(const char* token, const char* region,
                                           char* serverBuffer, int serverCapacity, int& port,
                                           char* passwordBuffer, int passwordCapacity) {
    return getServerParameters(*state_, token, region, serverBuffer, serverCapacity, port,
                               passwordBuffer, passwordCapacity);
}

// The list is cleared before the request, so entries from an earlier call never mix with new ones;
// after a failure it may hold the regions read so far.
bool VpnRestApiClient::GetServerRegions(const char* token,
                                        std::vector<std::pair<std::string, int>>& regions) {
    return getServerRegions(*state_, token, regions);
}

// The std::string forms: the operations take either form's text with its size.
bool VpnRestApiClient::GetServerParameters(const std::string& token, const std::string& region,
                                           char* serverBuffer, int serverCapacity, int& port,
                                           char* passwordBuffer, int passwordCapacity) {
    return getServerParameters(*state_, token, region, serverBuffer, serverCapacity, port,
                               passwordBuffer, passwordCapacity);
}

bool VpnRestApiClient::GetServerRegions(const std::string& token,
                                        std::vector<std::pair<std::string, int>>& regions) {
    return getServerRegions(*state_, token, regions);
}

vantrel::Call<vantrel::ServerParameters> VpnRestApiClient::GetServerParametersAsync(
    const std::string& token, const std::string& region) {
    return futureOf<vantrel::ServerParameters>([&](Deliver<vantrel::ServerParameters> deliver) {
        return getServerParametersAsync(*state_, token, region, std::move(deliver));
    });
}

void VpnRestApiClient::GetServerParametersAsync(
    const std::string& token, const std::string& region,
    std::function<void(vantrel::Result<vantrel::ServerParameters>)> done) {
    getServerParametersAsync(*state_, token, region, guarded(std::move(done)));
}

vantrel::Call<vantrel::RegionCounts> VpnRestApiClient::GetServerRegionsAsync(
    const std::string& token) {
    return futureOf<vantrel::RegionCounts>([&](Deliver<vantrel::RegionCounts> deliver) {
        return getServerRegionsAsync(*state_, token, std::move(deliver));
    });
}

void VpnRestApiClient::GetServerRegionsAsync(
    const std::string& token, std::function<void(vantrel::Result<vantrel::RegionCounts>)> done) {
    getServerRegionsAsync(*state_, token, guarded(std::move(done)));
}
