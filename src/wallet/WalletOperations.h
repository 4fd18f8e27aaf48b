// The wallet operations as request descriptions and extractions, apart from
// the handle class so that response handling can be driven without a socket.
#ifndef VANTREL_WALLET_WALLET_OPERATIONS_H
#define VANTREL_WALLET_WALLET_OPERATIONS_H

#include <VantrelRestApiClient/WalletRestApiClient.h>

#include "core/ClientState.h"
#include "core/RequestDescription.h"

#include <cpprest/json.h>

#include <string>
#include <vector>

namespace vantrel {
namespace detail {

// A caller buffer with its capacity, as the wallet operations take them.
struct TextOutput {
    char* buffer;
    int capacity;
};

RequestDescription createWalletRequest(const TextOutput& walletId, const TextOutput& password);
bool extractCreatedWallet(web::json::value& document, const TextOutput& walletId,
                          const TextOutput& password);

RequestDescription loginRequest(const char* login, const char* password, const TextOutput& token,
                                const TextOutput& id);
bool extractLogin(web::json::value& document, const TextOutput& token, const TextOutput& id);

RequestDescription walletStatusRequest(const std::string& token);
bool extractWalletStatus(web::json::value& document, double& balance, double& earningBalance);

RequestDescription setPasswordRequest(const char* token, const char* newPassword);
bool extractSetPassword(web::json::value& document);

using History = std::vector<WalletRestApiClient::TransactionsHistory>;

RequestDescription historyRequest(const char* token);
bool extractHistory(web::json::value& document, History& history);
// The history's answer once its body has arrived: the fast path when it can
// vouch for the body, otherwise the JSON library's document and extractHistory.
bool answerHistory(ClientState& state, const RequestDescription& request, std::string body,
                   History& history);
bool getTransactionsHistory(ClientState& state, const char* token, History& history);

}  // namespace detail
}  // namespace vantrel

#endif
