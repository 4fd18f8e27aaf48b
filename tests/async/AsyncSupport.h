// The seven operations in their two asynchronous forms, each run one way
// and reduced to one comparable record: its kind, status, text and value.
#ifndef VANTREL_TESTS_ASYNC_SUPPORT_H
#define VANTREL_TESTS_ASYNC_SUPPORT_H

#include <VantrelRestApiClient/VpnRestApiClient.h>
#include <VantrelRestApiClient/WalletRestApiClient.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace vantrel {
namespace testing {

// How an asynchronous call ended, with its value written out.
struct Ended {
    bool ok = false;
    Failure failure = Failure::None;
    int status = 0;
    std::string error;
    std::string value;  // the outputs, space-separated
};

inline std::string show(const NewWallet& v) { return v.walletId + " " + v.password; }
inline std::string show(const Login& v) { return v.token + " " + v.walletId; }
inline std::string show(const WalletStatus& v) {
    std::ostringstream out;
    out << v.balance << " " << v.earningBalance;
    return out.str();
}
inline std::string show(bool v) { return v ? "true" : "false"; }
inline std::string show(const ServerParameters& v) {
    return v.server + " " + std::to_string(v.port) + " " + v.password;
}
inline std::string show(const RegionCounts& v) {
    std::string out;
    for (const auto& region : v) out += region.first + "=" + std::to_string(region.second) + " ";
    return out;
}
inline std::string show(const std::vector<WalletRestApiClient::TransactionsHistory>& v) {
    std::ostringstream out;
    for (const auto& r : v) {
        out << r.id << " " << r.walletFrom << " " << r.walletTo << " " << r.amount << " "
            << r.isExternal << " " << r.time << " " << r.createdAt << " " << r.updatedAt << ";";
    }
    return out.str();
}

template <typename T>
Ended endedOf(const Result<T>& result) {
    Ended ended;
    ended.ok = result.ok();
    ended.failure = result.failure();
    ended.status = result.status();
    ended.error = result.error();
    if (result.ok()) ended.value = show(result.value());
    return ended;
}

enum class Form { Future, Callback };

inline const char* nameOf(Form form) { return form == Form::Future ? "future" : "callback"; }

// A callback form's result, waited for by the test.
template <typename T>
struct Awaited {
    std::shared_ptr<std::promise<Ended>> promise = std::make_shared<std::promise<Ended>>();
    std::function<void(Result<T>)> callback() {
        auto kept = promise;
        return [kept](Result<T> result) { kept->set_value(endedOf(result)); };
    }
    Ended get() { return promise->get_future().get(); }
};

// Runs `call` in `form`: the future form's get(), or the callback form's
// result once its callback ran.
template <typename T, typename Future, typename WithCallback>
Ended run(Form form, Future future, WithCallback withCallback) {
    if (form == Form::Future) return endedOf(future().get());
    Awaited<T> awaited;
    withCallback(awaited.callback());
    return awaited.get();
}

// One operation, run on the two handles with one token.
struct AsyncOperation {
    const char* name;
    const char* path;
    const char* failurePhrase;    // "Cannot get server credentials. "
    const char* exceptionPhrase;  // "Exception by getting server credentials. "
    bool takesToken;
    std::function<Ended(VpnRestApiClient&, WalletRestApiClient&, Form, const std::string& token)>
        run;
};

inline const std::vector<AsyncOperation>& asyncOperations() {
    using History = std::vector<WalletRestApiClient::TransactionsHistory>;
    static const std::vector<AsyncOperation> operations = {
        {"CreateWallet", "/createWallet", "Cannot create wallet. ",
         "Exception by creating wallet. ", false,
         [](VpnRestApiClient&, WalletRestApiClient& wallet, Form form, const std::string&) {
             return run<NewWallet>(
                 form, [&] { return wallet.CreateWalletAsync(); },
                 [&](auto done) { wallet.CreateWalletAsync(done); });
         }},
        {"LoginToWallet", "/login", "Cannot login to the wallet. ",
         "Exception by login into wallet. ", true,
         [](VpnRestApiClient&, WalletRestApiClient& wallet, Form form, const std::string& token) {
             return run<Login>(
                 form, [&] { return wallet.LoginToWalletAsync(token, "secret"); },
                 [&](auto done) { wallet.LoginToWalletAsync(token, "secret", done); });
         }},
        {"GetWalletStatus", "/wallet", "Cannot get the wallet status. ",
         "Exception by getting the wallet status. ", true,
         [](VpnRestApiClient&, WalletRestApiClient& wallet, Form form, const std::string& token) {
             return run<WalletStatus>(
                 form, [&] { return wallet.GetWalletStatusAsync(token); },
                 [&](auto done) { wallet.GetWalletStatusAsync(token, done); });
         }},
        {"SetNewPassword", "/setUserPassword", "Cannot change password for the wallet. ",
         "Exception by changing password for the wallet. ", true,
         [](VpnRestApiClient&, WalletRestApiClient& wallet, Form form, const std::string& token) {
             return run<bool>(
                 form, [&] { return wallet.SetNewPasswordAsync(token, "new-password-1"); },
                 [&](auto done) { wallet.SetNewPasswordAsync(token, "new-password-1", done); });
         }},
        {"GetTransactionsHistory", "/transaction",
         "Cannot get transactions history for the wallet. ",
         "Exception by getting transactions history for the wallet. ", true,
         [](VpnRestApiClient&, WalletRestApiClient& wallet, Form form, const std::string& token) {
             return run<History>(
                 form, [&] { return wallet.GetTransactionsHistoryAsync(token); },
                 [&](auto done) { wallet.GetTransactionsHistoryAsync(token, done); });
         }},
        {"GetServerParameters", "/get_shadowsocks", "Cannot get server credentials. ",
         "Exception by getting server credentials. ", true,
         [](VpnRestApiClient& vpn, WalletRestApiClient&, Form form, const std::string& token) {
             return run<ServerParameters>(
                 form, [&] { return vpn.GetServerParametersAsync(token, "LONDON"); },
                 [&](auto done) { vpn.GetServerParametersAsync(token, "LONDON", done); });
         }},
        {"GetServerRegions", "/activeClients", "Cannot get regions list. ",
         "Exception by getting regions list. ", true,
         [](VpnRestApiClient& vpn, WalletRestApiClient&, Form form, const std::string& token) {
             return run<RegionCounts>(
                 form, [&] { return vpn.GetServerRegionsAsync(token); },
                 [&](auto done) { vpn.GetServerRegionsAsync(token, done); });
         }},
    };
    return operations;
}

// Waits until `condition` holds, for at most 30 s; false when it never did.
template <typename Condition>
bool eventually(Condition condition) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

inline bool startsWith(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
}

}  // namespace testing
}  // namespace vantrel

#endif
