// Servers close kept-alive connections left idle (nginx after 75 s, Node.js after 5 s).
// With --idle-timeout 200 the emulator does it at once, and a handle whose connection
// was closed while idle must still make its next call.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "FaultSupport.h"

namespace vantrel {
namespace testing {
namespace {

constexpr auto kPause = std::chrono::milliseconds(500);

// Each operation twice on one handle, with a pause longer than the idle timeout between.
void expectCallAfterAPauseSucceeds(const Operation& operation) {
    const FixtureFile fixture;
    testing::EmulatorProcess emulator({"--state", fixture.path(), "--idle-timeout", "200"});
    // A second run of the same operation on a fresh handle would not reuse a connection;
    // this one repeats the call on the handle it made.
    bool first = false;
    bool second = false;
    std::string error;
    if (std::string(operation.name) == "GetWalletStatus") {
        WalletRestApiClient client(emulator.baseUrl().c_str());
        double balance = 0, earning = 0;
        first = client.GetWalletStatus(kToken, balance, earning);
        std::this_thread::sleep_for(kPause);
        second = client.GetWalletStatus(kToken, balance, earning);
        error = client.LastError();
    } else if (std::string(operation.name) == "GetServerRegions") {
        VpnRestApiClient client(emulator.baseUrl().c_str());
        std::vector<std::pair<std::string, int>> regions;
        first = client.GetServerRegions(kToken, regions);
        std::this_thread::sleep_for(kPause);
        second = client.GetServerRegions(kToken, regions);
        error = client.LastError();
    } else if (std::string(operation.name) == "GetTransactionsHistory") {
        WalletRestApiClient client(emulator.baseUrl().c_str());
        std::vector<WalletRestApiClient::TransactionsHistory> history;
        first = client.GetTransactionsHistory(kToken, history);
        std::this_thread::sleep_for(kPause);
        second = client.GetTransactionsHistory(kToken, history);
        error = client.LastError();
    } else if (std::string(operation.name) == "GetServerParameters") {
        VpnRestApiClient client(emulator.baseUrl().c_str());
        char server[64], password[64];
        int port = 0;
        first = client.GetServerParameters(kToken, "LONDON", server, 63, port, password, 63);
        std::this_thread::sleep_for(kPause);
        second = client.GetServerParameters(kToken, "LONDON", server, 63, port, password, 63);
        error = client.LastError();
    } else if (std::string(operation.name) == "LoginToWallet") {
        WalletRestApiClient client(emulator.baseUrl().c_str());
        char token[128], id[64];
        first = client.LoginToWallet("alice", "secret", token, 127, id, 63);
        std::this_thread::sleep_for(kPause);
        second = client.LoginToWallet("alice", "secret", token, 127, id, 63);
        error = client.LastError();
    } else if (std::string(operation.name) == "SetNewPassword") {
        WalletRestApiClient client(emulator.baseUrl().c_str());
        first = client.SetNewPassword(kToken, "new-password-1");
        std::this_thread::sleep_for(kPause);
        second = client.SetNewPassword(kToken, "new-password-2");
        error = client.LastError();
    } else {
        WalletRestApiClient client(emulator.baseUrl().c_str());
        char id[64], password[64];
        first = client.CreateWallet(id, 63, password, 63);
        std::this_thread::sleep_for(kPause);
        second = client.CreateWallet(id, 63, password, 63);
        error = client.LastError();
    }
    EXPECT_TRUE(first) << operation.name;
    EXPECT_TRUE(second) << operation.name << " after the pause: " << error;
}

// CreateWallet has no body, and the HTTP library re-sends such a request itself.
TEST(IdleTimeoutTest, GetCallsAndCreateWalletAfterAPauseSucceed) {
    for (const char* name :
         {"GetServerRegions", "GetWalletStatus", "GetTransactionsHistory", "CreateWallet"}) {
        for (const Operation& operation : allOperations()) {
            if (std::string(operation.name) == name) {
                SCOPED_TRACE(name);
                expectCallAfterAPauseSucceeds(operation);
            }
        }
    }
}

// A POST with a body whose kept-alive connection the server closed while idle must be
// re-sent once on a new connection; without that the second call fails with "Failed to
// write request body".
TEST(IdleTimeoutTest, PostCallsWithABodyAfterAPauseSucceed) {
    for (const char* name : {"GetServerParameters", "LoginToWallet", "SetNewPassword"}) {
        for (const Operation& operation : allOperations()) {
            if (std::string(operation.name) == name) {
                SCOPED_TRACE(name);
                expectCallAfterAPauseSucceeds(operation);
            }
        }
    }
}

}  // namespace
}  // namespace testing
}  // namespace vantrel
