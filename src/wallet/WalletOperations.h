// The wallet operations, each one function from entry values to extraction.
// The handle's members forward to them; fuzzers and benchmarks call them on a
// state with a canned exchange.
#ifndef VANTREL_WALLET_WALLET_OPERATIONS_H
#define VANTREL_WALLET_WALLET_OPERATIONS_H

#include <VantrelRestApiClient/Call.h>
#include <VantrelRestApiClient/Values.h>
#include <VantrelRestApiClient/WalletRestApiClient.h>

#include <memory>
#include <string>
#include <vector>

#include "core/AsyncRequest.h"
#include "core/ClientState.h"
#include "core/RequestDescription.h"

namespace vantrel {
namespace detail {

using History = std::vector<WalletRestApiClient::TransactionsHistory>;

bool createWallet(ClientState& state, char* walletIdBuffer, int walletIdCapacity,
                  char* passwordBuffer, int passwordCapacity);

bool loginToWallet(ClientState& state, TextArgument login, TextArgument password, char* tokenBuffer,
                   int tokenCapacity, char* idBuffer, int idCapacity);

bool getWalletStatus(ClientState& state, TextArgument token, double& balance,
                     double& earningBalance);

bool setNewPassword(ClientState& state, TextArgument token, TextArgument newPassword);

bool getTransactionsHistory(ClientState& state, TextArgument token, History& history);

// The asynchronous forms: the same requests, their values with decoded texts.
std::shared_ptr<CallStopper> createWalletAsync(ClientState& state, Deliver<NewWallet> deliver);
std::shared_ptr<CallStopper> loginToWalletAsync(ClientState& state, const std::string& login,
                                                const std::string& password,
                                                Deliver<Login> deliver);
std::shared_ptr<CallStopper> getWalletStatusAsync(ClientState& state, const std::string& token,
                                                  Deliver<WalletStatus> deliver);
std::shared_ptr<CallStopper> setNewPasswordAsync(ClientState& state, const std::string& token,
                                                 const std::string& newPassword,
                                                 Deliver<bool> deliver);
std::shared_ptr<CallStopper> getTransactionsHistoryAsync(ClientState& state,
                                                         const std::string& token,
                                                         Deliver<History> deliver);

// The JSON library's reading of the history's 200 answer, with the failure
// rules of the operation (lastError, the library's exceptions, the records
// kept before a broken element). The operation reads a body this way where
// the fast path (HistoryFastPath.h) declines it; the differential holds the
// fast path to this reading.
bool readHistoryDocument(ClientState& state, std::string body, History& history);

}  // namespace detail
}  // namespace vantrel

#endif
