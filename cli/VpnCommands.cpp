/*
 * Fetches VPN server credentials and region counts from the service and prints them, as one line
 * of JSON when call.json is set and as readable text otherwise. vpnCredentials() serves one region
 * through caller-owned buffers, or hands over to allRegionCredentials(), which starts a request
 * per region and then collects the answers. vpnRegions() lists the regions with their active
 * clients. Each returns the command's status.
 */
#include <VantrelRestApiClient/VpnRestApiClient.h>

#include <string>
#include <utility>
#include <vector>

#include "Commands.h"
#include "Output.h"
#include "Text.h"

namespace vantrel::cli {

namespace {

// Every region's credentials, asked for at once through the asynchronous
// form: the time of the slowest answer, not the sum of them. The answers
// are printed in the regions' order; each failure is reported, and any
// makes the status 1.
int allRegionCredentials(const Invocation& call) {
    VpnRestApiClient client = connect<VpnRestApiClient>(call);
    std::vector<vantrel::Call<vantrel::ServerParameters>> calls;
    // All requests are started before the first get() below; waiting inside this loop would run
    // them one after another. calls[i] belongs to kRegionNames[i], which the next loop relies on.
    for (const char* region : VpnRestApiClient::kRegionNames) {
        calls.push_back(client.GetServerParametersAsync(call.token, region));
    }
    std::vector<std::vector<std::string>> rows;
    nlohmann::ordered_json found = nlohmann::ordered_json::array();
    int status = kSuccess;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const char* region = VpnRestApiClient::kRegionNames[i];
        const vantrel::Result<vantrel::ServerParameters> result = calls[i].get();
        if (!result.ok()) {
            // A later success does not reset the status, so an earlier failure still shows in it.
            // The failed region is left out of both the table and the JSON.
            status = reportOperationFailure(
                call, (std::string(region) + ": " + result.error()).c_str(), result.failure());
            continue;
        }
        const vantrel::ServerParameters& parameters = result.value();
        rows.push_back(
            {region, parameters.server, std::to_string(parameters.port), parameters.password});
        // A braced list of pairs that start with a string becomes a JSON object, so the array
        // gains one object per region.
        found.push_back({{"region", region},
                         {"server", parameters.server},
                         {"port", parameters.port},
                         {"password", parameters.password}});
    }
    // When all regions fail, JSON output still has its line, with an empty "regions" array, while
    // the table is left out altogether.
    if (call.json) {
        call.console.out << jsonLine({{"regions", std::move(found)}}) << '\n';
    } else if (!rows.empty()) {
        writeTable(call.console.out, {"REGION", "SERVER", "PORT", "PASSWORD"}, rows);
    }
    return status;
}

}  // namespace

int vpnCredentials(const Invocation& call) {
    // With allRegions set, call.region is not looked at.
    if (call.allRegions) return allRegionCredentials(call);
    // Checked before connecting, so a missing region costs no request.
    if (call.region.empty()) throw UsageError("give a REGION, or --all-regions");
    VpnRestApiClient client = connect<VpnRestApiClient>(call);
    // The extra zero byte is not part of the capacity passed on, so a text that fills all
    // kBufferCapacity bytes still ends in '\0'.
    std::vector<char> server(kBufferCapacity + 1, '\0');
    std::vector<char> password(kBufferCapacity + 1, '\0');
    int port = -1;
    if (!client.GetServerParameters(call.token.c_str(), call.region.c_str(), server.data(),
                                    kBufferCapacity, port, password.data(), kBufferCapacity)) {
        return failedOperation(call, client);
    }
    // Tested on the raw texts, before decoding can change their length.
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
        // Starting from an object rather than null makes an empty list print as {}. Regions keep
        // the order they came in; a repeated name would overwrite its count here but get a second
        // row in the table.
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
