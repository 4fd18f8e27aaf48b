// The smallest whole program: one call, and the kind of its failure.
//
//   first-call        the service at $VANTREL_URL, else http://127.0.0.1:8080
// [program]
// WalletRestApiClient and VpnRestApiClient are global; what comes with them
// (the buffer capacities, vantrel::Failure) is in namespace vantrel.
#include <VantrelRestApiClient/WalletRestApiClient.h>

#include <cstdlib>
#include <exception>
#include <iostream>

int main() {
    const char* url = std::getenv("VANTREL_URL");
    // A base URL it cannot use makes the constructor throw. Built before the
    // try, the handle is still there in the catch to say what went wrong.
    WalletRestApiClient wallet(url ? url : "http://127.0.0.1:8080");
    try {
        char id[vantrel::kWalletIdCapacity + 1];
        char password[vantrel::kPasswordCapacity + 1];
        if (!wallet.CreateWallet(id, vantrel::kWalletIdCapacity, password,
                                 vantrel::kPasswordCapacity)) {
            std::cerr << "CreateWallet failed (" << vantrel::to_string(wallet.LastFailure())
                      << "): " << wallet.LastError() << '\n';
            return 1;
        }
        std::cout << "Created wallet " << id << '\n';
    } catch (const std::exception& error) {
        // JSON from the service that cannot be read.
        std::cerr << "CreateWallet failed (" << vantrel::to_string(wallet.LastFailure())
                  << "): " << error.what() << '\n';
        return 1;
    }
    return 0;
}
// [program]
