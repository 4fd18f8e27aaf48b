/*
 * Joins the public wallet handle to the free functions that do the work: the methods pass on the
 * handle's state with their arguments and hold no logic of their own. The blocking operations
 * return a bool and leave the details in the state, where LastError(), LastFailure() and
 * LastStatusCode() find them, so these are to be read before the next call. The asynchronous
 * operations come in two forms, one returning a Call and one taking a callback, and both end in
 * the same function and deliver a Result.
 */
#include <VantrelRestApiClient/WalletRestApiClient.h>

#include "core/ClientState.h"
#include "core/Configure.h"
#include "wallet/WalletOperations.h"

using namespace vantrel::detail;

WalletRestApiClient::WalletRestApiClient(const char* baseUrl) : state_(createState(baseUrl)) {}

WalletRestApiClient::WalletRestApiClient(const std::string& baseUrl)
    : state_(createState(baseUrl)) {}

// A copy gets its state from the other handle through shareState(), where the constructors above
// create a new one from a URL.
WalletRestApiClient::WalletRestApiClient(const WalletRestApiClient& other)
    : state_(shareState(other.state_)) {}

WalletRestApiClient& WalletRestApiClient::operator=(const WalletRestApiClient& other) {
    // The state already held goes in together with the new one, so that assignState() can deal
    // with both. A handle assigned to itself arrives here as the same state twice.
    assignState(state_, other.state_);
    return *this;
}

// Nothing else happens here, so whatever must end with the handle has to be ended inside
// releaseState().
WalletRestApiClient::~WalletRestApiClient() { releaseState(state_); }

const char* WalletRestApiClient::LastError() const { return lastErrorOf(*state_); }

// Needed beside LastError() because a refused password change has a failure kind but no text:
// looking at the text alone would miss it.
vantrel::Failure WalletRestApiClient::LastFailure() const { return lastFailureOf(*state_); }

int WalletRestApiClient::LastStatusCode() const { return lastStatusOf(*state_); }

void WalletRestApiClient::SetTimeout(std::chrono::milliseconds limit) {
    setTimeout(*state_, limit);
}

void WalletRestApiClient::SetConnectTimeout(std::chrono::milliseconds limit) {
    setConnectTimeout(*state_, limit);
}

void WalletRestApiClient::SetStallRule(long bytes, std::chrono::milliseconds period) {
    setStallRule(*state_, bytes, period);
}

bool WalletRestApiClient::SetCaFile(const char* path) { return setCaFile(*state_, path); }

bool WalletRestApiClient::SetCaFile(const std::string& path) { return setCaFile(*state_, path); }

bool WalletRestApiClient::SetCaDirectory(const char* path) { return setCaDirectory(*state_, path); }

bool WalletRestApiClient::SetCaDirectory(const std::string& path) {
    return setCaDirectory(*state_, path);
}

bool WalletRestApiClient::SetClientCertificate(const char* certificateFile, const char* keyFile) {
    return setClientCertificate(*state_, certificateFile, keyFile);
}

bool WalletRestApiClient::SetClientCertificate(const std::string& certificateFile,
                                               const std::string& keyFile) {
    return setClientCertificate(*state_, certificateFile, keyFile);
}

bool WalletRestApiClient::SetProxy(const char* url) { return setProxy(*state_, url); }

bool WalletRestApiClient::SetProxy(const std::string& url) { return setProxy(*state_, url); }

bool WalletRestApiClient::SetUserAgent(const char* userAgent) {
    return setUserAgent(*state_, userAgent);
}

bool WalletRestApiClient::SetUserAgent(const std::string& userAgent) {
    return setUserAgent(*state_, userAgent);
}

void WalletRestApiClient::SetObserver(vantrel::Observer observer) {
    // The observer is taken by value and moved on, so a caller's function object is copied at most
    // once on its way here.
    state_->setObserver(std::move(observer));
}

bool WalletRestApiClient::SetRetryPolicy(const vantrel::RetryPolicy& policy) {
    return setRetryPolicy(*state_, policy);
}

// Each buffer is followed by its own capacity. Both pairs have the same types, so swapping them
// would still compile and put the id where the password belongs.
bool WalletRestApiClient::CreateWallet(char* walletIdBuffer, int walletIdCapacity,
                                       char* passwordBuffer, int passwordCapacity) {
    return createWallet(*state_, walletIdBuffer, walletIdCapacity, passwordBuffer,
                        passwordCapacity);
}

bool WalletRestApiClient::LoginToWallet(const char* login, const char* password, char* tokenBuffer,
                                        int tokenCapacity, char* idBuffer, int idCapacity) {
    return loginToWallet(*state_, login, password, tokenBuffer, tokenCapacity, idBuffer,
                         idCapacity);
}

// Both outputs are set to 0.0 before the request goes out, so a failed call does not leave
// balances of an earlier one. A zero balance is therefore no sign of success; the returned bool
// is.
bool WalletRestApiClient::GetWalletStatus(const std::string& token, double& balance,
                                          double& earningBalance) {
    return getWalletStatus(*state_, token, balance, earningBalance);
}

// False covers a failed exchange as well as the service's refusal; the refusal is the one marked
// Failure::Refused.
bool WalletRestApiClient::SetNewPassword(const char* token, const char* newPassword) {
    return setNewPassword(*state_, token, newPassword);
}

// The vector is emptied first, whatever the outcome. After a false it may still hold the records
// read before a broken element.
bool WalletRestApiClient::GetTransactionsHistory(const char* token,
                                                 std::vector<TransactionsHistory>& history) {
    return getTransactionsHistory(*state_, token, history);
}

// The other form of each text: the operations take either with its size.
bool WalletRestApiClient::LoginToWallet(const std::string& login, const std::string& password,
                                        char* tokenBuffer, int tokenCapacity, char* idBuffer,
                                        int idCapacity) {
    return loginToWallet(*state_, login, password, tokenBuffer, tokenCapacity, idBuffer,
                         idCapacity);
}

bool WalletRestApiClient::GetWalletStatus(const char* token, double& balance,
                                          double& earningBalance) {
    return getWalletStatus(*state_, token, balance, earningBalance);
}

bool WalletRestApiClient::SetNewPassword(const std::string& token, const std::string& newPassword) {
    return setNewPassword(*state_, token, newPassword);
}

bool WalletRestApiClient::GetTransactionsHistory(const std::string& token,
                                                 std::vector<TransactionsHistory>& history) {
    return getTransactionsHistory(*state_, token, history);
}

vantrel::Call<vantrel::NewWallet> WalletRestApiClient::CreateWalletAsync() {
    // The lambda captures by reference, so futureOf() has to run it before this method returns;
    // the same holds for the other forms returning a Call.
    return futureOf<vantrel::NewWallet>([&](Deliver<vantrel::NewWallet> deliver) {
        return createWalletAsync(*state_, std::move(deliver));
    });
}

void WalletRestApiClient::CreateWalletAsync(
    std::function<void(vantrel::Result<vantrel::NewWallet>)> done) {
    // The stopper that the operation returns is dropped here, so a caller of the callback form
    // gets nothing to cancel this one call with. The form returning a Call is the one to use for
    // that.
    createWalletAsync(*state_, guarded(std::move(done)));
}

vantrel::Call<vantrel::Login> WalletRestApiClient::LoginToWalletAsync(const std::string& login,
                                                                      const std::string& password) {
    // `login` and `password` are references to the caller's strings, which is a second reason why
    // the lambda may not be kept for later.
    return futureOf<vantrel::Login>([&](Deliver<vantrel::Login> deliver) {
        return loginToWalletAsync(*state_, login, password, std::move(deliver));
    });
}

void WalletRestApiClient::LoginToWalletAsync(
    const std::string& login, const std::string& password,
    std::function<void(vantrel::Result<vantrel::Login>)> done) {
    loginToWalletAsync(*state_, login, password, guarded(std::move(done)));
}

vantrel::Call<vantrel::WalletStatus> WalletRestApiClient::GetWalletStatusAsync(
    const std::string& token) {
    return futureOf<vantrel::WalletStatus>([&](Deliver<vantrel::WalletStatus> deliver) {
        return getWalletStatusAsync(*state_, token, std::move(deliver));
    });
}

void WalletRestApiClient::GetWalletStatusAsync(
    const std::string& token, std::function<void(vantrel::Result<vantrel::WalletStatus>)> done) {
    getWalletStatusAsync(*state_, token, guarded(std::move(done)));
}

vantrel::Call<bool> WalletRestApiClient::SetNewPasswordAsync(const std::string& token,
                                                             const std::string& newPassword) {
    return futureOf<bool>([&](Deliver<bool> deliver) {
        return setNewPasswordAsync(*state_, token, newPassword, std::move(deliver));
    });
}

void WalletRestApiClient::SetNewPasswordAsync(const std::string& token,
                                              const std::string& newPassword,
                                              std::function<void(vantrel::Result<bool>)> done) {
    // A refusal reaches `done` as Failure::Refused with status 200 and an empty text, not as a
    // successful false.
    setNewPasswordAsync(*state_, token, newPassword, guarded(std::move(done)));
}

vantrel::Call<std::vector<WalletRestApiClient::TransactionsHistory>>
WalletRestApiClient::GetTransactionsHistoryAsync(const std::string& token) {
    // History is another name for the vector in the return type, so both spell the same Call.
    return futureOf<History>([&](Deliver<History> deliver) {
        return getTransactionsHistoryAsync(*state_, token, std::move(deliver));
    });
}

void WalletRestApiClient::GetTransactionsHistoryAsync(
    const std::string& token, std::function<void(vantrel::Result<History>)> done) {
    // Unlike the blocking form, a broken element costs the whole history here: the records read so
    // far sit in a local of the reader and go with it.
    getTransactionsHistoryAsync(*state_, token, guarded(std::move(done)));
}
