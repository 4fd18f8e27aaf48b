// A kept-alive connection on which the server wrote something unasked is
// never reused: the next call gets its own answer, on a new connection, and
// whatever waited on the old one is never taken for it; a 408 that met the
// request on it is the one answer that sends the request again.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Operations.h"
#include "ScriptedServer.h"

namespace vantrel {
namespace testing {
namespace {

struct Row {
    const char* name;
    std::string afterwards;  // what the server writes, unasked, after the first answer
    std::chrono::milliseconds delay;
    bool closeAfterwards;
};

const Row kRows[] = {
    {"a stray answer right after the answer", "", std::chrono::milliseconds(0), false},
    {"a late stray answer", "", std::chrono::milliseconds(50), false},
    {"a 408 on the idle connection, then close",
     "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Length: 0\r\n\r\n",
     std::chrono::milliseconds(20), true},
    {"bytes that are not HTTP", "garbage\r\n", std::chrono::milliseconds(20), false},
};

class StaleConnection : public ::testing::TestWithParam<Operation> {};

TEST_P(StaleConnection, TheNextCallGetsItsOwnAnswer) {
    const Operation& operation = GetParam();
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        ScriptedServer server;
        Reply first = Reply::json(operation.validAnswer);
        // By default the stray bytes are a valid answer of this very
        // operation: taken for the next call's, they would pass as success.
        first.afterwards = row.afterwards.empty() ? first.bytes : row.afterwards;
        first.afterDelay = row.delay;
        first.closeAfterwards = row.closeAfterwards;
        server.enqueue(first);
        server.enqueue(Reply::status(404, R"({"error":"the second call's own answer"})"));
        Handles handles(server.baseUrl());

        const Outcome one = operation.call(handles, kToken);
        EXPECT_TRUE(one.result) << one.lastError;
        for (int i = 0; i < 10000 && server.afterwardsWritten() == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(server.afterwardsWritten(), 1u);

        const Outcome two = operation.call(handles, kToken);
        EXPECT_FALSE(two.result);
        EXPECT_EQ(two.failure, Failure::Status) << two.lastError;
        EXPECT_EQ(two.status, 404);
        EXPECT_EQ(two.lastError,
                  operation.statusPrefix +
                      std::string("404; the service says: the second call's own answer"));
        EXPECT_TRUE(two.outputsAtEntry);
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1].connection, 2u) << "the stale connection was reused";
        EXPECT_EQ(requests[1].target, operation.path);
        EXPECT_EQ(requests[1].body, operation.body);
    }
}

const char* const k408AndClose =
    "HTTP/1.1 408 Request Timeout\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";

// The server's idle limit ran out as the request arrived on the kept-alive
// connection: its 408 says the request was not processed, so it goes out once
// more on a new connection, and the observer sees both exchanges. Only once:
// a 408 on the new connection reaches the caller. CreateWallet never goes out
// on a kept-alive connection, so it is never sent twice.
TEST_P(StaleConnection, A408OnAReusedConnectionIsSentOnceMoreOnANewOne) {
    const Operation& operation = GetParam();
    const bool reuses = operation.path != std::string("/createWallet");
    ScriptedServer server;
    server.enqueue(Reply::json(operation.validAnswer));
    server.enqueue(Reply::raw(k408AndClose));
    server.enqueue(Reply::json(operation.validAnswer));
    server.enqueue(Reply::raw(k408AndClose));
    server.enqueue(Reply::raw(k408AndClose));
    Handles handles(server.baseUrl());
    std::vector<Exchange> seen;
    const Observer observer = [&seen](const Exchange& exchange) { seen.push_back(exchange); };
    handles.vpn.SetObserver(observer);
    handles.wallet.SetObserver(observer);

    ASSERT_TRUE(operation.call(handles, kToken).result);
    const Outcome two = operation.call(handles, kToken);
    auto requests = server.requests();
    if (!reuses) {
        EXPECT_FALSE(two.result);
        EXPECT_EQ(two.failure, Failure::Status);
        EXPECT_EQ(two.status, 408);
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1].connection, 2u);
        EXPECT_EQ(seen.size(), 2u);
        return;
    }
    EXPECT_TRUE(two.result) << two.lastError;
    EXPECT_EQ(two.status, 200);
    EXPECT_EQ(two.lastError, "");
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].connection, 1u);
    EXPECT_EQ(requests[2].connection, 2u);
    EXPECT_EQ(requests[2].body, operation.body);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1].status, 408);
    EXPECT_EQ(seen[1].failure, Failure::Status);
    EXPECT_TRUE(seen[1].reusedConnection);
    EXPECT_EQ(seen[2].status, 200);
    EXPECT_FALSE(seen[2].reusedConnection);

    const Outcome three = operation.call(handles, kToken);
    EXPECT_FALSE(three.result);
    EXPECT_EQ(three.failure, Failure::Status);
    EXPECT_EQ(three.status, 408);
    requests = server.requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[3].connection, 2u);
    EXPECT_EQ(requests[4].connection, 3u);
    EXPECT_EQ(seen.size(), 5u);
}

INSTANTIATE_TEST_SUITE_P(AllOperations, StaleConnection, ::testing::ValuesIn(allOperations()),
                         [](const ::testing::TestParamInfo<Operation>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace testing
}  // namespace vantrel
