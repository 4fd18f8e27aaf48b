// A kept-alive connection on which the server wrote something unasked is
// never reused: the next call gets its own answer, on a new connection, and
// whatever waited on the old one is never taken for it.
#include <gtest/gtest.h>

#include <thread>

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

INSTANTIATE_TEST_SUITE_P(AllOperations, StaleConnection, ::testing::ValuesIn(allOperations()),
                         [](const ::testing::TestParamInfo<Operation>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace testing
}  // namespace vantrel
