// Many threads on one handle, on copies of it and on separate handles: every
// answer reaches the call that asked for it, and LastError(), LastFailure()
// and LastStatusCode() are each thread's own. Also run under ThreadSanitizer.
#include <VantrelRestApiClient/VpnRestApiClient.h>
#include <VantrelRestApiClient/WalletRestApiClient.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EchoService.h"
#include "ScriptedServer.h"

namespace vantrel {
namespace testing {
namespace {

enum class Sharing { SeparateHandles, CopiesOfOneHandle, OneHandle };

struct Clients {
    VpnRestApiClient& vpn;
    WalletRestApiClient& wallet;
};

constexpr int kThreads = 8;
constexpr int kCalls = 500;

// One thread's calls: proxy credentials and balances with its own tokens,
// and every third call a token the service refuses. Returns what went wrong.
std::string runCalls(Clients clients, int thread) {
    for (int call = 0; call < kCalls; ++call) {
        const std::string token = "t-" + std::to_string(thread) + "-" + std::to_string(call);
        if (call % 3 == 2) {
            double balance = -1, earning = -1;
            const std::string refused = "fail-" + token;
            if (clients.wallet.GetWalletStatus(refused, balance, earning)) {
                return "a refused token succeeded";
            }
            if (clients.wallet.LastFailure() != Failure::Status ||
                clients.wallet.LastStatusCode() != 404 ||
                std::string(clients.wallet.LastError()) !=
                    "Cannot get the wallet status. Status code: 404; the service says: no such "
                    "token") {
                return "another thread's outcome after a refusal: " +
                       std::string(clients.wallet.LastError());
            }
            continue;
        }
        if (call % 2 == 0) {
            char server[64], password[16];
            int port = 0;
            if (!clients.vpn.GetServerParameters(token.c_str(), "LONDON", server, 63, port,
                                                 password, 15)) {
                return std::string("failed: ") + clients.vpn.LastError();
            }
            if (std::string(server) != token || port != 8388) {
                return "got " + std::string(server) + " for " + token;
            }
            if (*clients.vpn.LastError() != '\0' || clients.vpn.LastStatusCode() != 200) {
                return "another thread's outcome after a success";
            }
        } else {
            double balance = -1, earning = -1;
            if (!clients.wallet.GetWalletStatus(token, balance, earning)) {
                return std::string("failed: ") + clients.wallet.LastError();
            }
            if (balance != numberOf(token)) {
                return "got the balance " + std::to_string(balance) + " for " + token;
            }
            if (clients.wallet.LastFailure() != Failure::None) {
                return "another thread's kind after a success";
            }
        }
    }
    return "";
}

class Threads : public ::testing::TestWithParam<Sharing> {};

TEST_P(Threads, EveryAnswerAndOutcomeIsTheCallersOwn) {
    ScriptedServer server;
    serveEchoes(server);
    const std::string url = server.baseUrl();
    VpnRestApiClient sharedVpn(url.c_str());
    WalletRestApiClient sharedWallet(url.c_str());

    std::vector<std::string> problems(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            switch (GetParam()) {
                case Sharing::SeparateHandles: {
                    VpnRestApiClient vpn(url.c_str());
                    WalletRestApiClient wallet(url.c_str());
                    problems[t] = runCalls({vpn, wallet}, t);
                    break;
                }
                case Sharing::CopiesOfOneHandle: {
                    VpnRestApiClient vpn(sharedVpn);
                    WalletRestApiClient wallet = sharedWallet;
                    problems[t] = runCalls({vpn, wallet}, t);
                    break;
                }
                case Sharing::OneHandle:
                    problems[t] = runCalls({sharedVpn, sharedWallet}, t);
                    break;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(problems[t], "") << "thread " << t;
    // Calls in parallel each held a connection; given back, they serve again.
    EXPECT_LE(server.connectionCount(), static_cast<std::size_t>(2 * kThreads));
}

INSTANTIATE_TEST_SUITE_P(Sharing, Threads,
                         ::testing::Values(Sharing::SeparateHandles, Sharing::CopiesOfOneHandle,
                                           Sharing::OneHandle),
                         [](const ::testing::TestParamInfo<Sharing>& info) {
                             switch (info.param) {
                                 case Sharing::SeparateHandles:
                                     return "SeparateHandles";
                                 case Sharing::CopiesOfOneHandle:
                                     return "CopiesOfOneHandle";
                                 case Sharing::OneHandle:
                                     return "OneHandle";
                             }
                             return "";
                         });

// A thread that never called sees an empty outcome, whatever the others did;
// a thread's LastError() text stays put while other threads call.
TEST(ThreadOutcomes, ATextLastsUntilItsOwnThreadCallsAgain) {
    ScriptedServer server;
    serveEchoes(server);
    WalletRestApiClient wallet(server.baseUrl().c_str());
    double balance = 0, earning = 0;
    ASSERT_FALSE(wallet.GetWalletStatus("fail-1", balance, earning));
    const char* text = wallet.LastError();
    const std::string before = text;

    std::thread other([&] {
        EXPECT_STREQ(wallet.LastError(), "");
        EXPECT_EQ(wallet.LastFailure(), Failure::None);
        EXPECT_EQ(wallet.LastStatusCode(), 0);
        double b = 0, e = 0;
        for (int i = 0; i < 20; ++i) EXPECT_TRUE(wallet.GetWalletStatus("t-2", b, e));
        EXPECT_FALSE(wallet.GetWalletStatus("line\nbreak", b, e));
        EXPECT_EQ(wallet.LastFailure(), Failure::InvalidArgument);
    });
    other.join();
    EXPECT_EQ(wallet.LastError(), text);
    EXPECT_EQ(std::string(text), before);
    EXPECT_EQ(wallet.LastStatusCode(), 404);
}

// glibc gives a new thread the id of one that ended; the new thread still
// starts with no outcome on the state, and a pointer that a living thread
// holds stays put while such threads come, call and go (also run under
// AddressSanitizer, where a freed text would be caught).
TEST(ThreadOutcomes, ANewThreadNeverReadsAFinishedThreadsOutcome) {
    ScriptedServer server;
    serveEchoes(server);
    WalletRestApiClient wallet(server.baseUrl().c_str());
    double balance = 0, earning = 0;
    ASSERT_FALSE(wallet.GetWalletStatus("fail-main", balance, earning));
    const char* text = wallet.LastError();
    const std::string before = text;

    int stale = 0, reusedIds = 0;
    std::thread::id previous;
    for (int round = 0; round < 200; ++round) {
        std::thread failing([&] {
            double b = 0, e = 0;
            EXPECT_FALSE(wallet.GetWalletStatus("fail-" + std::to_string(round), b, e));
            EXPECT_EQ(wallet.LastStatusCode(), 404);
            // A state that ends while this thread still holds its record.
            WalletRestApiClient brief(server.baseUrl().c_str());
            EXPECT_FALSE(brief.GetWalletStatus("fail-brief", b, e));
            previous = std::this_thread::get_id();
        });
        failing.join();
        std::thread fresh([&] {
            if (std::this_thread::get_id() == previous) ++reusedIds;
            if (*wallet.LastError() != '\0' || wallet.LastFailure() != Failure::None ||
                wallet.LastStatusCode() != 0) {
                ++stale;
            }
        });
        fresh.join();
    }
    EXPECT_EQ(stale, 0) << "of 200 new threads, " << reusedIds << " with a finished one's id";
    EXPECT_EQ(wallet.LastError(), text);
    EXPECT_EQ(std::string(text), before);
}

}  // namespace
}  // namespace testing
}  // namespace vantrel
