// Every operation of both handle classes, as a row of a table: what it sends
// and how it reports failures. Tests of behaviour that all operations share
// (the status test, the transport, argument checks) run over this table.
#ifndef VANTREL_TESTS_OPERATIONS_H
#define VANTREL_TESTS_OPERATIONS_H

#include <VantrelRestApiClient/VpnRestApiClient.h>
#include <VantrelRestApiClient/WalletRestApiClient.h>

#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace vantrel {
namespace testing {

struct Outcome {
    bool result;
    std::string lastError;
    // Every output still holds what it held at entry: buffers as the caller
    // left them, the port -1, vectors empty, balances 0.0.
    bool outputsAtEntry = false;
    Failure failure = Failure::None;  // LastFailure() afterwards
    int status = 0;                   // LastStatusCode() afterwards
};

// One handle of each class on one base URL, so that calls of an operation
// can share a handle's kept-alive connections.
struct Handles {
    explicit Handles(const std::string& baseUrl) : vpn(baseUrl.c_str()), wallet(baseUrl.c_str()) {}
    VpnRestApiClient vpn;
    WalletRestApiClient wallet;
};

// The caller buffers that an operation is given: two marked 32-byte buffers
// with capacity 31, unless a test swaps one for a null pointer or another
// capacity. Operations without buffers leave them alone.
struct Buffers {
    Buffers() { std::memset(bytes, '#', sizeof bytes); }
    char bytes[2][32];
    char* data[2] = {bytes[0], bytes[1]};
    int capacity[2] = {31, 31};

    bool untouched() const {
        for (const auto& buffer : bytes) {
            for (char c : buffer) {
                if (c != '#') return false;
            }
        }
        return true;
    }
};

struct Operation {
    const char* name;
    const char* method;
    const char* path;
    bool sendsContentType;
    bool sendsAuthorization;
    const char* body;  // exact bytes expected on the wire; "" for none
    const char* statusPrefix;
    const char* exceptionPrefix;
    bool checksKeys;          // a non-object document fails its presence or shape check
    const char* validAnswer;  // a 200 body it accepts
    // Every key that the answer must hold (each missing alone fails the
    // presence check), and the names of its caller buffers, as LastError
    // gives them, in the order of Buffers.
    std::vector<std::string> requiredKeys;
    std::vector<std::string> buffers;
    // Runs the operation on the given handles with the given token and buffers.
    std::function<Outcome(Handles& handles, const std::string& token, Buffers& buffers)> callWith;

    Outcome call(Handles& handles, const std::string& token) const {
        Buffers buffers;
        return callWith(handles, token, buffers);
    }
    // Runs the operation on fresh handles.
    Outcome run(const std::string& baseUrl, const std::string& token) const {
        Handles handles(baseUrl);
        return call(handles, token);
    }
};

// Test names and failure messages show an operation by its name.
inline void PrintTo(const Operation& operation, std::ostream* out) { *out << operation.name; }

inline const char* const kToken = "token-123";

inline const std::vector<Operation>& allOperations() {
    static const std::vector<Operation> operations = {
        {"GetServerParameters",
         "POST",
         "/get_shadowsocks",
         true,
         true,
         R"({"region":"USA-EAST"})",
         "Cannot get server credentials. Status code: ",
         "Exception by getting server credentials. Message: ",
         true,
         R"({"server":"s","port":1,"password":"p"})",
         {"server", "port", "password"},
         {"server buffer", "password buffer"},
         [](Handles& handles, const std::string& token, Buffers& b) {
             VpnRestApiClient& client = handles.vpn;
             int port = 0;
             const bool result =
                 client.GetServerParameters(token.c_str(), "USA-EAST", b.data[0], b.capacity[0],
                                            port, b.data[1], b.capacity[1]);
             return Outcome{result, client.LastError(), port == -1 && b.untouched(),
                            client.LastFailure(), client.LastStatusCode()};
         }},
        {"GetServerRegions",
         "GET",
         "/activeClients",
         false,
         true,
         "",
         "Cannot get regions list. Status code: ",
         "Exception by getting regions list. Message: ",
         false,
         R"({"USA-EAST":1,"SINGAPORE":2,"FRANKFURT":3,"LONDON":4,"USA-WEST":5})",
         {},
         {},
         [](Handles& handles, const std::string& token, Buffers&) {
             VpnRestApiClient& client = handles.vpn;
             std::vector<std::pair<std::string, int>> regions{{"stale", 1}};
             const bool result = client.GetServerRegions(token.c_str(), regions);
             return Outcome{result, client.LastError(), regions.empty(), client.LastFailure(),
                            client.LastStatusCode()};
         }},
        {"CreateWallet",
         "POST",
         "/createWallet",
         false,
         false,
         "",
         "Cannot create wallet. Status code: ",
         "Exception by creating wallet. Message: ",
         true,
         R"({"walletId":"w","autogeneratedPassword":"p"})",
         {"walletId", "autogeneratedPassword"},
         {"wallet id buffer", "password buffer"},
         [](Handles& handles, const std::string&, Buffers& b) {
             WalletRestApiClient& client = handles.wallet;
             const bool result =
                 client.CreateWallet(b.data[0], b.capacity[0], b.data[1], b.capacity[1]);
             return Outcome{result, client.LastError(), b.untouched(), client.LastFailure(),
                            client.LastStatusCode()};
         }},
        {"LoginToWallet",
         "POST",
         "/login",
         true,
         false,
         R"({"login":"alice","password":"secret"})",
         "Cannot login to the wallet. Status code: ",
         "Exception by login into wallet. Message: ",
         true,
         R"({"token":"t","id":"i"})",
         {"token", "id"},
         {"token buffer", "id buffer"},
         [](Handles& handles, const std::string&, Buffers& b) {
             WalletRestApiClient& client = handles.wallet;
             const bool result = client.LoginToWallet("alice", "secret", b.data[0], b.capacity[0],
                                                      b.data[1], b.capacity[1]);
             return Outcome{result, client.LastError(), b.untouched(), client.LastFailure(),
                            client.LastStatusCode()};
         }},
        {"GetWalletStatus",
         "GET",
         "/wallet",
         false,
         true,
         "",
         "Cannot get the wallet status. Status code: ",
         "Exception by getting the wallet status. Message: ",
         true,
         R"({"address":"a","balance":1,"earningBalance":2})",
         {"address", "balance", "earningBalance"},
         {},
         [](Handles& handles, const std::string& token, Buffers&) {
             WalletRestApiClient& client = handles.wallet;
             double balance = 7, earning = 7;
             const bool result = client.GetWalletStatus(token, balance, earning);
             return Outcome{result, client.LastError(), balance == 0.0 && earning == 0.0,
                            client.LastFailure(), client.LastStatusCode()};
         }},
        {"SetNewPassword",
         "POST",
         "/setUserPassword",
         true,
         true,
         R"({"userPassword":"new-password"})",
         "Cannot change password for the wallet. Status code: ",
         "Exception by changing password for the wallet. Message: ",
         true,
         R"({"ok":true})",
         {"ok"},
         {},
         [](Handles& handles, const std::string& token, Buffers&) {
             WalletRestApiClient& client = handles.wallet;
             const bool result = client.SetNewPassword(token.c_str(), "new-password");
             return Outcome{result, client.LastError(), true, client.LastFailure(),
                            client.LastStatusCode()};
         }},
        {"GetTransactionsHistory",
         "GET",
         "/transaction",
         true,
         true,
         "",
         "Cannot get transactions history for the wallet. Status code: ",
         "Exception by getting transactions history for the wallet. Message: ",
         true,
         "[]",
         {},
         {},
         [](Handles& handles, const std::string& token, Buffers&) {
             WalletRestApiClient& client = handles.wallet;
             std::vector<WalletRestApiClient::TransactionsHistory> history(2);
             const bool result = client.GetTransactionsHistory(token.c_str(), history);
             return Outcome{result, client.LastError(), history.empty(), client.LastFailure(),
                            client.LastStatusCode()};
         }},
    };
    return operations;
}

// Operations that carry a caller's token in "Authorization".
inline std::vector<Operation> operationsWithToken() {
    std::vector<Operation> result;
    for (const auto& operation : allOperations()) {
        if (operation.sendsAuthorization) result.push_back(operation);
    }
    return result;
}

}  // namespace testing
}  // namespace vantrel

#endif
