// GetWalletStatus: the two balances, set to 0.0 at entry and read in order.
#include <VantrelRestApiClient/WalletRestApiClient.h>
#include <cpprest/json.h>
#include <gtest/gtest.h>

#include <string>

#include "Ending.h"
#include "ScriptedServer.h"

namespace vantrel {
namespace testing {
namespace {

class WalletStatusTest : public ::testing::Test {
protected:
    ScriptedServer server;
    WalletRestApiClient client{server.baseUrl().c_str()};
    // Values a caller might have left from an earlier call.
    double balance = 7.5;
    double earningBalance = -3.25;
};

TEST_F(WalletStatusTest, GetsWithTheTokenAsItIsAndReadsBothBalances) {
    server.enqueue(Reply::json(R"({"address":null,"balance":12,"earningBalance":0.5})"));
    ASSERT_TRUE(client.GetWalletStatus("Bearer tok 42", balance, earningBalance));
    EXPECT_STREQ(client.LastError(), "");
    EXPECT_EQ(balance, 12.0);
    EXPECT_EQ(earningBalance, 0.5);

    EXPECT_EQ(server.onlyRequest().headerValues("Authorization"),
              std::vector<std::string>{"Bearer tok 42"});
}

// "address" only has to be present; its value is never read.
TEST_F(WalletStatusTest, AddressOfAnyKindIsAccepted) {
    const struct {
        const char* body;
        double balance, earningBalance;
    } cases[] = {
        {R"({"address":"0xabc","balance":-0.125,"earningBalance":1e3})", -0.125, 1000.0},
        {R"({"earningBalance":2,"balance":1,"address":{"street":5},"more":true})", 1.0, 2.0},
        {R"({"address":[],"balance":0,"earningBalance":123456789.25})", 0.0, 123456789.25},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        server.enqueue(Reply::json(c.body));
        ASSERT_TRUE(client.GetWalletStatus("t", balance, earningBalance));
        EXPECT_EQ(balance, c.balance);
        EXPECT_EQ(earningBalance, c.earningBalance);
    }
}

// Both outputs start at 0.0; an exception keeps what was read before it. A
// status or a missing key leaves both at 0.0 for any operation
// (RequestProcedureTest).
TEST_F(WalletStatusTest, FailuresLeaveZeroInWhatWasNotRead) {
    const struct {
        const char* name;
        Reply reply;
        Ends ends;
        const char* lastError;
        double balance;
    } cases[] = {
        {"balance as a string",
         Reply::json(R"({"address":"a","balance":"12","earningBalance":0.5})"), Ends::JsonException,
         "", 0.0},
        {"earning balance null",
         Reply::json(R"({"address":"a","balance":12,"earningBalance":null})"), Ends::JsonException,
         "", 12.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        balance = 7.5;
        earningBalance = -3.25;
        server.enqueue(c.reply);
        auto run = [&] { return client.GetWalletStatus("t", balance, earningBalance); };
        expectEnding(c.ends, run);
        EXPECT_STREQ(client.LastError(), c.lastError);
        EXPECT_EQ(balance, c.balance);
        EXPECT_EQ(earningBalance, 0.0);
    }
}

}  // namespace
}  // namespace testing
}  // namespace vantrel
