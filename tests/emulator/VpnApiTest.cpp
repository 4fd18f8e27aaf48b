/*
 * Checks the emulator's VPN side over HTTP: /get_shadowsocks hands out a region's server, port and
 * password, and /activeClients tells how many tokens have fetched each region. Every test gets its
 * own emulator started with two fixed tokens, and wallet logins supply further ones. A test
 * typically makes some fetches and then compares the whole object of counts, so an unexpected
 * region or a stray count fails it. Counts and login tokens end with a reset; fixed tokens and
 * region passwords last as long as the process.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "EmulatorTestSupport.h"

namespace vantrel::testing {
namespace {

// These are the exact spellings the emulator accepts and reports; "london" is refused.
// zeroCounts() builds on this list and is compared with whole answers, so a region added to the
// emulator must be added here.
const std::vector<std::string> kRegions = {"USA-EAST", "SINGAPORE", "FRANKFURT", "LONDON",
                                           "USA-WEST"};

// Returns the answer unchecked, so that tests of refusals can look at its status.
HttpResponse fetchRegion(BeastHttpClient& client, const std::string& token,
                         const std::string& region) {
    return client.post("/get_shadowsocks", json{{"region", region}}.dump(), auth(token));
}

// Throws because a gtest ASSERT cannot be used in a function that returns a value. A thrown
// exception fails the calling test as well.
json activeClients(BeastHttpClient& client, const std::string& token) {
    const HttpResponse response = client.get("/activeClients", auth(token));
    if (response.status != 200) {
        throw std::runtime_error("/activeClients answered " + std::to_string(response.status));
    }
    return bodyOf(response);
}

// Regions that nobody fetched are reported too, as 0, so an empty object would not match.
json zeroCounts() {
    json counts = json::object();
    for (const std::string& region : kRegions) {
        counts[region] = 0;
    }
    return counts;
}

class VpnTest : public ::testing::Test {
protected:
    // The token option may be repeated, in either spelling, and both tokens count. The process
    // must be declared before the client, whose initializer asks it for the base URL.
    EmulatorProcess emulator_{{"--vpn-token", "fixed-token-one", "--vpn-token=fixed-token-two"}};
    BeastHttpClient client_{emulator_.baseUrl()};
};

TEST_F(VpnTest, EveryRegionHasItsOwnStableCredentials) {
    const std::string token = tokenFor(client_, createWallet(client_));
    const std::vector<std::pair<std::string, std::string>> servers = {
        {"USA-EAST", "usa-east.vpn.local"},   {"SINGAPORE", "singapore.vpn.local"},
        {"FRANKFURT", "frankfurt.vpn.local"}, {"LONDON", "london.vpn.local"},
        {"USA-WEST", "usa-west.vpn.local"},
    };
    std::set<std::string> passwords;
    for (const auto& [region, server] : servers) {
        SCOPED_TRACE(region);
        const HttpResponse response = fetchRegion(client_, token, region);
        ASSERT_EQ(response.status, 200) << response.body;
        EXPECT_EQ(response.header("Content-Type"), "application/json");
        const json body = bodyOf(response);
        EXPECT_EQ(body["server"], server);
        ASSERT_TRUE(body["port"].is_number_integer());
        EXPECT_GT(body["port"].get<int>(), 0);
        EXPECT_LT(body["port"].get<int>(), 65536);
        ASSERT_TRUE(body["password"].is_string());
        const std::string password = body["password"].get<std::string>();
        EXPECT_GE(password.size(), 16u);
        passwords.insert(password);
        // A second caller, with a fixed token instead of a login token, must get the same
        // password.
        EXPECT_EQ(bodyOf(fetchRegion(client_, "fixed-token-one", region))["password"], password)
            << "the password belongs to the region, not to the caller";
    }
    // A set drops duplicates, so five entries mean that no two regions share a password.
    EXPECT_EQ(passwords.size(), servers.size());
}

// Both emulators know the same token and are asked for the same region, so the difference must
// come from the run itself.
TEST_F(VpnTest, RegionPasswordsDifferBetweenRuns) {
    EmulatorProcess other({"--vpn-token", "fixed-token-one"});
    BeastHttpClient otherClient(other.baseUrl());
    EXPECT_NE(bodyOf(fetchRegion(client_, "fixed-token-one", "LONDON"))["password"],
              bodyOf(fetchRegion(otherClient, "fixed-token-one", "LONDON"))["password"]);
}

TEST_F(VpnTest, GetShadowsocksRefusals) {
    const std::string token = tokenFor(client_, createWallet(client_));
    struct Case {
        const char* name;
        std::optional<std::string> token;
        std::string body;
        int status;
    };
    // 401 is for a missing or unknown token, 404 for a region that is a string but not in the
    // list, and 400 for a body that is not an object with a string "region". The prefix case makes
    // sure that tokens are compared whole.
    const std::vector<Case> cases = {
        {"no token", std::nullopt, json{{"region", "LONDON"}}.dump(), 401},
        {"unknown token", "not-a-token", json{{"region", "LONDON"}}.dump(), 401},
        {"prefix of a fixed token", "fixed-token", json{{"region", "LONDON"}}.dump(), 401},
        {"unknown region", token, json{{"region", "MARS"}}.dump(), 404},
        {"region in lower case", token, json{{"region", "london"}}.dump(), 404},
        {"empty region", token, json{{"region", ""}}.dump(), 404},
        {"region a number", token, json{{"region", 3}}.dump(), 400},
        {"region missing", token, json{{"country", "LONDON"}}.dump(), 400},
        {"body an array", token, json::array({"LONDON"}).dump(), 400},
        {"malformed JSON", token, "{\"region\":\"LONDON\"", 400},
        {"empty body", token, "", 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpHeaders headers;
        // Without a token the headers stay empty, so no token header is sent, which is not the
        // same as sending an empty one.
        if (c.token) {
            headers = auth(*c.token);
        }
        expectError(client_.post("/get_shadowsocks", c.body, headers), c.status);
    }
    // Reading the counts does not count the reader either, or its own token would show here.
    EXPECT_EQ(activeClients(client_, token), zeroCounts()) << "refusals count nobody";
}

// A fixed token belongs to no wallet, so the wallet endpoints refuse it just like an unknown one.
TEST_F(VpnTest, FixedTokensServeTheVpnButNotTheWallet) {
    for (const std::string token : {"fixed-token-one", "fixed-token-two"}) {
        SCOPED_TRACE(token);
        EXPECT_EQ(fetchRegion(client_, token, "SINGAPORE").status, 200);
        EXPECT_EQ(client_.get("/activeClients", auth(token)).status, 200);
        expectError(client_.get("/wallet", auth(token)), 401);
        expectError(client_.get("/transaction", auth(token)), 401);
    }
}

TEST_F(VpnTest, ActiveClientsCountsDistinctTokensPerRegion) {
    const std::string first = tokenFor(client_, createWallet(client_));
    const std::string second = tokenFor(client_, createWallet(client_));
    EXPECT_EQ(activeClients(client_, first), zeroCounts());

    ASSERT_EQ(fetchRegion(client_, first, "LONDON").status, 200);
    ASSERT_EQ(fetchRegion(client_, first, "LONDON").status, 200);
    ASSERT_EQ(fetchRegion(client_, second, "LONDON").status, 200);
    ASSERT_EQ(fetchRegion(client_, "fixed-token-two", "LONDON").status, 200);
    ASSERT_EQ(fetchRegion(client_, second, "FRANKFURT").status, 200);
    ASSERT_EQ(fetchRegion(client_, first, "MARS").status, 404);

    // LONDON was fetched four times but by three tokens, as `first` asked twice. `second` counts
    // once in each of its two regions, and the refused MARS adds nothing.
    json expected = zeroCounts();
    expected["LONDON"] = 3;
    expected["FRANKFURT"] = 1;
    EXPECT_EQ(activeClients(client_, "fixed-token-one"), expected);
}

TEST_F(VpnTest, ActiveClientsNeedsAToken) {
    expectError(client_.get("/activeClients"), 401);
    expectError(client_.get("/activeClients", auth("nobody")), 401);
}

TEST_F(VpnTest, ResetForgetsIssuedTokensAndCountsButKeepsFixedTokensAndPasswords) {
    const std::string token = tokenFor(client_, createWallet(client_));
    // The whole answer is kept, so server and port must survive the reset as well as the password.
    const json before = bodyOf(fetchRegion(client_, token, "USA-WEST"));
    ASSERT_EQ(activeClients(client_, token)["USA-WEST"], 1);

    ASSERT_EQ(client_.post("/_emulator/reset").status, 200);

    expectError(fetchRegion(client_, token, "USA-WEST"), 401);
    // The login token is gone by now, so the counts have to be read with a fixed one.
    EXPECT_EQ(activeClients(client_, "fixed-token-one"), zeroCounts());
    EXPECT_EQ(bodyOf(fetchRegion(client_, "fixed-token-two", "USA-WEST")), before);
}

}  // namespace
}  // namespace vantrel::testing
