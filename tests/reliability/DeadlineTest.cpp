// The time limits of a call: without a deadline, the stall rule counts every
// byte that arrives (head lines and interim answers too, not only the body);
// under a deadline the deadline is the whole limit. Scaled down: a stall
// period of one second stands for the default thirty.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>

#include "Operations.h"
#include "ScriptedServer.h"

namespace vantrel {
namespace testing {
namespace {

using std::chrono::milliseconds;

const char* const kAnswer = R"({"address":"a","balance":1.5,"earningBalance":2})";

Reply trickled(std::string bytes, std::size_t piece, milliseconds pause) {
    Reply reply = Reply::raw(std::move(bytes), false);
    reply.chunkSize = piece;
    reply.chunkPause = pause;
    return reply;
}

Reply silentFor(milliseconds delay) {
    Reply reply = Reply::json(kAnswer);
    reply.delay = delay;
    return reply;
}

std::string processingTimes(int count) {
    std::string interim;
    for (int i = 0; i < count; ++i) interim += "HTTP/1.1 102 Processing\r\n\r\n";
    return interim;
}

// `bytes` with only [from, to) trickled, one byte every 300 ms: a line that
// stays incomplete for longer than the stall period, though bytes arrive.
Reply lineTrickled(std::string bytes, std::size_t from, std::size_t to) {
    Reply reply = Reply::raw(std::move(bytes), false);
    reply.chunkSize = 1;
    reply.chunkPause = milliseconds(300);
    reply.trickleFrom = from;
    reply.trickleTo = to;
    return reply;
}

std::string chunkedAnswer() {
    const std::string body = kAnswer;
    char size[16];
    std::snprintf(size, sizeof size, "%08zx\r\n", body.size());
    return std::string("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n") + size + body +
           "\r\n0\r\n\r\n";
}

const std::size_t kChunkSizeLine =
    std::strlen("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");

struct Row {
    const char* name;
    milliseconds deadline;  // SetTimeout(); 0: none
    long stallBytes;
    milliseconds stallPeriod;
    std::function<Reply()> reply;
    bool succeeds;
    Failure kind;
    int status;
    const char* message;  // the text after the exception prefix
};

const Row kRows[] = {
    {"head lines trickling in, no deadline", milliseconds(0), 1, milliseconds(1000),
     [] { return trickled(Reply::json(kAnswer).bytes, 8, milliseconds(250)); }, true, Failure::None,
     200, ""},
    {"102 Processing again and again, no deadline", milliseconds(0), 1, milliseconds(1000),
     [] {
         // Each interim answer in a write of its own, then the answer at once.
         Reply reply =
             trickled(processingTimes(5) + Reply::json(kAnswer).bytes, 27, milliseconds(400));
         return reply;
     },
     true, Failure::None, 200, ""},
    {"silent past the stall period, no deadline", milliseconds(0), 1, milliseconds(1000),
     [] { return silentFor(milliseconds(5000)); }, false, Failure::Timeout, 0,
     "no byte arrived for 1000 ms"},
    // A negative deadline is none: the stall rule still ends a silent call.
    {"silent past the stall period, negative deadline", milliseconds(-5), 1, milliseconds(1000),
     [] { return silentFor(milliseconds(5000)); }, false, Failure::Timeout, 0,
     "no byte arrived for 1000 ms"},
    {"silent past the stall period, within a deadline", milliseconds(20000), 1, milliseconds(1000),
     [] { return silentFor(milliseconds(2000)); }, true, Failure::None, 200, ""},
    {"head lines trickling past the deadline", milliseconds(1000), 1, milliseconds(1000),
     [] { return trickled(Reply::json(kAnswer).bytes, 8, milliseconds(300)); }, false,
     Failure::Timeout, 200, "Operation timed out"},
    {"slower than the stall rule's bytes", milliseconds(0), 100, milliseconds(1000),
     [] { return trickled(Reply::json(kAnswer).bytes, 8, milliseconds(250)); }, false,
     Failure::Timeout, 200, "fewer than 100 bytes arrived in 1000 ms"},
    // Just the rule's bytes in every period, a piece each 600 ms: each piece
    // starts the period again, the rule's own count included.
    {"exactly the stall rule's bytes each time", milliseconds(0), 24, milliseconds(1000),
     [] { return trickled(Reply::json(kAnswer).bytes, 24, milliseconds(600)); }, true,
     Failure::None, 200, ""},
    // Every byte counts, whole lines or not.
    {"status line trickled a byte at a time", milliseconds(0), 1, milliseconds(1000),
     [] { return lineTrickled(Reply::json(kAnswer).bytes, 0, 8); }, true, Failure::None, 200, ""},
    {"header line trickled a byte at a time", milliseconds(0), 1, milliseconds(1000),
     [] { return lineTrickled(Reply::json(kAnswer).bytes, 17, 25); }, true, Failure::None, 200, ""},
    {"chunk-size line trickled a byte at a time", milliseconds(0), 1, milliseconds(1000),
     [] { return lineTrickled(chunkedAnswer(), kChunkSizeLine, kChunkSizeLine + 8); }, true,
     Failure::None, 200, ""},
    // The longest periods compare without overflow.
    {"stall period of milliseconds::max()", milliseconds(0), 1, milliseconds::max(),
     [] { return silentFor(milliseconds(300)); }, true, Failure::None, 200, ""},
    {"deadline of milliseconds::max()", milliseconds::max(), 1, milliseconds(1000),
     [] { return silentFor(milliseconds(300)); }, true, Failure::None, 200, ""},
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

class Deadline : public ::testing::TestWithParam<Row> {};

TEST_P(Deadline, EndsTheCallAsDocumented) {
    const Row& row = GetParam();
    ScriptedServer server;
    server.enqueue(row.reply());
    WalletRestApiClient client(server.baseUrl().c_str());
    client.SetStallRule(row.stallBytes, row.stallPeriod);
    client.SetTimeout(row.deadline);
    double balance = 0, earning = 0;
    const bool result = client.GetWalletStatus("t", balance, earning);
    EXPECT_EQ(result, row.succeeds) << client.LastError();
    EXPECT_EQ(client.LastFailure(), row.kind) << client.LastError();
    EXPECT_EQ(client.LastStatusCode(), row.status);
    if (row.succeeds) {
        EXPECT_EQ(earning, 2.0);
    } else {
        const std::string expected =
            std::string("Exception by getting the wallet status. Message: ") + row.message;
        EXPECT_EQ(std::string(client.LastError()).compare(0, expected.size(), expected), 0)
            << client.LastError();
        EXPECT_EQ(balance, 0.0);
    }
    EXPECT_EQ(server.requestCount(), 1u);
}

// The stall rule ends a silent call at its period, not at libcurl's next
// progress report (about once a second).
class StallRule : public ::testing::TestWithParam<long> {};

TEST_P(StallRule, EndsASilentCallOnTime) {
    const milliseconds period(GetParam());
    ScriptedServer server;
    Reply silent = Reply::json(kAnswer);
    silent.neverAnswer = true;
    server.enqueue(silent);
    WalletRestApiClient client(server.baseUrl().c_str());
    client.SetStallRule(1, period);
    double balance = 0, earning = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.GetWalletStatus("t", balance, earning));
    const auto took =
        std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(client.LastFailure(), Failure::Timeout) << client.LastError();
    EXPECT_EQ(std::string(client.LastError()),
              "Exception by getting the wallet status. Message: no byte arrived for " +
                  std::to_string(period.count()) + " ms");
    EXPECT_GE(took, period);
    // Checked only at libcurl's progress reports, a 400 ms rule ended at
    // 1,200 ms and a 1,500 ms one at 2,200 ms; on time it ends 1 to 2 ms
    // after its period. The bound leaves a loaded machine room to schedule.
    EXPECT_LT(took, period + milliseconds(450));
}

INSTANTIATE_TEST_SUITE_P(Periods, StallRule, ::testing::Values(400L, 1500L));

// The rule counts the bytes of the connection in use: after a large answer on
// a kept-alive connection that the service then drops, the request goes out
// again on a new one (whose socket may get the old one's number), and that
// connection's answer, trickling in, keeps the call alive.
TEST(StallRuleCounts, TheNewConnectionAfterAResendCountsFromItsStart) {
    ScriptedServer server;
    const std::string large = std::string(kAnswer) + std::string(4 << 20, ' ');
    server.enqueue(Reply::json(large));
    server.enqueue(Reply::closeReusedWithoutAnswer(
        trickled(Reply::json(kAnswer).bytes, 8, milliseconds(250))));
    server.enqueue(trickled(Reply::json(kAnswer).bytes, 8, milliseconds(250)));
    WalletRestApiClient client(server.baseUrl().c_str());
    client.SetStallRule(1, milliseconds(1000));
    double balance = 0, earning = 0;
    ASSERT_TRUE(client.GetWalletStatus("t", balance, earning)) << client.LastError();
    EXPECT_TRUE(client.GetWalletStatus("t", balance, earning)) << client.LastError();
    EXPECT_EQ(server.reusedConnectionsDropped(), 1u);
    EXPECT_EQ(earning, 2.0);
}

INSTANTIATE_TEST_SUITE_P(Rows, Deadline, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c != '\0'; ++c) {
                                 if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                             }
                             return name;
                         });

}  // namespace
}  // namespace testing
}  // namespace vantrel
