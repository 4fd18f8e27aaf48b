// Quick start of WalletRestApiClient: creates a wallet, logs in to it, shows
// its balances and its history, and changes its password.
//
//   wallet-quickstart [BASE_URL]                  (kUsage below says more)
#include <VantrelRestApiClient/Version.h>
#include <VantrelRestApiClient/WalletRestApiClient.h>

#include <chrono>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

namespace {

const char kUsage[] =
    "usage: wallet-quickstart [BASE_URL]\n"
    "  BASE_URL  the wallet service; default: $VANTREL_URL, else the local\n"
    "            emulator at http://127.0.0.1:8080\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::cout << kUsage;
        return 0;
    }
    if (argc > 2) {
        std::cerr << kUsage;
        return 2;
    }
    const char* fromEnvironment = std::getenv("VANTREL_URL");
    const char* baseUrl = argc > 1          ? argv[1]
                          : fromEnvironment ? fromEnvironment
                                            : "http://127.0.0.1:8080";
    std::cout << "VantrelRestApiClient " << VANTREL_REST_API_CLIENT_VERSION_STRING << '\n';
    try {
        // [create]
        WalletRestApiClient wallet(baseUrl);

        // A buffer holds its capacity plus the terminating NUL; a longer text
        // is cut silently, so the capacities leave room (Buffers.h).
        using vantrel::kPasswordCapacity;
        using vantrel::kWalletIdCapacity;
        char walletId[kWalletIdCapacity + 1];
        char password[kPasswordCapacity + 1];
        if (!wallet.CreateWallet(walletId, kWalletIdCapacity, password, kPasswordCapacity)) {
            std::cerr << "CreateWallet failed: " << wallet.LastError() << '\n';
            return 1;
        }
        std::cout << "Created wallet " << walletId << '\n';
        // [create]

        // [login]
        char token[vantrel::kTokenCapacity + 1];
        char loggedInId[kWalletIdCapacity + 1];
        if (!wallet.LoginToWallet(walletId, password, token, vantrel::kTokenCapacity, loggedInId,
                                  kWalletIdCapacity)) {
            std::cerr << "LoginToWallet failed: " << wallet.LastError() << '\n';
            return 1;
        }
        // [login]

        // [status]
        double balance = 0.0;
        double earningBalance = 0.0;
        if (!wallet.GetWalletStatus(token, balance, earningBalance)) {
            std::cerr << "GetWalletStatus failed: " << wallet.LastError() << '\n';
            return 1;
        }
        std::cout << "Balance " << balance << ", earning balance " << earningBalance << '\n';
        // [status]

        // [failure]
        // A deadline for each whole exchange, connecting included.
        wallet.SetTimeout(std::chrono::seconds(5));
        if (!wallet.GetWalletStatus(token, balance, earningBalance)) {
            switch (wallet.LastFailure()) {
                case vantrel::Failure::Status:
                    if (wallet.LastStatusCode() == 401) {
                        std::cerr << "The token is no longer valid: log in again\n";
                    } else {
                        std::cerr << "The service answered " << wallet.LastStatusCode() << '\n';
                    }
                    break;
                case vantrel::Failure::Resolve:
                case vantrel::Failure::Connect:
                case vantrel::Failure::Timeout:
                    std::cerr << "The service cannot be reached: try again later\n";
                    break;
                default:
                    std::cerr << "GetWalletStatus failed: " << wallet.LastError() << '\n';
            }
            return 1;
        }
        // [failure]

        // [history]
        std::vector<WalletRestApiClient::TransactionsHistory> history;
        if (!wallet.GetTransactionsHistory(token, history)) {
            std::cerr << "GetTransactionsHistory failed: " << wallet.LastError() << '\n';
            return 1;
        }
        for (const WalletRestApiClient::TransactionsHistory& record : history) {
            std::cout << record.time << "  " << record.walletFrom << " -> " << record.walletTo
                      << "  " << record.amount << '\n';
        }
        // [history]

        // [password]
        if (!wallet.SetNewPassword(token, "a longer passphrase")) {
            // An empty LastError means that the service refused this password.
            const std::string why = wallet.LastError();
            std::cerr << "SetNewPassword failed: " << (why.empty() ? "refused" : why) << '\n';
            return 1;
        }
        std::cout << "Password changed\n";
        // [password]
    } catch (const std::exception& error) {
        // An unusable base URL, or JSON from the service that cannot be read.
        std::cerr << "error: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
