// The wallet operations, each one function from entry values to extraction.
// The handle's members forward to them; fuzzers and benchmarks call them on a
// state with a canned exchange.
#ifndef VANTREL_WALLET_WALLET_OPERATIONS_H
#define VANTREL_WALLET_WALLET_OPERATIONS_H

#include <VantrelRestApiClient/WalletRestApiClient.h>

#include <string>
#include <vector>

#include "core/ClientState.h"
#include "core/RequestDescription.h"

namespace vantrel {
namespace detail {

using History = std::vector<WalletRestApiClient::TransactionsHistory>;

bool createWallet(ClientState& state, char* walletIdBuffer, int walletIdCapacity,
                  char* passwordBuffer, int passwordCapacity);

bool loginToWallet(ClientState& state, const char* login, const char* password, char* tokenBuffer,
                   int tokenCapacity, char* idBuffer, int idCapacity);

bool getWalletStatus(ClientState& state, const std::string& token, double& balance,
                     double& earningBalance);

bool setNewPassword(ClientState& state, const char* token, const char* newPassword);

bool getTransactionsHistory(ClientState& state, const char* token, History& history);

// The history's reading of a 200 answer: from the body to the records, with
// the failure rules of the operation (lastError, exceptions, the records kept
// before a broken element). A faster reading that is certain to give the
// same records may answer first while state.fastPaths is set.
bool readHistory(ClientState& state, const RequestDescription& request, std::string body,
                 History& history);

}  // namespace detail
}  // namespace vantrel

#endif
