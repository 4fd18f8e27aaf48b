// The operations table: each operation's call (one source for the library,
// the raw cpprestsdk client and the libcurl client), the check of its outputs,
// and the outputs they write into.
#ifndef VANTREL_BENCH_OPERATIONS_H
#define VANTREL_BENCH_OPERATIONS_H

#include <VantrelRestApiClient/VpnRestApiClient.h>
#include <VantrelRestApiClient/WalletRestApiClient.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "RawClient.h"
#include "Workload.h"

namespace vantrel {
namespace bench {

using Record = WalletRestApiClient::TransactionsHistory;

// One thread's outputs, reused across iterations by every client alike.
struct Scratch {
    static constexpr int kCapacity = 255;
    char server[kCapacity + 1];
    char password[kCapacity + 1];
    char walletId[kCapacity + 1];
    char token[kCapacity + 1];
    char id[kCapacity + 1];
    int port = 0;
    double balance = 0.0;
    double earningBalance = 0.0;
    std::vector<std::pair<std::string, int>> regions;
    std::vector<Record> history;
    std::string body;
};

inline std::string expect(bool holds, const char* what) {
    return holds ? std::string() : std::string("unexpected output: ") + what;
}

struct ServerParameters {
    using Library = VpnRestApiClient;
    static constexpr const char* name = "GetServerParameters";
    template <typename Client>
    static bool call(Client& client, Scratch& s) {
        return client.GetServerParameters(kToken, kRegion, s.server, Scratch::kCapacity, s.port,
                                          s.password, Scratch::kCapacity);
    }
    static std::string check(const Scratch& s, std::size_t) {
        return expect(s.port == kPort && std::strcmp(s.server, "vpn-fra-3.example.net") == 0 &&
                          std::strcmp(s.password, "Zm9vYmFyLXNoYWRvd3NvY2tz") == 0,
                      "server parameters");
    }
};

struct ServerRegions {
    using Library = VpnRestApiClient;
    static constexpr const char* name = "GetServerRegions";
    template <typename Client>
    static bool call(Client& client, Scratch& s) {
        return client.GetServerRegions(kToken, s.regions);
    }
    static std::string check(const Scratch& s, std::size_t) {
        return expect(s.regions.size() == kRegionCount && s.regions[2].second == 1190, "regions");
    }
};

struct CreateWallet {
    using Library = WalletRestApiClient;
    static constexpr const char* name = "CreateWallet";
    template <typename Client>
    static bool call(Client& client, Scratch& s) {
        return client.CreateWallet(s.walletId, Scratch::kCapacity, s.password, Scratch::kCapacity);
    }
    static std::string check(const Scratch& s, std::size_t) {
        return expect(std::strcmp(s.walletId, "65a1f0c2e4b0a1b2c3d4e5f6") == 0 &&
                          std::strcmp(s.password, "q7Z!x2\\\\Lm9#pR4vT") == 0,
                      "created wallet");
    }
};

struct Login {
    using Library = WalletRestApiClient;
    static constexpr const char* name = "LoginToWallet";
    template <typename Client>
    static bool call(Client& client, Scratch& s) {
        return client.LoginToWallet(kLogin, kPassword, s.token, Scratch::kCapacity, s.id,
                                    Scratch::kCapacity);
    }
    static std::string check(const Scratch& s, std::size_t) {
        return expect(std::strcmp(s.id, "65a1f0c2e4b0a1b2c3d4e5f6") == 0, "login");
    }
};

struct WalletStatus {
    using Library = WalletRestApiClient;
    static constexpr const char* name = "GetWalletStatus";
    template <typename Client>
    static bool call(Client& client, Scratch& s) {
        static const std::string token = kToken;
        return client.GetWalletStatus(token, s.balance, s.earningBalance);
    }
    static std::string check(const Scratch& s, std::size_t) {
        return expect(s.balance == kBalance && s.earningBalance == kEarningBalance,
                      "wallet status");
    }
};

struct SetPassword {
    using Library = WalletRestApiClient;
    static constexpr const char* name = "SetNewPassword";
    template <typename Client>
    static bool call(Client& client, Scratch&) {
        return client.SetNewPassword(kToken, kNewPassword);
    }
    static std::string check(const Scratch&, std::size_t) { return {}; }
};

struct History {
    using Library = WalletRestApiClient;
    static constexpr const char* name = "GetTransactionsHistory";
    template <typename Client>
    static bool call(Client& client, Scratch& s) {
        return client.GetTransactionsHistory(kToken, s.history);
    }
    static std::string check(const Scratch& s, std::size_t elements) {
        return expect(s.history.size() == elements &&
                          (elements == 0 || s.history.back().amount == historyAmount(elements - 1)),
                      "history");
    }
};

// The history call with only the body read: the library side runs the whole
// call, the raw side reads the same body without parsing it.
struct HistoryRead {
    using Library = WalletRestApiClient;
    static constexpr const char* name = "GetTransactionsHistory";
    static bool call(WalletRestApiClient& client, Scratch& s) {
        return client.GetTransactionsHistory(kToken, s.history);
    }
    static bool call(RawClient& client, Scratch& s) {
        s.history.clear();
        return client.ReadHistoryBody(kToken, s.body);
    }
    static std::string check(const Scratch& s, std::size_t elements) {
        return expect(s.history.size() == elements || s.body.size() == historyBodySize(elements),
                      "history or its body");
    }
};

// A raw cpprestsdk client that makes every request on a client of its own, so
// on a connection of its own: what a request costs that must never be re-sent
// on a reused connection (CreateWallet).
class FreshRawClient {
public:
    explicit FreshRawClient(const char* baseUrl) : baseUrl_(baseUrl) {}
    template <typename... Args>
    bool CreateWallet(Args&&... args) {
        RawClient client(baseUrl_.c_str());
        const bool ok = client.CreateWallet(std::forward<Args>(args)...);
        lastError_ = client.LastError();
        return ok;
    }
    const char* LastError() const { return lastError_.c_str(); }

private:
    std::string baseUrl_;
    std::string lastError_;
};

// A history client's first call is a small one, so that opening its
// connection is not one more large call.
template <typename Op, typename Client>
bool openingCall(Client& client, Scratch& s) {
    if constexpr (std::is_same_v<Op, History> || std::is_same_v<Op, HistoryRead>) {
        return WalletStatus::call(client, s);
    } else {
        return Op::call(client, s);
    }
}

}  // namespace bench
}  // namespace vantrel

#endif
