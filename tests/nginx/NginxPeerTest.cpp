// Every operation against Debian's nginx, over http and https: after an idle
// pause past nginx's keep-alive timeout, nginx has closed the connection that
// the handle keeps, and the next call still succeeds, reaching nginx once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <thread>

#include "NginxPeer.h"
#include "Operations.h"

// Read by the sanitizers' runtime when this program is built with them: the
// leak suppressions for OpenSSL's per-thread state on cpprestsdk's pool
// threads need the whole stack of each allocation (see tests/lsan.supp).
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace vantrel {
namespace testing {
namespace {

struct Case {
    Operation operation;
    bool https;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.operation.name << (c.https ? " over https" : " over http");
}

std::vector<Case> allCases() {
    std::vector<Case> cases;
    for (const bool https : {false, true}) {
        for (const Operation& operation : allOperations()) cases.push_back({operation, https});
    }
    return cases;
}

class NginxPeerTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        std::map<std::string, std::string> answers;
        for (const Operation& operation : allOperations()) {
            answers[operation.path] = operation.validAnswer;
        }
        nginx = std::make_unique<NginxPeer>(answers, std::chrono::seconds(1));
        // The HTTP library reads the trusted certificates when it opens a TLS
        // connection; this program's only one is the peer's own.
        ::setenv("SSL_CERT_FILE", nginx->certificate().c_str(), 1);
    }

    std::unique_ptr<NginxPeer> nginx;
};

TEST_P(NginxPeerTest, EveryCallSucceedsAfterAnIdlePausePastTheKeepAliveTimeout) {
    const Case& c = GetParam();
    Handles handles(c.https ? nginx->httpsUrl() : nginx->httpUrl());
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("call " + std::to_string(round + 1));
        const Outcome outcome = c.operation.call(handles, kToken);
        EXPECT_TRUE(outcome.result) << outcome.lastError;
        EXPECT_EQ(outcome.lastError, "");
        if (round < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    }
    // nginx writes a request's log line after it has sent the answer: give
    // the last line a moment, and any line too many a moment more.
    for (int i = 0; i < 300 && nginx->accessLog().size() < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string line = std::string(c.operation.method) + " " + c.operation.path + " 200";
    EXPECT_EQ(nginx->accessLog(), std::vector<std::string>(3, line))
        << "each call reaches nginx exactly once";
}

INSTANTIATE_TEST_SUITE_P(AllOperations, NginxPeerTest, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.operation.name) +
                                    (info.param.https ? "Https" : "Http");
                         });

}  // namespace
}  // namespace testing
}  // namespace vantrel
