// A handle inherited through fork(): the child's calls never go out on the
// parent's connection, and the parent's connection serves it as before.
#include <VantrelRestApiClient/VpnRestApiClient.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "EchoService.h"
#include "ScriptedServer.h"

namespace vantrel {
namespace testing {
namespace {

// Makes `count` calls with tokens "<who>-<i>"; true when each answer was its own.
bool callsGetTheirOwnAnswers(VpnRestApiClient& vpn, const std::string& who, int count) {
    for (int i = 0; i < count; ++i) {
        const std::string token = who + "-" + std::to_string(i);
        char server[64], password[16];
        int port = 0;
        if (!vpn.GetServerParameters(token.c_str(), "LONDON", server, 63, port, password, 15) ||
            token != server) {
            return false;
        }
    }
    return true;
}

TEST(Fork, ParentAndChildEachGetTheirOwnAnswers) {
    ScriptedServer server;
    serveEchoes(server);
    server.recordRequests(true);
    VpnRestApiClient vpn(server.baseUrl().c_str());
    ASSERT_TRUE(callsGetTheirOwnAnswers(vpn, "before", 1)) << vpn.LastError();

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Nothing of the test framework runs here; the exit status says it all.
        const bool own = callsGetTheirOwnAnswers(vpn, "child", 20);
        ::_exit(own ? 0 : 1);
    }
    const bool parentOwn = callsGetTheirOwnAnswers(vpn, "parent", 20);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child got others' answers";
    EXPECT_TRUE(parentOwn) << vpn.LastError();
    // And once more after the child is gone.
    EXPECT_TRUE(callsGetTheirOwnAnswers(vpn, "after", 3)) << vpn.LastError();

    std::size_t parentConnection = 0;
    for (const RecordedRequest& request : server.requests()) {
        const std::string token = request.header("Authorization");
        if (token == "before-0") parentConnection = request.connection;
        if (token.rfind("child-", 0) == 0) {
            EXPECT_NE(request.connection, parentConnection) << token << " on the parent's";
        } else {
            EXPECT_EQ(request.connection, parentConnection) << token << " left the parent's";
        }
    }
    EXPECT_EQ(server.requestCount(), 44u);
}

}  // namespace
}  // namespace testing
}  // namespace vantrel
