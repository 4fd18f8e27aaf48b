// A server that accepts and never answers: the default 30 seconds without
// progress must end the call. Slow by nature, so it runs in a
// program of its own under the CTest label "slow".
#include <gtest/gtest.h>

#include "Operations.h"
#include "ScriptedServer.h"

namespace vantrel {
namespace testing {
namespace {

class SilentServer : public ::testing::TestWithParam<const char*> {};

TEST_P(SilentServer, TimeoutEndsTheCallWithTheExceptionPrefix) {
    for (const auto& operation : allOperations()) {
        if (std::string(operation.name) != GetParam()) continue;
        ScriptedServer server;
        Reply silence;
        silence.neverAnswer = true;
        server.enqueue(silence);
        const Outcome outcome = operation.run(server.baseUrl(), kToken);
        EXPECT_FALSE(outcome.result);
        const std::string prefix = operation.exceptionPrefix;
        EXPECT_EQ(outcome.lastError.compare(0, prefix.size(), prefix), 0) << outcome.lastError;
        EXPECT_TRUE(outcome.outputsAtEntry);
        EXPECT_EQ(outcome.failure, Failure::Timeout);
        EXPECT_EQ(outcome.status, 0);
        return;
    }
    FAIL() << "no operation named " << GetParam();
}

// One operation of each class; they run as separate CTest cases, in parallel.
INSTANTIATE_TEST_SUITE_P(OneOfEachClass, SilentServer,
                         ::testing::Values("GetServerParameters", "GetTransactionsHistory"));

}  // namespace
}  // namespace testing
}  // namespace vantrel
