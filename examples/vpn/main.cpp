// Quick start of VpnRestApiClient: the credentials of one region and the
// active clients of every region.
//
//   vpn-quickstart TOKEN [REGION [BASE_URL]]      (kUsage below says more)
#include <VantrelRestApiClient/VpnRestApiClient.h>

#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

namespace {

const char kUsage[] =
    "usage: vpn-quickstart TOKEN [REGION [BASE_URL]]\n"
    "  TOKEN     a token that the wallet service's login issued\n"
    "  REGION    USA-EAST (default), SINGAPORE, FRANKFURT, LONDON or USA-WEST,\n"
    "            matched exactly by the service\n"
    "  BASE_URL  the VPN service; default: $VANTREL_URL, else the local\n"
    "            emulator at http://127.0.0.1:8080\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::cout << kUsage;
        return 0;
    }
    if (argc < 2 || argc > 4) {
        std::cerr << kUsage;
        return 2;
    }
    const char* token = argv[1];
    const char* region = argc > 2 ? argv[2] : "USA-EAST";
    const char* fromEnvironment = std::getenv("VANTREL_URL");
    const char* baseUrl = argc > 3          ? argv[3]
                          : fromEnvironment ? fromEnvironment
                                            : "http://127.0.0.1:8080";
    try {
        // [credentials]
        VpnRestApiClient vpn(baseUrl);

        // A buffer holds its capacity plus the terminating NUL; a longer text
        // is cut silently, so the capacities leave room (Buffers.h).
        using vantrel::kPasswordCapacity;
        using vantrel::kServerCapacity;
        char server[kServerCapacity + 1];
        char password[kPasswordCapacity + 1];
        int port = -1;
        if (!vpn.GetServerParameters(token, region, server, kServerCapacity, port, password,
                                     kPasswordCapacity)) {
            std::cerr << "GetServerParameters failed: " << vpn.LastError() << '\n';
            return 1;
        }
        std::cout << region << ": " << server << ':' << port << '\n';
        // [credentials]

        // [regions]
        std::vector<std::pair<std::string, int>> regions;
        if (!vpn.GetServerRegions(token, regions)) {
            std::cerr << "GetServerRegions failed: " << vpn.LastError() << '\n';
            return 1;
        }
        for (const auto& [name, activeClients] : regions) {
            std::cout << name << ": " << activeClients << " active\n";
        }
        // [regions]
    } catch (const std::exception& error) {
        // An unusable base URL, or JSON from the service that cannot be read.
        std::cerr << "error: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
