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

    // The child says how it did through a pipe, not its exit status: under
    // memcheck, the child's exit reports the parent's server threads, which
    // fork did not copy, as leaks, and changes the status.
    int verdict[2];
    ASSERT_EQ(::pipe(verdict), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Nothing of the test framework runs here.
        ::close(verdict[0]);
        const char own = callsGetTheirOwnAnswers(vpn, "child", 20) ? 'y' : 'n';
        const bool written = ::write(verdict[1], &own, 1) == 1;
        ::_exit(written ? 0 : 1);
    }
    ::close(verdict[1]);
    const bool parentOwn = callsGetTheirOwnAnswers(vpn, "parent", 20);
    char childOwn = '?';
    const ssize_t got = ::read(verdict[0], &childOwn, 1);
    ::close(verdict[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "the child did not exit";
    EXPECT_TRUE(got == 1 && childOwn == 'y') << "the child got others' answers";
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
