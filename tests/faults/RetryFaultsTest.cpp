// Retries against the emulator's fault rules: a read meets a dropped answer or
// a gateway's status and succeeds on a later attempt, counted in the
// emulator's journal; the operations that change state are sent once, whatever
// the policy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FaultSupport.h"

namespace vantrel {
namespace testing {
namespace {

// Short backoffs of 1 to 5 ms keep the waits between attempts from slowing the tests; only the
// number of attempts differs between them. The login retry is switched on as well, so the test of
// state-changing calls runs under the most permissive policy built here.
RetryPolicy quickPolicy(int attempts) {
    RetryPolicy policy;
    policy.maxAttempts = attempts;
    policy.initialBackoff = std::chrono::milliseconds(1);
    policy.maxBackoff = std::chrono::milliseconds(5);
    policy.retryLogin = true;
    return policy;
}

// The journal's entries for `path`.
std::size_t requestsFor(const std::string& baseUrl, const std::string& path) {
    // The journal covers everything the emulator has received since it started, so the counts hold
    // only because each test starts an emulator of its own. Filtering by path keeps the requests
    // that set the fault rules or read the journal out of the result.
    const json journal = json::parse(BeastHttpClient(baseUrl).get("/_emulator/requests").body);
    std::size_t count = 0;
    for (const json& entry : journal) {
        if (entry["path"] == path) ++count;
    }
    return count;
}

TEST(RetryFaults, ADroppedAnswerToAReadIsSentAgain) {
    const FixtureFile fixture;
    EmulatorProcess emulator({"--state", fixture.path()});
    // The rule applies once and must be in place before the client calls. The first GET gets no
    // answer and the second is served normally, which makes the two journal entries expected
    // below.
    addFaultRules(emulator.baseUrl(),
                  json::array({{{"method", "GET"},
                                {"path", "/wallet"},
                                {"times", 1},
                                {"fault", {{"kind", "drop-before-answer"}, {"apply", false}}}}}));
    WalletRestApiClient client(emulator.baseUrl().c_str());
    ASSERT_TRUE(client.SetRetryPolicy(quickPolicy(3)));
    // Starting at -1 means the 90.0 checked below can only have come from the answer of the second
    // attempt.
    double balance = -1, earning = -1;
    EXPECT_TRUE(client.GetWalletStatus(kToken, balance, earning)) << client.LastError();
    EXPECT_EQ(balance, 90.0);
    EXPECT_EQ(requestsFor(emulator.baseUrl(), "/wallet"), 2u);
}

TEST(RetryFaults, GatewayStatusesAreRetriedUntilTheAttemptsRunOut) {
    const FixtureFile fixture;
    EmulatorProcess emulator({"--state", fixture.path()});
    // The first rule runs out after two 502 answers, so the third of three attempts succeeds. The
    // second has no "times" and still holds at the third attempt, so that call ends with 504.
    addFaultRules(emulator.baseUrl(),
                  json::array({{{"method", "GET"},
                                {"path", "/activeClients"},
                                {"times", 2},
                                {"fault", {{"kind", "status"}, {"status", 502}}}},
                               {{"method", "POST"},
                                {"path", "/get_shadowsocks"},
                                {"fault", {{"kind", "status"}, {"status", 504}}}}}));
    VpnRestApiClient client(emulator.baseUrl().c_str());
    ASSERT_TRUE(client.SetRetryPolicy(quickPolicy(3)));
    std::vector<std::pair<std::string, int>> regions;
    EXPECT_TRUE(client.GetServerRegions(kToken, regions)) << client.LastError();
    EXPECT_EQ(requestsFor(emulator.baseUrl(), "/activeClients"), 3u);

    char server[64], password[64];
    int port = 0;
    EXPECT_FALSE(client.GetServerParameters(kToken, "LONDON", server, 63, port, password, 63));
    EXPECT_EQ(client.LastStatusCode(), 504);
    // The message must tell how many attempts were made, and the journal count below confirms that
    // number from the emulator's side.
    const std::string error = client.LastError();
    EXPECT_NE(error.find(" (after 3 attempts)"), std::string::npos) << error;
    EXPECT_EQ(requestsFor(emulator.baseUrl(), "/get_shadowsocks"), 3u);
}

TEST(RetryFaults, WhatChangesStateIsSentOnce) {
    const FixtureFile fixture;
    EmulatorProcess emulator({"--state", fixture.path()});
    addFaultRules(emulator.baseUrl(),
                  json::array({{{"method", "POST"},
                                {"path", "/createWallet"},
                                {"fault", {{"kind", "drop-before-answer"}, {"apply", true}}}},
                               {{"method", "POST"},
                                {"path", "/setUserPassword"},
                                {"fault", {{"kind", "status"}, {"status", 503}}}}}));
    WalletRestApiClient client(emulator.baseUrl().c_str());
    // Ten attempts are allowed, so a single journal entry per path shows that the operation itself
    // rules out the retry, not an exhausted policy.
    ASSERT_TRUE(client.SetRetryPolicy(quickPolicy(10)));
    char id[64], password[64];
    EXPECT_FALSE(client.CreateWallet(id, 63, password, 63));
    EXPECT_FALSE(client.SetNewPassword(kToken, "another-password"));
    // With "apply" true the wallet is created although its answer is dropped, so the client
    // reports failure after the state has changed. A repeated call would add another wallet and
    // raise the count above 2.
    EXPECT_EQ(emulatorState(emulator.baseUrl())["wallets"].size(), 2u)
        << "one wallet made, not more";
    EXPECT_EQ(requestsFor(emulator.baseUrl(), "/createWallet"), 1u);
    EXPECT_EQ(requestsFor(emulator.baseUrl(), "/setUserPassword"), 1u);
}

}  // namespace
}  // namespace testing
}  // namespace vantrel
