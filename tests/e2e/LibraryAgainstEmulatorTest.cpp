// Every operation of both classes against the emulator: the library and the
// services it talks to agree on the wire.
#include <VantrelRestApiClient/VpnRestApiClient.h>
#include <VantrelRestApiClient/WalletRestApiClient.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "BeastHttpClient.h"
#include "E2eSupport.h"
#include "Regions.h"

namespace vantrel {
namespace testing {
namespace {

using Regions = std::vector<std::pair<std::string, int>>;

// Members are built in the order declared, so the emulator must stand before the two clients that
// take its address. GoogleTest makes a new fixture for each test, so wallets and client counts
// left by one test do not reach the next.
class LibraryAgainstEmulator : public ::testing::Test {
protected:
    // The same token that e2eEmulatorArgs passes to the emulator, which is why the service accepts
    // it without a login.
    const std::string& vpnToken = e2eVpnToken();
    ServiceUnderTest emulator{e2eEmulatorArgs()};
    WalletRestApiClient wallet{emulator.baseUrl().c_str()};
    VpnRestApiClient vpn{emulator.baseUrl().c_str()};
};

TEST_F(LibraryAgainstEmulator, NewWalletHasItsInitialBalanceAndOneExternalDeposit) {
    const Wallet w = createAndLogIn(wallet);
    ASSERT_FALSE(w.token.empty());
    EXPECT_GE(w.password.size(), 16u);

    // Both start at -1 because 0 is the expected earning: a call that left its outputs alone would
    // otherwise pass.
    double balance = -1, earning = -1;
    ASSERT_TRUE(wallet.GetWalletStatus(w.token, balance, earning)) << wallet.LastError();
    // The 250 comes from --initial-balance in e2eEmulatorArgs, and the history must explain it
    // with one deposit of the same amount.
    EXPECT_EQ(balance, 250.0);
    EXPECT_EQ(earning, 0.0);

    std::vector<WalletRestApiClient::TransactionsHistory> history;
    ASSERT_TRUE(wallet.GetTransactionsHistory(w.token.c_str(), history)) << wallet.LastError();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].walletFrom, "external");
    EXPECT_EQ(history[0].walletTo, w.id);
    EXPECT_EQ(history[0].amount, 250.0);
    EXPECT_TRUE(history[0].isExternal);
    EXPECT_FALSE(history[0].id.empty());
    for (const std::string* stamp :
         {&history[0].time, &history[0].createdAt, &history[0].updatedAt}) {
        // The length follows from the form: 10 characters of date, the T, 12 of time with
        // milliseconds, and the Z make 24.
        EXPECT_EQ(stamp->size(), 24u) << *stamp;  // 2026-12-22T17:42:21.123Z
        EXPECT_EQ(stamp->back(), 'Z') << *stamp;
    }
}

TEST_F(LibraryAgainstEmulator, PasswordChangeIsRefusedWhenShortAndReplacesTheOldOne) {
    const Wallet w = createAndLogIn(wallet);
    // False alone does not tell a refused password from a failed call. An empty LastError marks
    // the refusal, so callers have to look at both.
    EXPECT_FALSE(wallet.SetNewPassword(w.token.c_str(), "short"));
    EXPECT_STREQ(wallet.LastError(), "") << "a refusal is not a failure";

    ASSERT_TRUE(wallet.SetNewPassword(w.token.c_str(), "a much longer password"));
    char token[256], id[256];
    // The old password is tried after the change and must fail, which shows that the new one
    // replaces it and is not merely added. The message joins the library's own words, the HTTP
    // status and the service's explanation.
    EXPECT_FALSE(wallet.LoginToWallet(w.id.c_str(), w.password.c_str(), token, 255, id, 255));
    EXPECT_STREQ(wallet.LastError(),
                 "Cannot login to the wallet. Status code: 401; the service says: wrong wallet id "
                 "or password");
    EXPECT_TRUE(wallet.LoginToWallet(w.id.c_str(), "a much longer password", token, 255, id, 255))
        << wallet.LastError();
    EXPECT_EQ(std::string(id), w.id);
}

TEST_F(LibraryAgainstEmulator, TransferShowsInBothHistoriesAndBalances) {
    const Wallet from = createAndLogIn(wallet);
    const Wallet to = createAndLogIn(wallet);
    testing::BeastHttpClient http(emulator.baseUrl());
    // The transfer is posted straight to the service, and the library is used only to read its
    // effects. The Authorization header carries the bare token, with no scheme word before it.
    const auto answer =
        http.post("/transfer", R"({"walletTo":")" + to.id + R"(","amount":40})",
                  {{"Authorization", from.token}, {"Content-Type", "application/json"}});
    ASSERT_EQ(answer.status, 200) << answer.body;

    double fromBalance = 0, toBalance = 0, earning = 0;
    ASSERT_TRUE(wallet.GetWalletStatus(from.token, fromBalance, earning));
    ASSERT_TRUE(wallet.GetWalletStatus(to.token, toBalance, earning));
    // Both wallets start with 250, so moving 40 leaves 250 - 40 = 210 on one side and 250 + 40 =
    // 290 on the other.
    EXPECT_EQ(fromBalance, 210.0);
    EXPECT_EQ(toBalance, 290.0);

    // Both sides must list the same record, with the same sender, receiver and positive amount.
    // The receiver's copy is not turned round, and the sender's amount is not negated.
    for (const Wallet* side : {&from, &to}) {
        std::vector<WalletRestApiClient::TransactionsHistory> history;
        ASSERT_TRUE(wallet.GetTransactionsHistory(side->token.c_str(), history));
        ASSERT_EQ(history.size(), 2u) << "oldest first: the deposit, then the transfer";
        EXPECT_TRUE(history[0].isExternal);
        EXPECT_FALSE(history[1].isExternal);
        EXPECT_EQ(history[1].walletFrom, from.id);
        EXPECT_EQ(history[1].walletTo, to.id);
        EXPECT_EQ(history[1].amount, 40.0);
    }
}

TEST_F(LibraryAgainstEmulator, ProtectedOperationsRefuseAnUnknownToken) {
    // A random token that no service has issued, so each call gets through to the service and is
    // turned down there with 401. The messages differ only in the library's opening words, which
    // name the operation.
    const std::string unknown = randomToken();
    double balance = 1, earning = 1;
    EXPECT_FALSE(wallet.GetWalletStatus(unknown, balance, earning));
    EXPECT_STREQ(wallet.LastError(),
                 "Cannot get the wallet status. Status code: 401; the service says: missing or "
                 "unknown token");
    // The password is long enough on purpose: a short one is a refusal with an empty LastError,
    // which would hide the answer about the token.
    EXPECT_FALSE(wallet.SetNewPassword(unknown.c_str(), "long enough password"));
    EXPECT_STREQ(wallet.LastError(),
                 "Cannot change password for the wallet. Status code: 401; the service says: "
                 "missing or unknown token");
    std::vector<WalletRestApiClient::TransactionsHistory> history;
    EXPECT_FALSE(wallet.GetTransactionsHistory(unknown.c_str(), history));
    EXPECT_STREQ(wallet.LastError(),
                 "Cannot get transactions history for the wallet. Status code: 401; the service "
                 "says: missing or unknown token");
    Regions regions;
    EXPECT_FALSE(vpn.GetServerRegions(unknown.c_str(), regions));
    EXPECT_STREQ(
        vpn.LastError(),
        "Cannot get regions list. Status code: 401; the service says: missing or unknown token");
}

TEST_F(LibraryAgainstEmulator, CredentialsForEveryRegionAndTheActiveClientsCount) {
    const Wallet w = createAndLogIn(wallet);
    // Keyed by region, so the size of five checked after the loop also shows that the five names
    // differ. The passwords are kept for the comparison with the second LONDON client.
    std::map<std::string, std::string> passwords;
    for (const char* region : kRegionNames) {
        SCOPED_TRACE(region);
        char server[256], password[256];
        int port = 0;
        ASSERT_TRUE(
            vpn.GetServerParameters(vpnToken.c_str(), region, server, 255, port, password, 255))
            << vpn.LastError();
        EXPECT_GT(std::string(server).size(), 0u);
        EXPECT_GT(port, 0);
        EXPECT_LT(port, 65536);
        EXPECT_GE(std::string(password).size(), 8u);
        passwords[region] = password;
    }
    EXPECT_EQ(passwords.size(), 5u);

    // A token from "/login" works too, and counts as a second client in LONDON.
    char server[256], password[256];
    int port = 0;
    ASSERT_TRUE(
        vpn.GetServerParameters(w.token.c_str(), "LONDON", server, 255, port, password, 255));
    // The password belongs to the region and not to the client: another token gets the same one
    // for LONDON.
    EXPECT_EQ(passwords["LONDON"], password);

    Regions regions;
    ASSERT_TRUE(vpn.GetServerRegions(vpnToken.c_str(), regions)) << vpn.LastError();
    // The vectors are compared whole, so the order of the regions counts as well as the numbers.
    // The loop made the VPN token a client of each region, and the wallet's token adds the second
    // one in LONDON.
    EXPECT_EQ(
        regions,
        (Regions{
            {"USA-EAST", 1}, {"SINGAPORE", 1}, {"FRANKFURT", 1}, {"LONDON", 2}, {"USA-WEST", 1}}));

    EXPECT_FALSE(
        vpn.GetServerParameters(vpnToken.c_str(), "MARS", server, 255, port, password, 255));
    EXPECT_STREQ(
        vpn.LastError(),
        "Cannot get server credentials. Status code: 404; the service says: no such region");
    // The port still held the value of the successful LONDON call, so -1 shows that a failed call
    // overwrites it.
    EXPECT_EQ(port, -1);
}

// Buffers.h and docs/api.md state these lengths and size the recommended
// capacities from them; a text that filled its buffer could have been cut.
TEST_F(LibraryAgainstEmulator, TextsHaveTheDocumentedLengthsAndFitTheRecommendedCapacities) {
    // The capacities do not count the closing NUL, hence one more byte in each array than is
    // passed to the call.
    char id[kWalletIdCapacity + 1], password[kPasswordCapacity + 1];
    ASSERT_TRUE(wallet.CreateWallet(id, kWalletIdCapacity, password, kPasswordCapacity))
        << wallet.LastError();
    EXPECT_EQ(std::strlen(id), 32u) << id;
    EXPECT_EQ(std::strlen(password), 20u) << password;

    char token[kTokenCapacity + 1], loginId[kWalletIdCapacity + 1];
    ASSERT_TRUE(
        wallet.LoginToWallet(id, password, token, kTokenCapacity, loginId, kWalletIdCapacity))
        << wallet.LastError();
    EXPECT_EQ(std::strlen(token), 64u) << token;
    EXPECT_STREQ(loginId, id);

    for (const char* region : kRegionNames) {
        SCOPED_TRACE(region);
        char server[kServerCapacity + 1], vpnPassword[kPasswordCapacity + 1];
        int port = 0;
        // The token from the wallet login is used here, not the VPN token, so a text of the full
        // token length also goes back to the service.
        ASSERT_TRUE(vpn.GetServerParameters(token, region, server, kServerCapacity, port,
                                            vpnPassword, kPasswordCapacity))
            << vpn.LastError();
        EXPECT_LE(std::strlen(server), 19u) << server;
        EXPECT_EQ(std::strlen(vpnPassword), 24u) << vpnPassword;
    }
}

}  // namespace
}  // namespace testing
}  // namespace vantrel
