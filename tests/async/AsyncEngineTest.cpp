// The event thread behind the asynchronous forms: many calls at once,
// cancellation, the handle's last copy going with calls in flight,
// callbacks that start calls, fork, deadlines, the stall rule, connections.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "AsyncSupport.h"
#include "ScriptedServer.h"

namespace vantrel {
namespace testing {
namespace {

using std::chrono::milliseconds;

// Answers /get_shadowsocks with the token as the server's name, so that a
// caller can tell its own answer from another's; a token starting "hold"
// gets no answer.
void serveEchoes(ScriptedServer& server, milliseconds delay = milliseconds(0)) {
    // `delay` is captured by value because the handler runs after this function has returned.
    server.answerWith("/get_shadowsocks", [delay](const RecordedRequest& request) {
        const std::string token = request.header("Authorization");
        // rfind from position 0 looks only at the start: "hold" and "hold-7" match, "on-hold" does
        // not.
        if (token.rfind("hold", 0) == 0) {
            Reply never;
            never.neverAnswer = true;
            return never;
        }
        // The token goes into the JSON as it is, so the tests' tokens must hold no quote or
        // backslash.
        Reply reply = Reply::json(R"({"server":")" + token + R"(","port":1,"password":"p"})");
        reply.delay = delay;
        return reply;
    });
}

// Counts what reached the server, not what the client was asked to send.
std::size_t requestsWithToken(const ScriptedServer& server, const std::string& token) {
    std::size_t count = 0;
    for (const RecordedRequest& request : server.requests()) {
        if (request.header("Authorization") == token) ++count;
    }
    return count;
}

// The even calls return futures and the odd ones take callbacks, 500 of each, all started before
// the first answer is waited for.
TEST(AsyncEngine, AThousandCallsFromOneThreadEachGetTheirOwnAnswer) {
    ScriptedServer server;
    server.recordRequests(false);
    serveEchoes(server);
    VpnRestApiClient vpn(server.baseUrl().c_str());
    std::vector<Call<ServerParameters>> futures;
    std::atomic<int> ownByCallback{0};
    std::atomic<int> callbacks{0};
    for (int i = 0; i < 1000; ++i) {
        const std::string token = "t-" + std::to_string(i);
        if (i % 2 == 0) {
            futures.push_back(vpn.GetServerParametersAsync(token, "LONDON"));
        } else {
            // `token` is captured by value, as it changes with each turn of the loop; the counters
            // are captured by reference and atomic, since callbacks run on another thread.
            vpn.GetServerParametersAsync(token, "LONDON", [&, token](Result<ServerParameters> r) {
                // Counted before `callbacks`, so that once that counter stands at 500 this one is
                // complete too.
                if (r.ok() && r.value().server == token) ++ownByCallback;
                ++callbacks;
            });
        }
    }
    for (std::size_t i = 0; i < futures.size(); ++i) {
        const Result<ServerParameters> result = futures[i].get();
        ASSERT_TRUE(result.ok()) << result.error();
        // Only even calls are in `futures`, so the index is doubled: futures[3] belongs to call 6
        // and expects "t-6".
        EXPECT_EQ(result.value().server, "t-" + std::to_string(2 * i));
    }
    // The futures being done says nothing about the callbacks, so these are waited for separately.
    ASSERT_TRUE(eventually([&] { return callbacks.load() == 500; }));
    EXPECT_EQ(ownByCallback.load(), 500);
}

TEST(AsyncEngine, CancelBeforeTheRequestIsSent) {
    ScriptedServer server;
    serveEchoes(server);
    VpnRestApiClient vpn(server.baseUrl().c_str());
    // Every connection to the host is taken by a call that gets no answer, so
    // the next call waits for one, unsent.
    std::vector<Call<ServerParameters>> holding;
    // "hold-0", "hold-1" and so on get no answer, so each keeps its connection until it is
    // cancelled.
    for (long i = 0; i < kHostConnections; ++i) {
        holding.push_back(vpn.GetServerParametersAsync("hold-" + std::to_string(i), "LONDON"));
    }
    // Without this wait the next call might get a connection ahead of a holding one and be sent
    // after all.
    ASSERT_TRUE(eventually([&] { return server.requestCount() == std::size_t(kHostConnections); }));
    Call<ServerParameters> waiting = vpn.GetServerParametersAsync("unsent", "LONDON");
    waiting.cancel();
    // A wait of zero: cancel() itself must have settled the call by the time it returns.
    ASSERT_TRUE(waiting.wait_for(milliseconds(0)));
    const Result<ServerParameters> result = waiting.get();
    EXPECT_EQ(result.failure(), Failure::Cancelled);
    // No answer ever began, so there is no status to report.
    EXPECT_EQ(result.status(), 0);
    // One held connection freed: a later call goes out, the cancelled one never.
    holding[0].cancel();
    // Waiting for the later answer shows that the queue has moved past the cancelled call; the
    // count below would otherwise prove nothing, being zero from the start.
    EXPECT_EQ(vpn.GetServerParametersAsync("later", "LONDON").get().value().server, "later");
    EXPECT_EQ(requestsWithToken(server, "unsent"), 0u);
}

TEST(AsyncEngine, CancelWhileWaitingForTheAnswerClosesTheConnection) {
    ScriptedServer server;
    serveEchoes(server);
    VpnRestApiClient vpn(server.baseUrl().c_str());
    Call<ServerParameters> call = vpn.GetServerParametersAsync("hold", "LONDON");
    // The request has to be at the server first, or this would be the unsent case again.
    ASSERT_TRUE(eventually([&] { return server.requestCount() == 1; }));
    call.cancel();
    EXPECT_EQ(call.get().failure(), Failure::Cancelled);
    // Polled, because the server notices the closed connection some time after the client's call
    // has ended.
    EXPECT_TRUE(eventually([&] { return server.silentAnswersDropped() == 1; }));
    // The handle goes on: the next call gets its answer.
    EXPECT_EQ(vpn.GetServerParametersAsync("next", "LONDON").get().value().server, "next");
}

TEST(AsyncEngine, CancelWhileReadingTheBodyClosesTheConnection) {
    ScriptedServer server;
    // 100,000 characters in pieces of 100 with 5 ms between them take about five seconds to send,
    // so the cancel below falls well inside the body.
    const std::string body =
        R"({"server":"s","port":1,"password":")" + std::string(100000, 'p') + "\"}";
    Reply slow = Reply::raw(
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body,
        false);
    slow.chunkSize = 100;
    slow.chunkPause = milliseconds(5);
    server.enqueue(slow);
    VpnRestApiClient vpn(server.baseUrl().c_str());
    Call<ServerParameters> call = vpn.GetServerParametersAsync("t", "LONDON");
    // The head and the start of the body are out.
    ASSERT_TRUE(eventually([&] { return server.trickledBytes() > 1000; }));
    call.cancel();
    EXPECT_EQ(call.get().failure(), Failure::Cancelled);
    EXPECT_TRUE(eventually([&] { return server.trickledAnswersDropped() == 1; }));
}

// Checks that pending calls, sent or still waiting, are all settled inside the last destructor, in
// both forms.
TEST(AsyncEngine, TheLastCopyGoingEndsEveryCallBeforeItsDestructorReturns) {
    ScriptedServer server;
    serveEchoes(server);
    std::vector<Call<ServerParameters>> futures;
    std::atomic<int> callbacks{0};
    std::atomic<int> cancelledCallbacks{0};
    {
        VpnRestApiClient vpn(server.baseUrl().c_str());
        // The calls are split between the two handles, so the first destructor to run is not the
        // last copy and only the second may end them.
        VpnRestApiClient copy(vpn);
        for (int i = 0; i < 100; ++i) {
            const std::string token = "hold-" + std::to_string(i);
            if (i % 2 == 0) {
                futures.push_back(vpn.GetServerParametersAsync(token, "LONDON"));
            } else {
                copy.GetServerParametersAsync(token, "LONDON", [&](Result<ServerParameters> r) {
                    if (r.failure() == Failure::Cancelled) ++cancelledCallbacks;
                    ++callbacks;
                });
            }
        }
        // By now as many calls are in flight as there are connections, and the rest of the hundred
        // wait unsent.
        ASSERT_TRUE(
            eventually([&] { return server.requestCount() == std::size_t(kHostConnections); }));
    }
    // Read at once and without polling on purpose: a callback run after the destructor would touch
    // counters that its caller may have given up.
    EXPECT_EQ(callbacks.load(), 50);
    EXPECT_EQ(cancelledCallbacks.load(), 50);
    for (Call<ServerParameters>& call : futures) {
        // The futures too must be ready already, so the wait is zero.
        ASSERT_TRUE(call.wait_for(milliseconds(0)));
        EXPECT_EQ(call.get().failure(), Failure::Cancelled);
    }
    // The closing of the held connections is seen from the server's side, which may lag, hence the
    // polling.
    EXPECT_TRUE(
        eventually([&] { return server.silentAnswersDropped() == std::size_t(kHostConnections); }));
}

TEST(AsyncEngine, ACallbackStartsTheNextCall) {
    ScriptedServer server;
    serveEchoes(server);
    VpnRestApiClient vpn(server.baseUrl().c_str());
    std::promise<std::string> second;
    // The inner call is started from inside the outer one's callback and takes a callback itself;
    // nothing waits on the event thread.
    vpn.GetServerParametersAsync("first", "LONDON", [&](Result<ServerParameters> first) {
        vpn.GetServerParametersAsync(
            first.value().server + "-then", "LONDON", [&](Result<ServerParameters> next) {
                second.set_value(next.ok() ? next.value().server : next.error());
            });
    });
    // The first answer echoes "first", which makes the second token "first-then". Waiting here
    // also keeps the captured locals alive until the inner callback has run.
    EXPECT_EQ(second.get_future().get(), "first-then");
}

TEST(AsyncEngine, ACallbackMayHoldTheLastCopyOfItsHandle) {
    ScriptedServer server;
    // The 20 ms give the block below time to end, so that the callback is left with the only copy
    // when it runs.
    serveEchoes(server, milliseconds(20));
    std::promise<std::string> ended;
    std::atomic<int> cancelled{0};
    {
        auto vpn = std::make_shared<VpnRestApiClient>(server.baseUrl().c_str());
        // The first callback starts calls that are still in flight when it,
        // holding the last copy, is dropped on the event thread: they end
        // Cancelled there.
        VpnRestApiClient copy(*vpn);
        // The call is started through `copy`, while the callback carries `vpn`; both outer copies
        // go at the end of the block.
        copy.GetServerParametersAsync(
            "first", "LONDON", [vpn, &ended, &cancelled](Result<ServerParameters> first) {
                for (int i = 0; i < 3; ++i) {
                    // These callbacks capture only the counter. Capturing `vpn` as well would keep
                    // the handle alive and nothing would be cancelled.
                    vpn->GetServerParametersAsync("hold", "LONDON",
                                                  [&cancelled](Result<ServerParameters> r) {
                                                      if (r.failure() == Failure::Cancelled) {
                                                          ++cancelled;
                                                      }
                                                  });
                }
                // Set while the callback still runs, so before its copy of the handle is dropped.
                ended.set_value(first.value().server);
            });
    }
    EXPECT_EQ(ended.get_future().get(), "first");
    // The promise is fulfilled before the three calls end, so their count has to be waited for.
    EXPECT_TRUE(eventually([&] { return cancelled.load() == 3; }));
}

// Eight threads share one state through their own copies of the handle, with some calls cancelled
// as they run.
TEST(AsyncEngine, CallsFromManyThreadsAtOnce) {
    ScriptedServer server;
    server.recordRequests(false);
    serveEchoes(server);
    VpnRestApiClient vpn(server.baseUrl().c_str());
    std::atomic<int> own{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            // A copy for each thread, so copying and destroying handles is exercised at the same
            // time as the calls.
            VpnRestApiClient mine(vpn);
            for (int i = 0; i < 25; ++i) {
                // Thread and call number make each token unique: thread 3, call 12 sends "3-12".
                const std::string token = std::to_string(t) + "-" + std::to_string(i);
                Call<ServerParameters> call = mine.GetServerParametersAsync(token, "LONDON");
                // A cancelled call may have ended before: then with its own answer.
                if (i % 5 == 0) call.cancel();
                const Result<ServerParameters> result = call.get();
                // Every fifth call is cancelled, and both endings are right for it: Cancelled, or
                // its own answer if that came first. The others must have their answer.
                if ((i % 5 == 0 && result.failure() == Failure::Cancelled) ||
                    (result.ok() && result.value().server == token)) {
                    ++own;
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    // 8 threads times 25 calls, so 200 means that no call was lost or given another's answer.
    EXPECT_EQ(own.load(), 200);
}

// Only the thread that calls fork() exists in the child, so the parent's event thread is missing
// there; the child must start its own and leave the parent's calls alone.
TEST(AsyncEngine, AForkedChildStartsAnEngineOfItsOwn) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer cannot start a thread in the child of a threaded process, "
                    "and the child's engine is one; the plain run covers it";
#elif defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "g++ 12's AddressSanitizer takes no lock of its allocator around fork: a "
                    "child forked while the parent's event thread allocates can hang in its "
                    "first allocation; the plain run covers it";
#endif
    ScriptedServer server;
    serveEchoes(server, milliseconds(100));
    VpnRestApiClient vpn(server.baseUrl().c_str());
    // A finished call first, so that the event thread is running and a connection has been opened
    // before the fork.
    ASSERT_TRUE(vpn.GetServerParametersAsync("before", "LONDON").get().ok());
    // With answers delayed by 100 ms, these five are normally still open when the process forks.
    std::vector<Call<ServerParameters>> inFlight;
    for (int i = 0; i < 5; ++i) {
        inFlight.push_back(vpn.GetServerParametersAsync("parent-" + std::to_string(i), "LONDON"));
    }
    // The child reports through a pipe, as its gtest failures would be recorded only in its own
    // memory.
    int verdict[2];
    ASSERT_EQ(::pipe(verdict), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(verdict[0]);
        bool own = true;
        std::vector<Call<ServerParameters>> calls;
        for (int i = 0; i < 5; ++i) {
            // The child uses the inherited handle itself, not a new one, since that is the case
            // under test.
            calls.push_back(vpn.GetServerParametersAsync("child-" + std::to_string(i), "LONDON"));
        }
        for (int i = 0; i < 5; ++i) {
            const Result<ServerParameters> result = calls[i].get();
            own = own && result.ok() && result.value().server == "child-" + std::to_string(i);
        }
        // One byte carries the verdict. The child then leaves through _exit(), which runs neither
        // destructors nor the remaining tests a second time.
        const char said = own ? 'y' : 'n';
        ::_exit(::write(verdict[1], &said, 1) == 1 ? 0 : 1);
    }
    ::close(verdict[1]);
    // The parent's calls must still get their own answers, undisturbed by what the child did with
    // the same handle.
    for (int i = 0; i < 5; ++i) {
        const Result<ServerParameters> result = inFlight[i].get();
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(result.value().server, "parent-" + std::to_string(i));
    }
    char said = '?';
    // Blocks until the child has written. As the parent's write end is closed, a child that dies
    // silently gives an end of file here, not a hang.
    EXPECT_EQ(::read(verdict[0], &said, 1), 1);
    ::close(verdict[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(said, 'y');
    EXPECT_TRUE(vpn.GetServerParametersAsync("after", "LONDON").get().ok());
    // The child's requests came on connections of its own.
    std::set<std::size_t> parents, children;
    // Requests are sorted by the prefix of their token; everything that does not start with
    // "child-" is the parent's.
    for (const RecordedRequest& request : server.requests()) {
        const std::string token = request.header("Authorization");
        (token.rfind("child-", 0) == 0 ? children : parents).insert(request.connection);
    }
    // A shared connection would mix the two processes' bytes on one socket, so the two sets may
    // have no member in common.
    for (const std::size_t connection : children) EXPECT_EQ(parents.count(connection), 0u);
}

TEST(AsyncEngine, TheDeadlineIsTheWholeCallWaitingIncluded) {
    ScriptedServer server;
    serveEchoes(server);
    VpnRestApiClient vpn(server.baseUrl().c_str());
    // Set before the calls start, so that all of them are made under this limit.
    vpn.SetTimeout(milliseconds(300));
    std::vector<Call<ServerParameters>> calls;
    // More than the connections: the last ones wait for one, and time out
    // all the same.
    for (long i = 0; i < kHostConnections + 4; ++i) {
        calls.push_back(vpn.GetServerParametersAsync("hold-" + std::to_string(i), "LONDON"));
    }
    for (Call<ServerParameters>& call : calls) {
        const Result<ServerParameters> result = call.get();
        // The last four calls never got a connection, and still end as Timeout like those that
        // were sent.
        EXPECT_EQ(result.failure(), Failure::Timeout) << result.error();
        // Only the start of the text is compared; what follows "Message: " is left open.
        EXPECT_TRUE(
            startsWith(result.error(), "Exception by getting server credentials. Message: "))
            << result.error();
    }
}

TEST(AsyncEngine, TheStallRuleEndsASilentCallAndSparesATrickle) {
    ScriptedServer server;
    // The server hands out its queued replies in order: silence for the first call, the trickle
    // for the second.
    Reply silent;
    silent.neverAnswer = true;
    server.enqueue(silent);
    const std::string body = R"({"server":"s","port":1,"password":"p"})";
    Reply trickle = Reply::json(body);
    // Each piece completes a head line or adds to the body well within the period.
    trickle.chunkSize = 40;
    // A piece every 60 ms leaves a wide margin below the 250 ms period, even on a slow machine.
    trickle.chunkPause = milliseconds(60);
    server.enqueue(trickle);
    VpnRestApiClient vpn(server.baseUrl().c_str());
    // At least one byte is wanted in each 250 ms, so the rule asks about silence and not about
    // speed.
    vpn.SetStallRule(1, milliseconds(250));
    const auto start = std::chrono::steady_clock::now();
    const Result<ServerParameters> stalled = vpn.GetServerParametersAsync("a", "LONDON").get();
    EXPECT_EQ(stalled.failure(), Failure::Timeout);
    EXPECT_EQ(stalled.error(),
              "Exception by getting server credentials. Message: no byte arrived for 250 ms");
    // Only a lower bound is checked, as an upper one would fail on a busy machine.
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(250));
    const Result<ServerParameters> trickled = vpn.GetServerParametersAsync("b", "LONDON").get();
    EXPECT_TRUE(trickled.ok()) << trickled.error();
}

// A lost answer does not tell whether the wallet was made, so sending the request again could make
// a second one.
TEST(AsyncEngine, CreateWalletGoesOnAConnectionOfItsOwnAndIsNeverSentTwice) {
    ScriptedServer server;
    server.enqueue(Reply::json(R"({"address":"a","balance":1,"earningBalance":2})"));
    server.enqueue(Reply::closeWithoutAnswer());
    WalletRestApiClient wallet(server.baseUrl().c_str());
    // This call leaves an idle connection behind, which the next request could take if it were
    // allowed to.
    ASSERT_TRUE(wallet.GetWalletStatusAsync("t").get().ok());
    const Result<NewWallet> created = wallet.CreateWalletAsync().get();
    EXPECT_EQ(created.failure(), Failure::Transport);
    const std::vector<RecordedRequest> requests = server.requests();
    // Two requests in all: the status and one creation. A repeated creation would be the third.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[1].connection, requests[0].connection);
}

// Bytes that arrive while no request is open belong to no call, so the connection that carried
// them must be given up.
TEST(AsyncEngine, AnIdleConnectionWithStrayBytesIsNotReused) {
    ScriptedServer server;
    Reply first = Reply::json(R"({"server":"first","port":1,"password":"p"})");
    first.afterwards =
        "HTTP/1.1 200 OK\r\nContent-Length: 43\r\n\r\n"
        R"({"server":"stray","port":1,"password":"p"})";
    server.enqueue(first);
    server.enqueue(Reply::json(R"({"server":"second","port":1,"password":"p"})"));
    VpnRestApiClient vpn(server.baseUrl().c_str());
    EXPECT_EQ(vpn.GetServerParametersAsync("t", "LONDON").get().value().server, "first");
    // The stray bytes must be out before the next call starts; otherwise the connection would look
    // idle and the test would pass without testing anything.
    ASSERT_TRUE(eventually([&] { return server.afterwardsWritten() == 1; }));
    // "second" comes from the queue, so the answer belongs to the request just sent and not to the
    // stray bytes.
    EXPECT_EQ(vpn.GetServerParametersAsync("t", "LONDON").get().value().server, "second");
}

// A server may answer 408 on an idle connection it is about to close, which says nothing about the
// new request.
TEST(AsyncEngine, A408OnAKeptConnectionIsSentOnceMoreOnANewOne) {
    ScriptedServer server;
    server.enqueue(Reply::json(R"({"server":"first","port":1,"password":"p"})"));
    server.enqueue(Reply::status(408, R"({"error":"idle"})"));
    server.enqueue(Reply::json(R"({"server":"again","port":1,"password":"p"})"));
    VpnRestApiClient vpn(server.baseUrl().c_str());
    // Atomic because the observer counts on the event thread while the test reads the number here.
    std::atomic<int> told{0};
    vpn.SetObserver([&](const Exchange&) { ++told; });
    ASSERT_EQ(vpn.GetServerParametersAsync("t", "LONDON").get().value().server, "first");
    const Result<ServerParameters> second = vpn.GetServerParametersAsync("t", "LONDON").get();
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(second.value().server, "again");
    const std::vector<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    // The 408 came on the connection kept from the first call, and the repeat went out on another.
    EXPECT_EQ(requests[1].connection, requests[0].connection);
    EXPECT_NE(requests[2].connection, requests[1].connection);
    // Three exchanges for two calls: the observer also hears of the 408 that the caller never
    // sees. It must be told before the result is delivered, as nothing waits here.
    EXPECT_EQ(told.load(), 3);
}

TEST(AsyncEngine, AKeptConnectionServesTheNextCall) {
    ScriptedServer server;
    serveEchoes(server);
    VpnRestApiClient vpn(server.baseUrl().c_str());
    // Each call is finished before the next starts; calls that overlap could rightly open more
    // than one connection.
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(vpn.GetServerParametersAsync("t", "LONDON").get().ok());
    EXPECT_EQ(server.connectionCount(), 1u);
}

TEST(AsyncEngine, TheObserverIsToldOnTheEventThread) {
    ScriptedServer server;
    serveEchoes(server);
    VpnRestApiClient vpn(server.baseUrl().c_str());
    std::mutex mutex;
    std::vector<std::thread::id> threads;
    std::vector<std::string> operations;
    // The observer runs on another thread than the test, so both vectors are guarded by the mutex.
    vpn.SetObserver([&](const Exchange& exchange) {
        std::lock_guard<std::mutex> lock(mutex);
        threads.push_back(std::this_thread::get_id());
        operations.push_back(exchange.operation);
    });
    ASSERT_TRUE(vpn.GetServerParametersAsync("a", "LONDON").get().ok());
    ASSERT_TRUE(vpn.GetServerParametersAsync("b", "LONDON").get().ok());
    std::lock_guard<std::mutex> lock(mutex);
    // Both calls are done, and each made one exchange, so two entries are due without further
    // waiting.
    ASSERT_EQ(operations.size(), 2u);
    EXPECT_EQ(operations[0], "GetServerParameters");
    EXPECT_NE(threads[0], std::this_thread::get_id());
    // Both calls were reported from one and the same thread, not from one started for each call.
    EXPECT_EQ(threads[0], threads[1]);
}

TEST(AsyncEngine, ACallOutlivesItsHandle) {
    ScriptedServer server;
    serveEchoes(server);
    Call<ServerParameters> call;
    // `done` needs some starting value to be declared outside the block; it is overwritten inside.
    Result<ServerParameters> done(Failure::None, 0, "");
    {
        VpnRestApiClient vpn(server.baseUrl().c_str());
        done = vpn.GetServerParametersAsync("kept", "LONDON").get();
        // Still open when the block ends, so the handle's destructor has to settle it.
        call = vpn.GetServerParametersAsync("hold", "LONDON");
    }
    // A result taken earlier stands by itself and can be read after the handle is gone.
    EXPECT_EQ(done.value().server, "kept");
    call.cancel();  // after the handle: harmless
    // The destructor had already ended the call as Cancelled, so the late cancel() changes
    // nothing.
    EXPECT_EQ(call.get().failure(), Failure::Cancelled);
    // get() hands the result out once and leaves the call empty; asking again gives
    // InvalidArgument, with no exception and no endless wait.
    EXPECT_FALSE(call.valid());
    EXPECT_EQ(call.get().failure(), Failure::InvalidArgument);
}

}  // namespace
}  // namespace testing
}  // namespace vantrel
