// The demo flow, end to end, with the emulator logging every request: no
// password or token may show in its log or in any LastError text.
#include <VantrelRestApiClient/VpnRestApiClient.h>
#include <VantrelRestApiClient/WalletRestApiClient.h>
#include <gtest/gtest.h>

#include "E2eSupport.h"
#include "Regions.h"

namespace vantrel {
namespace testing {
namespace {

// The flow gathers each secret as it is sent or received and each error text as it appears, and
// the search comes at the end. An early error is therefore checked against secrets that were only
// handed out later.
TEST(Secrets, NeitherLogNorLastErrorShowsAPasswordOrToken) {
    const std::string vpnToken = randomToken();
    testing::EmulatorProcess::Options options;
    options.extraArgs = {"--vpn-token", vpnToken};
    // Logging has to be on and captured, or there would be nothing to search.
    options.quiet = false;
    options.captureStderr = true;
    testing::EmulatorProcess emulator(options);

    WalletRestApiClient wallet(emulator.baseUrl().c_str());
    VpnRestApiClient vpn(emulator.baseUrl().c_str());
    // Starts with the values the test chooses itself, including the password that is refused.
    // Those made by the services are added as they arrive.
    std::vector<std::string> secrets{vpnToken, "short", "the new password 123"};
    std::vector<std::string> errors;
    // Builds a string from the text right away, because later calls on the same client change what
    // LastError gives.
    auto noteError = [&](const char* text) { errors.emplace_back(text); };

    const Wallet first = createAndLogIn(wallet);
    const Wallet second = createAndLogIn(wallet);
    for (const Wallet* w : {&first, &second}) {
        secrets.push_back(w->password);
        secrets.push_back(w->token);
    }

    double balance, earning;
    ASSERT_TRUE(wallet.GetWalletStatus(first.token, balance, earning));
    std::vector<WalletRestApiClient::TransactionsHistory> history;
    ASSERT_TRUE(wallet.GetTransactionsHistory(first.token.c_str(), history));
    EXPECT_FALSE(wallet.SetNewPassword(first.token.c_str(), "short"));
    ASSERT_TRUE(wallet.SetNewPassword(first.token.c_str(), "the new password 123"));
    char token[256], id[256];
    EXPECT_FALSE(
        wallet.LoginToWallet(first.id.c_str(), first.password.c_str(), token, 255, id, 255));
    noteError(wallet.LastError());
    ASSERT_TRUE(
        wallet.LoginToWallet(first.id.c_str(), "the new password 123", token, 255, id, 255));
    secrets.push_back(token);
    for (const char* region : kRegionNames) {
        char server[256], password[256];
        int port;
        ASSERT_TRUE(
            vpn.GetServerParameters(vpnToken.c_str(), region, server, 255, port, password, 255));
        secrets.push_back(password);
    }
    std::vector<std::pair<std::string, int>> regions;
    ASSERT_TRUE(vpn.GetServerRegions(vpnToken.c_str(), regions));

    // Failures whose text could be tempted to quote what was sent.
    EXPECT_FALSE(wallet.GetWalletStatus(first.password, balance, earning));
    noteError(wallet.LastError());
    // The line break would start a second header after the token, and the call must fail. The
    // search is for substrings, so the token would be found even with this tail behind it.
    EXPECT_FALSE(wallet.GetWalletStatus(first.token + "\r\nX: 1", balance, earning));
    noteError(wallet.LastError());
    char server[256], password[256];
    int port;
    EXPECT_FALSE(
        vpn.GetServerParameters(second.token.c_str(), "NOWHERE", server, 255, port, password, 255));
    noteError(vpn.LastError());

    const std::string log = emulator.capturedStderr();
    emulator.stop();
    // An empty log would pass all the searches below, so a request known to have been made must
    // appear first.
    ASSERT_NE(log.find("/createWallet"), std::string::npos) << "the log was not captured";
    for (const std::string& secret : secrets) {
        // An empty secret would be found in any text, and a very short one by chance. The shortest
        // here is "short", with exactly five characters.
        ASSERT_GE(secret.size(), 5u);
        EXPECT_EQ(log.find(secret), std::string::npos) << "the log shows a secret";
        for (const std::string& error : errors) {
            EXPECT_EQ(error.find(secret), std::string::npos)
                << "LastError shows a secret: " << error;
        }
    }
}

}  // namespace
}  // namespace testing
}  // namespace vantrel
