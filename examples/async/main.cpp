// Quick start of the asynchronous forms: every region's credentials at once
// (futures), a call given a time limit and cancelled past it, and a wallet
// created and logged in to with callbacks, one starting the next.
//
//   async-quickstart TOKEN [BASE_URL]      (kUsage below says more)
#include <VantrelRestApiClient/VpnRestApiClient.h>
#include <VantrelRestApiClient/WalletRestApiClient.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <iostream>
#include <string>
#include <vector>

namespace {

const char kUsage[] =
    "usage: async-quickstart TOKEN [BASE_URL]\n"
    "  TOKEN     a token that the VPN service takes\n"
    "  BASE_URL  both services; default: $VANTREL_URL, else the local\n"
    "            emulator at http://127.0.0.1:8080\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::cout << kUsage;
        return 0;
    }
    if (argc < 2 || argc > 3) {
        std::cerr << kUsage;
        return 2;
    }
    const std::string token = argv[1];
    const char* fromEnvironment = std::getenv("VANTREL_URL");
    const char* baseUrl = argc > 2          ? argv[2]
                          : fromEnvironment ? fromEnvironment
                                            : "http://127.0.0.1:8080";
    // A base URL the handle cannot use throws here; the calls never throw.
    VpnRestApiClient vpn(baseUrl);
    WalletRestApiClient wallet(baseUrl);

    // [futures]
    // All five requests go out at once; the answers come in about the time
    // of one.
    std::vector<vantrel::Call<vantrel::ServerParameters>> calls;
    for (const char* region : VpnRestApiClient::kRegionNames) {
        calls.push_back(vpn.GetServerParametersAsync(token, region));
    }
    for (std::size_t i = 0; i < calls.size(); ++i) {
        const vantrel::Result<vantrel::ServerParameters> result = calls[i].get();
        if (!result.ok()) {
            std::cerr << VpnRestApiClient::kRegionNames[i] << " failed ("
                      << vantrel::to_string(result.failure()) << "): " << result.error() << '\n';
            return 1;
        }
        std::cout << VpnRestApiClient::kRegionNames[i] << ": " << result.value().server << ':'
                  << result.value().port << '\n';
    }
    // [futures]

    // [cancel]
    // A call that has not ended in two seconds is given up: cancel() ends it
    // at once, with Failure::Cancelled, and closes its connection.
    vantrel::Call<vantrel::RegionCounts> regions = vpn.GetServerRegionsAsync(token);
    if (!regions.wait_for(std::chrono::seconds(2))) {
        regions.cancel();
    }
    const vantrel::Result<vantrel::RegionCounts> counted = regions.get();
    if (counted.failure() == vantrel::Failure::Cancelled) {
        std::cout << "The regions took too long\n";
    } else if (counted.ok()) {
        for (const auto& [name, active] : counted.value()) {
            std::cout << name << ": " << active << " active\n";
        }
    } else {
        std::cerr << "GetServerRegions failed: " << counted.error() << '\n';
        return 1;
    }
    // [cancel]

    // [callbacks]
    // Callbacks run on the library's event thread: they must not block, and
    // may start the next call. The copy of the handle that the first one
    // holds keeps the handle alive until it has run.
    std::promise<std::string> loggedIn;
    wallet.CreateWalletAsync(
        [wallet, &loggedIn](vantrel::Result<vantrel::NewWallet> created) mutable {
            if (!created.ok()) {
                loggedIn.set_value("CreateWallet failed: " + created.error());
                return;
            }
            std::cout << "Created wallet " << created.value().walletId << '\n';
            wallet.LoginToWalletAsync(
                created.value().walletId, created.value().password,
                [&loggedIn](vantrel::Result<vantrel::Login> login) {
                    loggedIn.set_value(login.ok() ? "Logged in" : "Login failed: " + login.error());
                });
        });
    const std::string outcome = loggedIn.get_future().get();
    std::cout << outcome << '\n';
    // [callbacks]
    return outcome == "Logged in" ? 0 : 1;
}
