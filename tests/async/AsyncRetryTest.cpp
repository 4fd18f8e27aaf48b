// Retries of the asynchronous forms against the scripted server: the same
// operations and outcomes as the synchronous calls retry (counted as the
// server saw them), the attempts the observer is told of, the budget that
// asynchronous and synchronous calls of one handle share, the deadline over
// the whole call, and a call cancelled or its handle gone while it waits.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AsyncSupport.h"
#include "LoopbackPorts.h"
#include "Operations.h"
#include "RetryPolicies.h"
#include "ScriptedServer.h"

namespace vantrel {
namespace testing {
namespace {

using std::chrono::milliseconds;

// What the observer of a handle was told, in order.
struct Attempts {
    std::mutex mutex;
    std::vector<Exchange> seen;

    Observer observer() {
        return [this](const Exchange& exchange) {
            std::lock_guard<std::mutex> lock(mutex);
            seen.push_back(exchange);
        };
    }
    std::vector<Exchange> snapshot() {
        std::lock_guard<std::mutex> lock(mutex);
        return seen;
    }
};

const char* validAnswerOf(const std::string& operation) {
    for (const Operation& row : allOperations()) {
        if (operation == row.name) return row.validAnswer;
    }
    throw std::logic_error("no operation " + operation);
}

bool retriedOperation(const std::string& name, bool retryLogin) {
    return name == "GetWalletStatus" || name == "GetTransactionsHistory" ||
           name == "GetServerParameters" || name == "GetServerRegions" ||
           (name == "LoginToWallet" && retryLogin);
}

// One call of the table: its own server (or none yet) and handles, so that
// every call can be in flight at once. The handles go first: their event
// thread may be in the observer, which writes the server.
struct Case {
    const AsyncOperation* operation;
    Form form;
    bool retryLogin;
    ReservedPort reserved;  // the base URL when the row starts refused
    std::unique_ptr<ScriptedServer> server;
    Attempts attempts;
    std::unique_ptr<VpnRestApiClient> vpn;
    std::unique_ptr<WalletRestApiClient> wallet;
    Ended ended;
};

struct Row {
    const char* name;
    // Sets the case's server up before the call (or leaves it refused).
    void (*before)(Case&);
    // Run by the observer on the event thread after each attempt.
    void (*afterAttempt)(Case&, const Exchange&);
    bool retried;  // the rule retries this outcome
    bool served;   // the retry, when there is one, is answered with a 200
    Failure lastFailure;
    int lastStatus;
    int attemptsWhenRetried;
    milliseconds waitBeforeSecond;  // the wait the observer is told of; -1: any backoff
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

void noSetUp(Case&) {}
void nothingAfter(Case&, const Exchange&) {}

const Row kRows[] = {
    {"503 with Retry-After 1, then 200",
     [](Case& c) {
         c.server = std::make_unique<ScriptedServer>();
         c.server->enqueue(
             Reply::status(503, R"({"error":"busy"})", "application/json", "Retry-After: 1\r\n"));
         c.server->enqueue(Reply::json(validAnswerOf(c.operation->name)));
     },
     nothingAfter, true, true, Failure::Status, 503, 2, milliseconds(1000)},
    {"refused, then served", noSetUp,
     [](Case& c, const Exchange& exchange) {
         // The service comes up between the attempts.
         if (exchange.failure != Failure::Connect || c.server) return;
         c.server = std::make_unique<ScriptedServer>(c.reserved.port());
         c.server->enqueue(Reply::json(validAnswerOf(c.operation->name)));
     },
     true, true, Failure::Connect, 0, 2, milliseconds(-1)},
    {"refused throughout", noSetUp, nothingAfter, true, false, Failure::Connect, 0, 3,
     milliseconds(-1)},
    {"500",
     [](Case& c) {
         c.server = std::make_unique<ScriptedServer>();
         c.server->enqueue(Reply::status(500, R"({"error":"broken"})"));
         c.server->enqueue(Reply::json(validAnswerOf(c.operation->name)));
     },
     nothingAfter, false, false, Failure::Status, 500, 1, milliseconds(0)},
};

class RetriedOutcomes : public ::testing::TestWithParam<Row> {};

// Every operation in both forms, with and without retryLogin, all in flight
// at once so that the row's waits are taken once.
TEST_P(RetriedOutcomes, AsTheSynchronousCallsRetry) {
    const Row& row = GetParam();
    std::vector<std::unique_ptr<Case>> cases;
    for (const AsyncOperation& operation : asyncOperations()) {
        for (const Form form : {Form::Future, Form::Callback}) {
            for (const bool retryLogin : {false, true}) {
                auto c = std::make_unique<Case>();
                c->operation = &operation;
                c->form = form;
                c->retryLogin = retryLogin;
                row.before(*c);
                const std::string url = c->server ? c->server->baseUrl() : c->reserved.url();
                c->vpn = std::make_unique<VpnRestApiClient>(url.c_str());
                c->wallet = std::make_unique<WalletRestApiClient>(url.c_str());
                ASSERT_TRUE(c->vpn->SetRetryPolicy(quickPolicy(3, retryLogin)));
                ASSERT_TRUE(c->wallet->SetRetryPolicy(quickPolicy(3, retryLogin)));
                Case* kept = c.get();
                const Observer told = kept->attempts.observer();
                const Observer observer = [kept, told, &row](const Exchange& exchange) {
                    told(exchange);
                    row.afterAttempt(*kept, exchange);
                };
                c->vpn->SetObserver(observer);
                c->wallet->SetObserver(observer);
                cases.push_back(std::move(c));
            }
        }
    }
    std::vector<std::future<void>> running;
    for (auto& c : cases) {
        Case* kept = c.get();
        running.push_back(std::async(std::launch::async, [kept] {
            kept->ended = kept->operation->run(*kept->vpn, *kept->wallet, kept->form, "tok");
        }));
    }
    for (std::future<void>& call : running) call.get();

    for (auto& c : cases) {
        const std::string name = c->operation->name;
        SCOPED_TRACE(name + ", " + nameOf(c->form) + " form" +
                     (c->retryLogin ? ", retryLogin" : ""));
        const bool again = row.retried && retriedOperation(name, c->retryLogin);
        const int attempts = again ? row.attemptsWhenRetried : 1;
        const std::vector<Exchange> seen = c->attempts.snapshot();
        ASSERT_EQ(seen.size(), static_cast<std::size_t>(attempts));
        for (int i = 0; i < attempts; ++i) {
            EXPECT_EQ(seen[i].attempt, i + 1);
            EXPECT_EQ(seen[i].operation, name);
        }
        EXPECT_EQ(seen[0].waitedBefore, milliseconds(0));
        if (attempts > 1 && row.waitBeforeSecond.count() >= 0) {
            EXPECT_EQ(seen[1].waitedBefore, row.waitBeforeSecond);
        }
        // A refused connection is not a request the server saw.
        std::size_t requests = 0;
        if (row.lastStatus != 0) requests = static_cast<std::size_t>(attempts);
        if (row.served && again) requests = 1 + (row.lastStatus != 0 ? 1 : 0);
        EXPECT_EQ(c->server ? c->server->requestCount() : 0u, requests);
        if (again && row.served) {
            EXPECT_TRUE(c->ended.ok) << c->ended.error;
            EXPECT_EQ(c->ended.failure, Failure::None);
            EXPECT_EQ(c->ended.status, 200);
            EXPECT_EQ(c->ended.error, "");
            EXPECT_EQ(seen.back().failure, Failure::None);
        } else {
            EXPECT_FALSE(c->ended.ok);
            EXPECT_EQ(c->ended.failure, row.lastFailure);
            EXPECT_EQ(c->ended.status, row.lastStatus);
            EXPECT_TRUE(startsWith(c->ended.error, row.lastStatus != 0
                                                       ? c->operation->failurePhrase
                                                       : c->operation->exceptionPhrase))
                << c->ended.error;
            const std::string suffix = " (after " + std::to_string(attempts) + " attempts)";
            const bool named = c->ended.error.size() > suffix.size() &&
                               c->ended.error.compare(c->ended.error.size() - suffix.size(),
                                                      suffix.size(), suffix) == 0;
            EXPECT_EQ(named, attempts > 1) << c->ended.error;
            EXPECT_EQ(c->ended.error.find("attempts") != std::string::npos, attempts > 1)
                << c->ended.error;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RetriedOutcomes, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             std::string name;
                             for (const char c : std::string(info.param.name)) {
                                 name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
                             }
                             return name;
                         });

// During an outage, asynchronous calls and synchronous ones on a copy draw
// on one budget: at most 5 retries in all (10 tokens, none spent below
// half), whatever the interleaving.
TEST(AsyncRetry, AsyncAndSyncCallsShareOneBudget) {
    ScriptedServer server;
    server.answerAlways("/wallet", Reply::status(503));
    WalletRestApiClient wallet(server.baseUrl().c_str());
    ASSERT_TRUE(wallet.SetRetryPolicy(quickPolicy(3)));
    constexpr int kCalls = 50;
    std::atomic<int> syncFailures{0};
    std::thread synchronous([&] {
        WalletRestApiClient copy(wallet);
        for (int call = 0; call < kCalls; ++call) {
            double balance = 0, earning = 0;
            if (!copy.GetWalletStatus("tok", balance, earning) && copy.LastStatusCode() == 503) {
                ++syncFailures;
            }
        }
    });
    std::vector<Call<WalletStatus>> calls;
    for (int call = 0; call < kCalls; ++call) calls.push_back(wallet.GetWalletStatusAsync("tok"));
    for (Call<WalletStatus>& call : calls) {
        const Result<WalletStatus> result = call.get();
        EXPECT_EQ(result.status(), 503) << result.error();
    }
    synchronous.join();
    EXPECT_EQ(syncFailures.load(), kCalls);
    EXPECT_GE(server.requestCount(), static_cast<std::size_t>(2 * kCalls));
    EXPECT_LE(server.requestCount(), static_cast<std::size_t>(2 * kCalls + 5));

    // Spent by both: neither form retries now.
    const std::size_t before = server.requestCount();
    EXPECT_EQ(wallet.GetWalletStatusAsync("tok").get().error().find("attempts"), std::string::npos);
    double balance = 0, earning = 0;
    EXPECT_FALSE(wallet.GetWalletStatus("tok", balance, earning));
    EXPECT_EQ(server.requestCount(), before + 2);
}

// Asynchronous calls that spend the budget leave none for a synchronous one.
TEST(AsyncRetry, AsyncCallsSpendTheBudgetOfSyncCalls) {
    ScriptedServer server;
    server.answerAlways("/activeClients", Reply::status(502));
    VpnRestApiClient vpn(server.baseUrl().c_str());
    VpnRestApiClient copy(vpn);
    ASSERT_TRUE(vpn.SetRetryPolicy(quickPolicy(3)));
    // 3 attempts, then 3, then 1: the sixth failure leaves fewer than half.
    for (int call = 0; call < 3; ++call) EXPECT_FALSE(vpn.GetServerRegionsAsync("tok").get().ok());
    EXPECT_EQ(server.requestCount(), 7u);
    std::vector<std::pair<std::string, int>> regions;
    EXPECT_FALSE(copy.GetServerRegions("tok", regions));
    EXPECT_EQ(server.requestCount(), 8u);
    EXPECT_EQ(std::string(copy.LastError()).find("attempts"), std::string::npos);
}

TEST(AsyncRetry, TheDeadlineCutsALongRetryAfter) {
    ScriptedServer server;
    server.enqueue(Reply::status(503, "", "application/json", "Retry-After: 3\r\n"));
    server.enqueue(Reply::json("[]"));
    WalletRestApiClient wallet(server.baseUrl().c_str());
    ASSERT_TRUE(wallet.SetRetryPolicy(quickPolicy(3)));
    wallet.SetTimeout(milliseconds(1000));
    const auto result = wallet.GetTransactionsHistoryAsync("tok").get();
    EXPECT_EQ(result.failure(), Failure::Status);
    EXPECT_EQ(result.status(), 503);
    EXPECT_EQ(result.error().find("attempts"), std::string::npos) << result.error();
    EXPECT_EQ(server.requestCount(), 1u);
}

// The deadline counts from the call's start: the attempt after a wait has
// only what is left of it, not a deadline of its own nor one counted from
// the end of the attempt before.
TEST(AsyncRetry, TheDeadlineBoundsTheWholeCall) {
    ScriptedServer server;
    Reply busy = Reply::status(503, "", "application/json", "Retry-After: 1\r\n");
    busy.delay = milliseconds(600);
    server.enqueue(busy);
    Reply silence = Reply::json("[]");
    silence.neverAnswer = true;
    server.enqueue(silence);
    WalletRestApiClient wallet(server.baseUrl().c_str());
    ASSERT_TRUE(wallet.SetRetryPolicy(quickPolicy(3)));
    wallet.SetTimeout(milliseconds(1900));
    Attempts attempts;
    wallet.SetObserver(attempts.observer());
    const auto result = wallet.GetTransactionsHistoryAsync("tok").get();
    EXPECT_EQ(result.failure(), Failure::Timeout) << result.error();
    EXPECT_EQ(server.requestCount(), 2u);
    const std::vector<Exchange> seen = attempts.snapshot();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].attempt, 2);
    EXPECT_EQ(seen[1].waitedBefore, milliseconds(1000));
    // At most the 300 ms left after 600 + 1000; counted from the first
    // attempt's end it would have been 900.
    EXPECT_LT(std::chrono::duration_cast<milliseconds>(seen[1].total).count(), 600);
}

TEST(AsyncRetry, BackoffsThatWouldPassTheDeadlineAreNotBegun) {
    ReservedPort nobody;
    VpnRestApiClient vpn(nobody.url().c_str());
    RetryPolicy policy;
    policy.maxAttempts = 10;
    policy.initialBackoff = milliseconds(150);
    policy.maxBackoff = milliseconds(150);
    ASSERT_TRUE(vpn.SetRetryPolicy(policy));
    const milliseconds deadline(400);
    vpn.SetTimeout(deadline);
    Attempts attempts;
    vpn.SetObserver(attempts.observer());
    const Result<RegionCounts> result = vpn.GetServerRegionsAsync("tok").get();
    EXPECT_EQ(result.failure(), Failure::Connect);
    milliseconds waited(0);
    for (const Exchange& exchange : attempts.snapshot()) waited += exchange.waitedBefore;
    EXPECT_LT(waited, deadline);
}

// A 503 that asks for a wait longer than any test takes, then a 200.
void serveBusyThenStatus(ScriptedServer& server) {
    server.enqueue(Reply::status(503, "", "application/json", "Retry-After: 5\r\n"));
    server.enqueue(Reply::json(R"({"address":"a","balance":1,"earningBalance":2})"));
}

// Waits until the observer has been told of `count` exchanges.
bool toldOf(Attempts& attempts, std::size_t count) {
    return eventually([&] { return attempts.snapshot().size() >= count; });
}

TEST(AsyncRetry, CancelEndsACallWaitingForItsRetryAtOnce) {
    ScriptedServer server;
    serveBusyThenStatus(server);
    WalletRestApiClient wallet(server.baseUrl().c_str());
    ASSERT_TRUE(wallet.SetRetryPolicy(quickPolicy(3)));
    Attempts attempts;
    wallet.SetObserver(attempts.observer());
    Call<WalletStatus> call = wallet.GetWalletStatusAsync("tok");
    ASSERT_TRUE(toldOf(attempts, 1));  // the 503 came: the wait of 5 s has begun
    call.cancel();
    ASSERT_TRUE(call.wait_for(milliseconds(0)));
    const Result<WalletStatus> result = call.get();
    EXPECT_EQ(result.failure(), Failure::Cancelled);
    EXPECT_EQ(result.status(), 0);
    // The retry ended on the event thread without being sent.
    ASSERT_TRUE(toldOf(attempts, 2));
    const std::vector<Exchange> seen = attempts.snapshot();
    EXPECT_EQ(seen[1].attempt, 2);
    EXPECT_EQ(seen[1].failure, Failure::Cancelled);
    EXPECT_EQ(seen[1].bytesSent, 0);
    EXPECT_EQ(server.requestCount(), 1u);
    // The handle goes on: the next call takes the next answer.
    EXPECT_TRUE(wallet.GetWalletStatusAsync("tok").get().ok());
    EXPECT_EQ(server.requestCount(), 2u);
}

TEST(AsyncRetry, TheLastCopyGoingEndsCallsWaitingForTheirRetry) {
    ScriptedServer server;
    server.answerAlways("/wallet",
                        Reply::status(503, "", "application/json", "Retry-After: 5\r\n"));
    Attempts attempts;
    Call<WalletStatus> future;
    std::atomic<int> callbacks{0};
    Failure callbackFailure = Failure::None;
    {
        WalletRestApiClient wallet(server.baseUrl().c_str());
        WalletRestApiClient copy(wallet);
        ASSERT_TRUE(wallet.SetRetryPolicy(quickPolicy(3)));
        wallet.SetObserver(attempts.observer());
        future = wallet.GetWalletStatusAsync("tok");
        ASSERT_TRUE(toldOf(attempts, 1));
        copy.GetWalletStatusAsync("tok", [&](Result<WalletStatus> result) {
            callbackFailure = result.failure();
            ++callbacks;
        });
        ASSERT_TRUE(toldOf(attempts, 2));  // both wait for their retry
    }
    EXPECT_EQ(callbacks.load(), 1);
    EXPECT_EQ(callbackFailure, Failure::Cancelled);
    ASSERT_TRUE(future.wait_for(milliseconds(0)));
    EXPECT_EQ(future.get().failure(), Failure::Cancelled);
    EXPECT_EQ(server.requestCount(), 2u);
}

}  // namespace
}  // namespace testing
}  // namespace vantrel
