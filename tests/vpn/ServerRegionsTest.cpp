// GetServerRegions: the fixed table of regions, and what a failure keeps.
#include <VantrelRestApiClient/VpnRestApiClient.h>
#include <cpprest/json.h>
#include <gtest/gtest.h>

#include "ScriptedServer.h"

namespace vantrel {
namespace testing {
namespace {

using Regions = std::vector<std::pair<std::string, int>>;

// Each test queues a reply, calls GetServerRegions with a vector that already holds entries, and
// checks what the vector holds afterwards. The call empties the vector and then appends one region
// after another in a fixed order, so after an exception its length tells how far the reading got.
class ServerRegionsTest : public ::testing::Test {
protected:
    ScriptedServer server;
    VpnRestApiClient client{server.baseUrl().c_str()};
    // Two entries that no reply contains: if a call appended to the old contents instead of
    // replacing them, they would show up in the comparisons.
    Regions regions{{"stale", 99}, {"stale", 98}};
};

TEST_F(ServerRegionsTest, ReadsTheFiveRegionsInTableOrderWhateverTheResponseOrder) {
    // The reply is in a different order from the expected vector and has a sixth name, OTHER,
    // which must not get into the result.
    server.enqueue(Reply::json(
        R"({"OTHER":5,"USA-WEST":1,"LONDON":7,"FRANKFURT":12,"SINGAPORE":0,"USA-EAST":3})"));
    ASSERT_TRUE(client.GetServerRegions("tok", regions));
    EXPECT_EQ(
        regions,
        (Regions{
            {"USA-EAST", 3}, {"SINGAPORE", 0}, {"FRANKFURT", 12}, {"LONDON", 7}, {"USA-WEST", 1}}));
    EXPECT_STREQ(client.LastError(), "");
    const RecordedRequest request = server.onlyRequest();
    // The token is the whole header value, with no scheme word in front of it.
    EXPECT_EQ(request.header("Authorization"), "tok");
    EXPECT_FALSE(request.hasHeader("Content-Type"));
}

TEST_F(ServerRegionsTest, CallingTwiceWithTheSameVectorLeavesFiveEntries) {
    const char* body = R"({"USA-EAST":-3,"SINGAPORE":0,"FRANKFURT":1,"LONDON":2,"USA-WEST":3})";
    server.enqueue(Reply::json(body));
    server.enqueue(Reply::json(body));
    ASSERT_TRUE(client.GetServerRegions("t", regions));
    ASSERT_TRUE(client.GetServerRegions("t", regions));
    // Appending without emptying would give 12 entries here: the two stale ones and five from each
    // call. The assertion also guards the index below.
    ASSERT_EQ(regions.size(), 5u);
    EXPECT_EQ(regions[0].second, -3) << "a negative count is stored unchanged";
}

TEST_F(ServerRegionsTest, CountsInsideIntKeepTheJsonLibrarysConversion) {
    // The two adjacent raw literals join into one JSON object. The values sit at the edges of int
    // and show that fractions are cut toward zero: 7.9 gives 7, -7.9 gives -7, and 2147483647.5
    // still fits as 2147483647.
    server.enqueue(Reply::json(R"({"USA-EAST":2147483647,"SINGAPORE":-2147483648,)"
                               R"("FRANKFURT":7.9,"LONDON":-7.9,"USA-WEST":2147483647.5})"));
    ASSERT_TRUE(client.GetServerRegions("t", regions)) << client.LastError();
    EXPECT_EQ(regions, (Regions{{"USA-EAST", 2147483647},
                                {"SINGAPORE", -2147483647 - 1},
                                {"FRANKFURT", 7},
                                {"LONDON", -7},
                                {"USA-WEST", 2147483647}}));
}

TEST_F(ServerRegionsTest, BrokenRegionEndsWithTheJsonExceptionKeepingTheRegionsBefore) {
    // The kept column counts the regions before the broken one in the order USA-EAST, SINGAPORE,
    // FRANKFURT, LONDON, USA-WEST. Without FRANKFURT two remain, even though LONDON and USA-WEST
    // are in the reply. Wrapped to 32 bits, 4294967297 would pass for a count of 1.
    const struct {
        const char* name;
        const char* body;
        std::size_t kept;
    } cases[] = {
        {"FRANKFURT missing", R"({"USA-EAST":1,"SINGAPORE":2,"LONDON":4,"USA-WEST":5})", 2},
        {"USA-EAST as a string", R"({"USA-EAST":"1","SINGAPORE":2})", 0},
        {"empty object", "{}", 0},
        {"name in other letter case", R"({"usa-east":1})", 0},
        {"array", "[1,2,3,4,5]", 0},
        {"number", "5", 0},
        {"null", "null", 0},
        {"USA-WEST null",
         R"({"USA-EAST":1,"SINGAPORE":2,"FRANKFURT":3,"LONDON":4,"USA-WEST":null})", 4},
        // A count outside int is refused, never wrapped.
        {"SINGAPORE 1e20", R"({"USA-EAST":1,"SINGAPORE":1e20})", 1},
        {"SINGAPORE 2^32 + 1", R"({"USA-EAST":1,"SINGAPORE":4294967297})", 1},
        {"USA-EAST -2^31 - 1", R"({"USA-EAST":-2147483649})", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The vector is deliberately carried over from case to case: after the row that keeps four
        // regions, the next must come down to one.
        server.enqueue(Reply::json(c.body));
        EXPECT_THROW(client.GetServerRegions("t", regions), web::json::json_exception);
        EXPECT_STREQ(client.LastError(), "");
        ASSERT_EQ(regions.size(), c.kept);
        if (c.kept > 0) {
            // Each row that keeps anything has USA-EAST as 1, so this tells a freshly read region
            // from a stale entry.
            EXPECT_EQ(regions[0], (std::pair<std::string, int>{"USA-EAST", 1}));
        }
    }
}

TEST_F(ServerRegionsTest, FailureEmptiesTheVectorAndNeverSaysParsingFailed) {
    server.enqueue(Reply::status(500));
    // A bad status makes the call return false with an error text, whereas a broken body ends in
    // an exception with an empty one.
    EXPECT_FALSE(client.GetServerRegions("t", regions));
    EXPECT_STREQ(client.LastError(), "Cannot get regions list. Status code: 500");
    EXPECT_TRUE(regions.empty());
    // Clearing a vector leaves its capacity alone; replacing it with a new empty one could give
    // the storage up.
    EXPECT_GE(regions.capacity(), 2u) << "the storage is kept";
}

}  // namespace
}  // namespace testing
}  // namespace vantrel
