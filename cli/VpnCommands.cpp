#include <VantrelRestApiClient/VpnRestApiClient.h>

#include <string>
#include <utility>
#include <vector>

#include "Commands.h"
#include "Output.h"
#include "Text.h"

namespace vantrel::cli {

int vpnCredentials(const Invocation& call) {
    VpnRestApiClient client = connect<VpnRestApiClient>(call);
    std::vector<char> server(kBufferCapacity + 1, '\0');
    std::vector<char> password(kBufferCapacity + 1, '\0');
    int port = -1;
    if (!client.GetServerParameters(call.token.c_str(), call.region.c_str(), server.data(),
                                    kBufferCapacity, port, password.data(), kBufferCapacity)) {
        return failedOperation(call, client);
    }
    if (!fitsCapacity(server.data()) || !fitsCapacity(password.data())) {
        return reportTooLong(call, "server or password");
    }
    // Both come back as the service serialised them; print what to use.
    const std::string host = vantrel::decodedText(server.data());
    const std::string secret = vantrel::decodedText(password.data());
    if (call.json) {
        call.console.out << jsonLine({{"region", call.region},
                                      {"server", host},
                                      {"port", port},
                                      {"password", secret}})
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
        nlohmann::ordered_json counts = nlohmann::ordered_json::object();
        for (const auto& [name, active] : regions) {
            counts[name] = active;
        }
        call.console.out << jsonLine({{"regions", std::move(counts)}}) << '\n';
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
