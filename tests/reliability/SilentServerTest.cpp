// A server that accepts and never answers, before or after the TLS
// handshake: the stall rule or the connect limit ends the call. Scaled down
// to a 200 ms period; the default 30 seconds is the same rule with another
// period.
#include <gtest/gtest.h>

#include "Operations.h"
#include "ScriptedServer.h"

namespace vantrel {
namespace testing {
namespace {

using std::chrono::milliseconds;

struct Row {
    const char* name;
    bool https;  // the server reads the handshake as a request that never ends
    long stallBytes;
    milliseconds stallPeriod;  // 0: the rule off
    milliseconds connect;      // 0: the default
    const char* message;       // the text after the exception prefix; null: libcurl's own
};

const Row kRows[] = {
    {"no byte after the request", false, 1, milliseconds(200), milliseconds(0),
     "no byte arrived for 200 ms"},
    {"fewer bytes than the rule asks", false, 64, milliseconds(200), milliseconds(0),
     "fewer than 64 bytes arrived in 200 ms"},
    {"no byte of the handshake", true, 1, milliseconds(200), milliseconds(0),
     "no byte arrived for 200 ms"},
    {"the handshake past the connect limit, no stall rule", true, 1, milliseconds(0),
     milliseconds(200), nullptr},
};

template <typename Handle>
void apply(Handle& handle, const Row& row) {
    handle.SetStallRule(row.stallBytes, row.stallPeriod);
    handle.SetConnectTimeout(row.connect);
}

class SilentServer : public ::testing::TestWithParam<Operation> {};

TEST_P(SilentServer, TheTimeLimitEndsTheCall) {
    const Operation& operation = GetParam();
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        ScriptedServer server;
        Reply silence;
        silence.neverAnswer = true;
        server.enqueue(silence);
        std::string url = server.baseUrl();
        if (row.https) url.replace(0, 4, "https");
        Handles handles(url);
        apply(handles.vpn, row);
        apply(handles.wallet, row);

        const Outcome outcome = operation.call(handles, kToken);
        EXPECT_FALSE(outcome.result);
        EXPECT_EQ(outcome.failure, Failure::Timeout) << outcome.lastError;
        EXPECT_EQ(outcome.status, 0);
        EXPECT_TRUE(outcome.outputsAtEntry);
        const std::string prefix = operation.exceptionPrefix;
        if (row.message != nullptr) {
            EXPECT_EQ(outcome.lastError, prefix + row.message);
        } else {
            EXPECT_EQ(outcome.lastError.compare(0, prefix.size(), prefix), 0) << outcome.lastError;
            EXPECT_GT(outcome.lastError.size(), prefix.size());
        }
        if (!row.https) {
            EXPECT_EQ(server.requestCount(), 1u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllOperations, SilentServer, ::testing::ValuesIn(allOperations()),
                         [](const ::testing::TestParamInfo<Operation>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace testing
}  // namespace vantrel
