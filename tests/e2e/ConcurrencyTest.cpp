// Separate handles on separate threads are independent: 16 handles on 16
// threads, 500 calls each, every answer right.
#include <VantrelRestApiClient/VpnRestApiClient.h>
#include <VantrelRestApiClient/WalletRestApiClient.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "E2eSupport.h"
#include "Regions.h"

namespace vantrel {
namespace testing {
namespace {

// Even threads use a wallet client and odd ones a VPN client, eight of each, which makes 8000
// calls in all.
constexpr int kThreads = 16;
constexpr int kCallsPerThread = 500;

TEST(Concurrency, SixteenHandlesOnSixteenThreadsAllAnsweredCorrectly) {
    const std::string vpnToken = randomToken();
    testing::EmulatorProcess emulator({"--vpn-token", vpnToken});
    std::atomic<int> wrong{0};
    std::mutex mutex;
    std::vector<std::string> failures;  // what went wrong, for the failure message
    // Called from the worker threads, so the counter is atomic and the vector is guarded by the
    // mutex. The error text is copied into a string at once, because the pointer comes from a
    // client that the thread goes on using.
    auto note = [&](int thread, int call, const char* lastError) {
        ++wrong;
        std::lock_guard<std::mutex> lock(mutex);
        failures.push_back("thread " + std::to_string(thread) + " call " + std::to_string(call) +
                           ": '" + lastError + "'");
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop changes t while earlier threads
        // run. The rest is captured by reference, which holds only because the threads are joined
        // before those locals go away.
        threads.emplace_back([&, t] {
            if (t % 2 == 0) {
                WalletRestApiClient client(emulator.baseUrl().c_str());
                const Wallet w = createAndLogIn(client);  // two of the 500 calls
                for (int i = 2; i < kCallsPerThread; ++i) {
                    double balance = 0, earning = 0;
                    std::vector<WalletRestApiClient::TransactionsHistory> history;
                    // Wallets here share the same balance, so a status answer meant for another
                    // thread would look right. The history check tells them apart, since its one
                    // deposit must name this thread's own wallet.
                    const bool right =
                        i % 2 == 0 ? client.GetWalletStatus(w.token, balance, earning) &&
                                         balance == 100.0 && earning == 0.0
                                   : client.GetTransactionsHistory(w.token.c_str(), history) &&
                                         history.size() == 1 && history[0].walletTo == w.id;
                    if (!right) note(t, i, client.LastError());
                }
            } else {
                VpnRestApiClient client(emulator.baseUrl().c_str());
                for (int i = 0; i < kCallsPerThread; ++i) {
                    bool right;
                    if (i % 2 == 0) {
                        char server[256], password[256];
                        int port = 0;
                        // Only even i come here, yet i % 5 still reaches all five regions: 0, 2,
                        // 4, 6, 8 give 0, 2, 4, 1, 3.
                        right = client.GetServerParameters(vpnToken.c_str(), kRegionNames[i % 5],
                                                           server, 255, port, password, 255) &&
                                port > 0 && server[0] != '\0';
                    } else {
                        std::vector<std::pair<std::string, int>> counts;
                        right = client.GetServerRegions(vpnToken.c_str(), counts) &&
                                counts.size() == 5 && counts[3].first == "LONDON";
                    }
                    if (!right) note(t, i, client.LastError());
                }
            }
        });
    }
    // Joining comes first: after it no thread can touch the failures, so they are read without the
    // lock. Destroying a thread that is still joinable would end the program.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    for (const auto& failure : failures) ADD_FAILURE() << failure;
}

}  // namespace
}  // namespace testing
}  // namespace vantrel
