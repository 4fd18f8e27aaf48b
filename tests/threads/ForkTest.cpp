// A handle inherited through fork(): the child's calls never go out on the
// parent's connection, and the parent's connection serves it as before; the
// child keeps none of the parent's connections, whichever thread's they were;
// a program started by exec inherits none.
#include <VantrelRestApiClient/VpnRestApiClient.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

// The connections to 127.0.0.1:`port` whose sockets the process `pid`
// holds, from /proc: its descriptors' socket inodes met in the kernel's TCP
// table with that remote port.
std::size_t connectionsHeldBy(pid_t pid, std::uint16_t port) {
    std::set<std::string> inodes;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    if (DIR* fds = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(fds)) {
            char target[128] = {};
            const std::string link = folder + "/" + entry->d_name;
            const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
            const std::string text(target, length > 0 ? static_cast<std::size_t>(length) : 0);
            if (text.rfind("socket:[", 0) == 0) inodes.insert(text.substr(8, text.size() - 9));
        }
        ::closedir(fds);
    }
    char remote[16];
    std::snprintf(remote, sizeof remote, ":%04X", port);
    std::size_t held = 0;
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the column names
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, peer, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> peer >> state >> queues >> timer >> retransmits >> uid >>
            timeout >> inode;
        if (peer.size() > 5 && peer.compare(peer.size() - 5, 5, remote) == 0 &&
            inodes.count(inode) != 0) {
            ++held;
        }
    }
    return held;
}

// `threads` threads at once on copies of `vpn`, each leaving a kept-alive
// connection in the state's pool (in its thread's slot or in the list).
void callFromThreads(VpnRestApiClient& vpn, int threads) {
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
        running.emplace_back([&vpn, t] {
            VpnRestApiClient copy(vpn);
            EXPECT_TRUE(callsGetTheirOwnAnswers(copy, "thread" + std::to_string(t), 3))
                << copy.LastError();
        });
    }
    for (auto& thread : running) thread.join();
}

TEST(Fork, AChildKeepsNoneOfTheParentsConnections) {
    ScriptedServer server;
    serveEchoes(server);
    VpnRestApiClient vpn(server.baseUrl().c_str());
    callFromThreads(vpn, 16);
    ASSERT_GE(connectionsHeldBy(::getpid(), server.port()), 2u);

    // The child makes one call, says so, and waits to be looked at.
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        ::close(done[1]);
        const char own = callsGetTheirOwnAnswers(vpn, "child", 1) ? 'y' : 'n';
        char wait = 0;
        const bool told = ::write(ready[1], &own, 1) == 1 && ::read(done[0], &wait, 1) >= 0;
        ::_exit(told ? 0 : 1);
    }
    ::close(ready[1]);
    ::close(done[0]);
    char childOwn = '?';
    const ssize_t got = ::read(ready[0], &childOwn, 1);
    const std::size_t held = connectionsHeldBy(child, server.port());
    ::close(done[1]);
    ::close(ready[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(got == 1 && childOwn == 'y') << "the child's call failed";
    // Its own call's kept-alive connection, and nothing of the parent's.
    EXPECT_EQ(held, 1u);
    EXPECT_TRUE(callsGetTheirOwnAnswers(vpn, "after", 3)) << vpn.LastError();
}

TEST(Fork, AProgramStartedByExecInheritsNoConnection) {
    ScriptedServer server;
    serveEchoes(server);
    VpnRestApiClient vpn(server.baseUrl().c_str());
    callFromThreads(vpn, 4);
    const std::size_t kept = connectionsHeldBy(::getpid(), server.port());
    ASSERT_GE(kept, 1u);

    // A program that waits until its standard input closes.
    int input[2];
    ASSERT_EQ(::pipe2(input, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    char program[] = "/bin/cat";
    char* const argv[] = {program, nullptr};
    char* const envp[] = {nullptr};
    pid_t spawned = 0;
    const int failed = ::posix_spawn(&spawned, program, &actions, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ASSERT_EQ(failed, 0);
    // Exec has happened once /proc shows the new program.
    std::string name;
    for (int i = 0; i < 10000 && name != "cat"; ++i) {
        std::ifstream comm("/proc/" + std::to_string(spawned) + "/comm");
        std::getline(comm, name);
        if (name != "cat") std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(name, "cat");
    const std::size_t inherited = connectionsHeldBy(spawned, server.port());
    ::close(input[1]);
    int status = 0;
    ASSERT_EQ(::waitpid(spawned, &status, 0), spawned);
    EXPECT_EQ(inherited, 0u) << "of " << kept << " kept-alive connections";
    EXPECT_EQ(connectionsHeldBy(::getpid(), server.port()), kept);
}

// In a process of its own (a child), every descriptor taken: the call fails
// and its text says why, rather than "Couldn't connect to server".
TEST(Descriptors, ACallThatFindsNoFreeDescriptorSaysSo) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "UBSan's own memory checks need descriptors (a pipe) and fail without them";
#endif
    ScriptedServer server;
    serveEchoes(server);
    const std::string url = server.baseUrl();
    int verdict[2];
    ASSERT_EQ(::pipe(verdict), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(verdict[0]);
        VpnRestApiClient vpn(url.c_str());
        rlimit few{256, 256};
        ::setrlimit(RLIMIT_NOFILE, &few);
        while (::dup(0) >= 0) {
        }
        char server[64], password[16];
        int port = 0;
        const bool result =
            vpn.GetServerParameters("t-1", "LONDON", server, 63, port, password, 15);
        const std::string text = std::string(result ? "succeeded" : vpn.LastError()) + "|" +
                                 to_string(vpn.LastFailure());
        const bool written =
            ::write(verdict[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(verdict[1]);
    std::string said;
    char piece[512];
    for (ssize_t got; (got = ::read(verdict[0], piece, sizeof piece)) > 0;) {
        said.append(piece, static_cast<std::size_t>(got));
    }
    ::close(verdict[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(said,
              "Exception by getting server credentials. Message: no file descriptor was free for a "
              "connection: Too many open files|connect");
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
