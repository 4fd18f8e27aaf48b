#include <VantrelRestApiClient/WalletRestApiClient.h>

#include "core/HandleLifecycle.h"
#include "core/Request.h"
#include "wallet/WalletOperations.h"

using namespace vantrel::detail;

VANTREL_DEFINE_HANDLE_LIFECYCLE(WalletRestApiClient)

bool WalletRestApiClient::CreateWallet(char* walletIdBuffer, int walletIdCapacity,
                                       char* passwordBuffer, int passwordCapacity) {
    const TextOutput walletId{walletIdBuffer, walletIdCapacity};
    const TextOutput password{passwordBuffer, passwordCapacity};
    return perform(*state_, createWalletRequest(walletId, password),
                   [&](web::json::value& document) {
                       return extractCreatedWallet(document, walletId, password);
                   });
}

bool WalletRestApiClient::LoginToWallet(const char* login, const char* password,
                                        char* tokenBuffer, int tokenCapacity, char* idBuffer,
                                        int idCapacity) {
    const TextOutput token{tokenBuffer, tokenCapacity};
    const TextOutput id{idBuffer, idCapacity};
    return perform(*state_, loginRequest(login, password, token, id),
                   [&](web::json::value& document) { return extractLogin(document, token, id); });
}

bool WalletRestApiClient::GetWalletStatus(const std::string& token, double& balance,
                                          double& earningBalance) {
    balance = 0.0;
    earningBalance = 0.0;
    return perform(*state_, walletStatusRequest(token), [&](web::json::value& document) {
        return extractWalletStatus(document, balance, earningBalance);
    });
}

bool WalletRestApiClient::SetNewPassword(const char* token, const char* newPassword) {
    return perform(*state_, setPasswordRequest(token, newPassword), extractSetPassword);
}

bool WalletRestApiClient::GetTransactionsHistory(const char* token,
                                                 std::vector<TransactionsHistory>& history) {
    history.clear();
    return getTransactionsHistory(*state_, token, history);
}
