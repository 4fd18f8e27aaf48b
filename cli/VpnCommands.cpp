#include <VantrelRestApiClient/VpnRestApiClient.h>

#include <string>
#include <utility>
#include <vector>

#include "Actions.h"
#include "Output.h"
#include "Text.h"

namespace vantrel::cli {

namespace {

int failedOperation(const Invocation& call, const VpnRestApiClient& client) {
    const char* text = client.LastError();
    return reportFailure(call, *text != '\0' ? text : "the operation failed");
}

}  // namespace

int vpnCredentials(const Invocation& call) {
    VpnRestApiClient client = connect<VpnRestApiClient>(call);
    std::vector<char> server(kTextCapacity + 1, '\0');
    std::vector<char> password(kTextCapacity + 1, '\0');
    int port = -1;
    if (!client.GetServerParameters(call.token.c_str(), call.region.c_str(), server.data(),
                                    kTextCapacity, port, password.data(), kTextCapacity)) {
        return failedOperation(call, client);
    }
    if (!fitsCapacity(server.data()) || !fitsCapacity(password.data())) {
        return reportFailure(call, "the service sent a server or password longer than " +
                                       std::to_string(kTextCapacity) + " bytes");
    }
    // Both come back as the service serialised them; print what to use.
    const std::string host = decodeJsonEscapes(server.data());
    const std::string secret = decodeJsonEscapes(password.data());
    if (call.json) {
        call.console.out << JsonObject()
                                .string("region", call.region)
                                .string("server", host)
                                .integer("port", port)
                                .string("password", secret)
                                .str()
                         << '\n';
    } else {
        writeFields(call.console.out, {{"Region", call.region},
                                       {"Server", host},
                                       {"Port", std::to_string(port)},
                                       {"Password", secret}});
    }
    return kSuccess;
}

int vpnRegions(const Invocation& call) {
    VpnRestApiClient client = connect<VpnRestApiClient>(call);
    std::vector<std::pair<std::string, int>> regions;
    if (!client.GetServerRegions(call.token.c_str(), regions)) {
        return failedOperation(call, client);
    }
    if (call.json) {
        JsonObject counts;
        for (const auto& [name, active] : regions) {
            counts.integer(name, active);
        }
        call.console.out << JsonObject().raw("regions", counts.str()).str() << '\n';
        return kSuccess;
    }
    std::vector<std::vector<std::string>> rows;
    for (const auto& [name, active] : regions) {
        rows.push_back({name, std::to_string(active)});
    }
    writeTable(call.console.out, {"REGION", "ACTIVE CLIENTS"}, rows);
    return kSuccess;
}

}  // namespace vantrel::cli
