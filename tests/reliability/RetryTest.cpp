// Retries against the scripted server: which operations and which outcomes
// are sent again (counted as the server saw them), the waits the observer is
// told of, Retry-After, the budget that copies and threads share, and the
// call's deadline over every attempt.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "LoopbackPorts.h"
#include "Operations.h"
#include "RetryPolicies.h"
#include "ScriptedServer.h"

namespace vantrel {
namespace testing {
namespace {

using std::chrono::milliseconds;

// A well-formed answer for GetServerRegions, so a call that receives it succeeds and any failure
// must come from the replies scripted before it.
const char* const kRegions =
    R"({"USA-EAST":1,"SINGAPORE":2,"FRANKFURT":3,"LONDON":4,"USA-WEST":5})";

// Both handles get the policy because an operation may run on either of them. A failed ASSERT
// leaves only this helper, not the calling test: the failure is recorded and the test goes on with
// whatever policy is in force.
void setPolicy(Handles& handles, const RetryPolicy& policy) {
    ASSERT_TRUE(handles.vpn.SetRetryPolicy(policy)) << handles.vpn.LastError();
    ASSERT_TRUE(handles.wallet.SetRetryPolicy(policy)) << handles.wallet.LastError();
}

// What the observer was told, in order.
struct Attempts {
    // Held by the observer while it appends. The tests read seen without it, once the call under
    // test has returned.
    std::mutex mutex;
    std::vector<Exchange> seen;

    // The observer captures this, so the object has to stay alive for as long as calls are made on
    // the handles. Both handles append to one list, so a test need not know which of them an
    // operation uses.
    void observe(Handles& handles) {
        const Observer observer = [this](const Exchange& exchange) {
            std::lock_guard<std::mutex> lock(mutex);
            seen.push_back(exchange);
        };
        handles.vpn.SetObserver(observer);
        handles.wallet.SetObserver(observer);
    }
};

// The operations that are expected to be retried whatever retryLogin says. A new read in
// allOperations() has to be added here too, otherwise the tests below expect a single request from
// it.
bool isRead(const Operation& operation) {
    const std::string name = operation.name;
    return name == "GetWalletStatus" || name == "GetTransactionsHistory" ||
           name == "GetServerParameters" || name == "GetServerRegions";
}

// The std::string makes == compare characters; two C strings would be compared by address.
bool isLogin(const Operation& operation) { return operation.name == std::string("LoginToWallet"); }

// Runs the operation; an exception of the JSON library counts as a failure.
Outcome outcomeOf(const Operation& operation, Handles& handles) {
    try {
        return operation.call(handles, kToken);
    } catch (const std::exception&) {
        // Takes the place of the outcome that the exception kept from being returned, so that the
        // test can go on to count requests. For rows without a retry that count is all that is
        // checked.
        return Outcome{false, "", false, Failure::MalformedAnswer, 200};
    }
}

// The fault is a function rather than a Reply, so each run builds a fresh reply; captureless
// lambdas convert to this pointer type. The retried flag describes the outcome alone, and the test
// combines it with the kind of operation.
struct OutcomeRow {
    const char* name;
    Reply (*fault)();
    bool retried;
};

// googletest finds this overload by argument-dependent lookup and prints the row's name instead of
// the raw bytes of the struct.
void PrintTo(const OutcomeRow& row, std::ostream* out) { *out << row.name; }

// The line runs between failures where no part of an answer arrived or the status is a transient
// one, and the rest. Once bytes of an answer have arrived and it breaks off, as with 3 of the 40
// announced body bytes, the request is not repeated; nor is it after a complete 200 whose content
// is unusable.
const OutcomeRow kOutcomes[] = {
    {"503", [] { return Reply::status(503, R"({"error":"busy"})"); }, true},
    {"502", [] { return Reply::status(502); }, true},
    {"504", [] { return Reply::status(504); }, true},
    {"429", [] { return Reply::status(429); }, true},
    {"408 on a new connection", [] { return Reply::status(408); }, true},
    {"closed before any byte", [] { return Reply::closeWithoutAnswer(); }, true},
    {"500", [] { return Reply::status(500); }, false},
    {"404", [] { return Reply::status(404); }, false},
    {"401", [] { return Reply::status(401); }, false},
    {"closed inside the head",
     [] { return Reply::raw("HTTP/1.1 200 OK\r\nContent-Length: 40\r\n"); }, false},
    {"closed inside the body",
     [] { return Reply::raw("HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n{\"a"); }, false},
    {"not JSON", [] { return Reply::json("not json"); }, false},
    {"a member missing", [] { return Reply::json(R"({"x":1})"); }, false},
    {"refused", [] { return Reply::json(R"({"ok":false})"); }, false},
};

class RetriedOutcomes : public ::testing::TestWithParam<std::tuple<Operation, OutcomeRow>> {};

// Each operation meets each row twice, with retryLogin off and on. LoginToWallet with the 503 row,
// for example, must reach the server once in the first pass and twice in the second, while
// GetServerRegions reaches it twice in both.
TEST_P(RetriedOutcomes, OnlyReadsAfterTransientOutcomesAreSentAgain) {
    const Operation& operation = std::get<0>(GetParam());
    const OutcomeRow& row = std::get<1>(GetParam());
    for (const bool retryLogin : {false, true}) {
        SCOPED_TRACE(retryLogin ? "retryLogin" : "no retryLogin");
        ScriptedServer server;
        server.enqueue(row.fault());
        // A valid answer waits behind the fault, so a retry that should not happen shows as a
        // second request, and one that should happen ends in success.
        server.enqueue(Reply::json(operation.validAnswer));
        Handles handles(server.baseUrl());
        setPolicy(handles, quickPolicy(3, retryLogin));

        const bool again = row.retried && (isRead(operation) || (isLogin(operation) && retryLogin));
        const Outcome outcome = outcomeOf(operation, handles);
        EXPECT_EQ(server.requestCount(), again ? 2u : 1u);
        if (again) {
            // The first attempt's failure leaves nothing behind.
            EXPECT_TRUE(outcome.result);
            EXPECT_EQ(outcome.lastError, "");
            EXPECT_EQ(outcome.failure, Failure::None);
            EXPECT_EQ(outcome.status, 200);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Table, RetriedOutcomes,
                         ::testing::Combine(::testing::ValuesIn(allOperations()),
                                            ::testing::ValuesIn(kOutcomes)),
                         [](const ::testing::TestParamInfo<RetriedOutcomes::ParamType>& info) {
                             std::string name = std::string(std::get<0>(info.param).name) + "_";
                             for (const char c : std::string(std::get<1>(info.param).name)) {
                                 // Test names may hold only letters, digits and underscores, so
                                 // "408 on a new connection" becomes "408_on_a_new_connection".
                                 // Row names must remain distinct after this replacement. The cast
                                 // is needed because isalnum is undefined for negative char
                                 // values.
                                 name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
                             }
                             return name;
                         });

class EveryOperation : public ::testing::TestWithParam<Operation> {};

// Retry-After: 0 invites an immediate retry and a valid answer is queued, so the single request
// can only be due to the default policy.
TEST_P(EveryOperation, TheDefaultPolicySendsOneRequest) {
    const Operation& operation = GetParam();
    ScriptedServer server;
    server.enqueue(Reply::status(503, "", "application/json", "Retry-After: 0\r\n"));
    server.enqueue(Reply::json(operation.validAnswer));
    Handles handles(server.baseUrl());
    const Outcome outcome = operation.call(handles, kToken);
    EXPECT_FALSE(outcome.result);
    EXPECT_EQ(outcome.status, 503);
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(outcome.lastError.find("attempts"), std::string::npos) << outcome.lastError;
}

// No server exists to count requests here, so the attempts are counted through the observer. With
// three attempts and retryLogin on, reads and the login are tried three times and the other
// operations once.
TEST_P(EveryOperation, ARefusedConnectionIsTriedAgainOnlyByReads) {
    const Operation& operation = GetParam();
    ReservedPort nobody;
    Handles handles(nobody.url());
    setPolicy(handles, quickPolicy(3, true));
    Attempts attempts;
    attempts.observe(handles);
    const Outcome outcome = operation.call(handles, kToken);
    EXPECT_FALSE(outcome.result);
    EXPECT_EQ(outcome.failure, Failure::Connect);
    const bool again = isRead(operation) || isLogin(operation);
    // An ASSERT, because the loop below relies on the list holding the expected attempts. Attempts
    // are numbered from 1 while the list is indexed from 0.
    ASSERT_EQ(attempts.seen.size(), again ? 3u : 1u);
    for (std::size_t i = 0; i < attempts.seen.size(); ++i) {
        EXPECT_EQ(attempts.seen[i].attempt, static_cast<int>(i) + 1);
        EXPECT_EQ(attempts.seen[i].failure, Failure::Connect);
    }
    if (again) {
        // The suffix appears only when more than one attempt was made; a call that ended after its
        // first attempt must not mention attempts at all.
        EXPECT_NE(outcome.lastError.find(" (after 3 attempts)"), std::string::npos)
            << outcome.lastError;
    } else {
        EXPECT_EQ(outcome.lastError.find("attempts"), std::string::npos) << outcome.lastError;
    }
}

INSTANTIATE_TEST_SUITE_P(All, EveryOperation, ::testing::ValuesIn(allOperations()),
                         [](const ::testing::TestParamInfo<Operation>& info) {
                             return std::string(info.param.name);
                         });

// The policy is as permissive as it can be: ten attempts, retryLogin on and a server asking for no
// wait. Three calls must still make exactly three requests.
TEST(Retry, CreateWalletAndSetNewPasswordAreNeverSentTwice) {
    for (const Operation& operation : allOperations()) {
        const std::string name = operation.name;
        if (name != "CreateWallet" && name != "SetNewPassword") continue;
        SCOPED_TRACE(name);
        ScriptedServer server;
        server.answerAlways(operation.path,
                            Reply::status(503, "", "application/json", "Retry-After: 0\r\n"));
        Handles handles(server.baseUrl());
        setPolicy(handles, quickPolicy(10, true));
        for (int call = 0; call < 3; ++call) EXPECT_FALSE(operation.call(handles, kToken).result);
        EXPECT_EQ(server.requestCount(), 3u);
    }
}

TEST(Retry, A503WithRetryAfterIsWaitedForThenSucceeds) {
    ScriptedServer server;
    server.enqueue(
        Reply::status(503, R"({"error":"busy"})", "application/json", "Retry-After: 1\r\n"));
    server.enqueue(Reply::json(R"({"address":"a","balance":1.5,"earningBalance":2})"));
    Handles handles(server.baseUrl());
    RetryPolicy policy;
    policy.maxAttempts = 3;
    setPolicy(handles, policy);
    Attempts attempts;
    attempts.observe(handles);

    double balance = 0, earning = 0;
    ASSERT_TRUE(handles.wallet.GetWalletStatus(kToken, balance, earning))
        << handles.wallet.LastError();
    EXPECT_EQ(balance, 1.5);
    EXPECT_EQ(server.requestCount(), 2u);
    EXPECT_STREQ(handles.wallet.LastError(), "");
    ASSERT_EQ(attempts.seen.size(), 2u);
    EXPECT_EQ(attempts.seen[0].attempt, 1);
    EXPECT_EQ(attempts.seen[0].waitedBefore, milliseconds(0));
    EXPECT_EQ(attempts.seen[0].status, 503);
    EXPECT_EQ(attempts.seen[1].attempt, 2);
    // The wait is the header's one second exactly, with neither backoff nor random spread applied
    // to it. The first exchange reports zero because nothing precedes it.
    EXPECT_EQ(attempts.seen[1].waitedBefore, milliseconds(1000));
    EXPECT_EQ(attempts.seen[1].failure, Failure::None);
}

// A Retry-After given as a date counts as the time left until then. A date already past gives a
// wait of zero, so the retry goes out at once instead of falling back to the policy's backoff.
TEST(Retry, AnHttpDateInThePastIsNoWait) {
    ScriptedServer server;
    server.enqueue(Reply::status(503, "", "application/json",
                                 "Retry-After: Sun, 06 Nov 1994 08:49:37 GMT\r\n"));
    server.enqueue(Reply::json("[]"));
    Handles handles(server.baseUrl());
    setPolicy(handles, quickPolicy(2));
    Attempts attempts;
    attempts.observe(handles);
    std::vector<WalletRestApiClient::TransactionsHistory> history;
    ASSERT_TRUE(handles.wallet.GetTransactionsHistory(kToken, history))
        << handles.wallet.LastError();
    ASSERT_EQ(attempts.seen.size(), 2u);
    EXPECT_EQ(attempts.seen[1].waitedBefore, milliseconds(0));
}

// Six seconds exceed the 5000 ms allowed. The wait is not shortened to fit: the call ends with the
// 503 it has, and the queued valid answer is never asked for.
TEST(Retry, ARetryAfterLongerThanThePolicyAllowsEndsTheCall) {
    ScriptedServer server;
    server.enqueue(Reply::status(503, "", "application/json", "Retry-After: 6\r\n"));
    server.enqueue(Reply::json("[]"));
    Handles handles(server.baseUrl());
    setPolicy(handles, quickPolicy(3));  // maxRetryAfter stays 5000 ms
    std::vector<WalletRestApiClient::TransactionsHistory> history;
    EXPECT_FALSE(handles.wallet.GetTransactionsHistory(kToken, history));
    EXPECT_EQ(handles.wallet.LastFailure(), Failure::Status);
    EXPECT_EQ(handles.wallet.LastStatusCode(), 503);
    EXPECT_EQ(server.requestCount(), 1u);
}

// Three seconds would be allowed by maxRetryAfter but do not fit in the 1000 ms deadline. The
// caller gets the 503 already received rather than a timeout, and the message names no attempts
// since only one was made.
TEST(Retry, TheDeadlineCutsALongRetryAfter) {
    ScriptedServer server;
    server.enqueue(Reply::status(503, "", "application/json", "Retry-After: 3\r\n"));
    server.enqueue(Reply::json("[]"));
    Handles handles(server.baseUrl());
    setPolicy(handles, quickPolicy(3));
    handles.wallet.SetTimeout(milliseconds(1000));
    std::vector<WalletRestApiClient::TransactionsHistory> history;
    EXPECT_FALSE(handles.wallet.GetTransactionsHistory(kToken, history));
    EXPECT_EQ(handles.wallet.LastStatusCode(), 503);
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(std::string(handles.wallet.LastError()).find("attempts"), std::string::npos);
}

// Ten attempts with nine waits of 150 ms would take 1350 ms, far beyond the 400 ms deadline. The
// failure reported is still that of the last attempt, Connect, and not Timeout. The test bounds
// the sum of the waits and does not fix the number of attempts, which depends on timing.
TEST(Retry, TheDeadlineBoundsEveryAttemptAndWait) {
    ReservedPort nobody;
    Handles handles(nobody.url());
    RetryPolicy policy;
    policy.maxAttempts = 10;
    policy.initialBackoff = milliseconds(150);
    policy.maxBackoff = milliseconds(150);
    setPolicy(handles, policy);
    const milliseconds deadline(400);
    handles.vpn.SetTimeout(deadline);
    Attempts attempts;
    attempts.observe(handles);
    std::vector<std::pair<std::string, int>> regions;
    EXPECT_FALSE(handles.vpn.GetServerRegions(kToken, regions));
    EXPECT_EQ(handles.vpn.LastFailure(), Failure::Connect);
    milliseconds waited(0);
    for (const Exchange& exchange : attempts.seen) waited += exchange.waitedBefore;
    EXPECT_LT(waited, deadline);
    EXPECT_GE(attempts.seen.size(), 1u);
}

// The silent first request uses up the whole 300 ms, which covers all attempts together, so no
// time is left for another. The valid answer queued second would turn a wrong retry into a
// success.
TEST(Retry, AnAnswerThatNeverComesIsNotSentAgain) {
    ScriptedServer server;
    Reply silence = Reply::json("[]");
    silence.neverAnswer = true;
    server.enqueue(silence);
    server.enqueue(Reply::json("[]"));
    Handles handles(server.baseUrl());
    setPolicy(handles, quickPolicy(3));
    handles.wallet.SetTimeout(milliseconds(300));
    std::vector<WalletRestApiClient::TransactionsHistory> history;
    EXPECT_FALSE(handles.wallet.GetTransactionsHistory(kToken, history));
    EXPECT_EQ(handles.wallet.LastFailure(), Failure::Timeout);
    EXPECT_EQ(server.requestCount(), 1u);
}

// Three attempts for each of 100 calls would make 300 requests. The lower bound holds because a
// spent budget stops retries only, never a call's first attempt; the upper one leaves room for 30
// retries.
TEST(Retry, TheBudgetStopsRetriesDuringAnOutage) {
    ScriptedServer server;
    server.answerAlways("/wallet", Reply::status(503));
    Handles handles(server.baseUrl());
    setPolicy(handles, quickPolicy(3));
    for (int call = 0; call < 100; ++call) {
        double balance = 0, earning = 0;
        EXPECT_FALSE(handles.wallet.GetWalletStatus(kToken, balance, earning));
    }
    EXPECT_GE(server.requestCount(), 100u);
    EXPECT_LE(server.requestCount(), 130u);
}

TEST(Retry, SuccessesRefillTheBudget) {
    ScriptedServer server;
    // Atomic because the handler reads it while serving requests and the test changes it between
    // calls.
    std::atomic<bool> down{true};
    server.answerWith("/activeClients", [&down](const RecordedRequest&) {
        return down ? Reply::status(503) : Reply::json(kRegions);
    });
    Handles handles(server.baseUrl());
    setPolicy(handles, quickPolicy(2));
    std::vector<std::pair<std::string, int>> regions;
    // Each failing call may retry once, so twenty of them drain the budget. Their results are
    // ignored; the next call proves the drain by adding one request instead of two.
    for (int call = 0; call < 20; ++call) handles.vpn.GetServerRegions(kToken, regions);
    const std::size_t drained = server.requestCount();
    handles.vpn.GetServerRegions(kToken, regions);
    EXPECT_EQ(server.requestCount(), drained + 1);  // no retry: the budget is spent
    down = false;
    // The successes are what earns retries back: after them a failing call makes two requests
    // again, the first attempt and its retry.
    for (int call = 0; call < 60; ++call)
        ASSERT_TRUE(handles.vpn.GetServerRegions(kToken, regions));
    down = true;
    const std::size_t before = server.requestCount();
    handles.vpn.GetServerRegions(kToken, regions);
    EXPECT_EQ(server.requestCount(), before + 2);
}

TEST(Retry, OutOfRangeFieldsAreRefusedByName) {
    struct Case {
        const char* field;
        RetryPolicy policy;
    };
    std::vector<Case> cases;
    // Starts from a default policy and spoils a single field, so the error has only that field to
    // name.
    auto with = [](auto edit) {
        RetryPolicy policy;
        edit(policy);
        return policy;
    };
    // 0 and 11 lie just outside the accepted range; the value 10 is accepted in a test above.
    // maxBackoff likewise has one row that is too small and one that is too large.
    cases.push_back({"maxAttempts", with([](RetryPolicy& p) { p.maxAttempts = 0; })});
    cases.push_back({"maxAttempts", with([](RetryPolicy& p) { p.maxAttempts = 11; })});
    cases.push_back({"initialBackoff", with([](RetryPolicy& p) { p.initialBackoff = {}; })});
    cases.push_back({"maxBackoff", with([](RetryPolicy& p) { p.maxBackoff = milliseconds(50); })});
    cases.push_back(
        {"maxBackoff", with([](RetryPolicy& p) { p.maxBackoff = milliseconds(60001); })});
    cases.push_back(
        {"maxRetryAfter", with([](RetryPolicy& p) { p.maxRetryAfter = milliseconds(-1); })});
    ScriptedServer server;
    server.answerAlways("/activeClients", Reply::status(503));
    VpnRestApiClient vpn(server.baseUrl().c_str());
    // One attempt per call is set first, so that a rejected policy which took effect even in part
    // could show up as additional requests at the end.
    ASSERT_TRUE(vpn.SetRetryPolicy(quickPolicy(1)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        EXPECT_FALSE(vpn.SetRetryPolicy(c.policy));
        EXPECT_EQ(vpn.LastFailure(), Failure::InvalidArgument);
        const std::string error = vpn.LastError();
        // rfind with position 0 can match only at the start, which makes this a prefix test. The
        // space after the field name makes sure the name is matched whole.
        EXPECT_EQ(error.rfind(std::string("Invalid retry policy: ") + c.field + " ", 0), 0u)
            << error;
    }
    // Nothing changed: still one attempt per call.
    std::vector<std::pair<std::string, int>> regions;
    EXPECT_FALSE(vpn.GetServerRegions(kToken, regions));
    EXPECT_EQ(server.requestCount(), 1u);
    // A policy that is accepted also clears the error left by the refused ones.
    EXPECT_TRUE(vpn.SetRetryPolicy(quickPolicy(2)));
    EXPECT_STREQ(vpn.LastError(), "");
}

// The policy is set on the copy after the assignment, yet the call is made on the original. Were
// the policy held separately, the 502 would end that call after one request.
TEST(Retry, CopiesShareThePolicy) {
    ScriptedServer server;
    server.enqueue(Reply::status(502));
    server.enqueue(Reply::json(kRegions));
    VpnRestApiClient original(server.baseUrl().c_str());
    VpnRestApiClient copy("http://127.0.0.1:1");
    copy = original;
    ASSERT_TRUE(copy.SetRetryPolicy(quickPolicy(2)));
    std::vector<std::pair<std::string, int>> regions;
    EXPECT_TRUE(original.GetServerRegions(kToken, regions)) << original.LastError();
    EXPECT_EQ(server.requestCount(), 2u);
}

// Copies on several threads draw on one budget: during an outage the
// service sees at most 5 retries in all (10 tokens, none spent below half),
// whatever the interleaving. Runs under ThreadSanitizer too.
TEST(Retry, CopiesOnThreadsShareOneBudget) {
    ScriptedServer server;
    server.answerAlways("/wallet", Reply::status(503));
    WalletRestApiClient shared(server.baseUrl().c_str());
    ASSERT_TRUE(shared.SetRetryPolicy(quickPolicy(3)));
    constexpr int kThreads = 8;
    constexpr int kCalls = 25;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            WalletRestApiClient copy("http://127.0.0.1:1");
            // The assignment replaces the placeholder address along with the rest, so each thread
            // has a handle of its own and uses shared only as the source of the copy.
            copy = shared;
            for (int call = 0; call < kCalls; ++call) {
                double balance = 0, earning = 0;
                // Only calls that end in a 503 are counted, so the total of 200 also shows that no
                // call failed in some other way.
                if (!copy.GetWalletStatus(kToken, balance, earning) &&
                    copy.LastStatusCode() == 503) {
                    ++failures;
                }
            }
        });
    }
    // All threads must have finished before the counts are read. The 8 threads make 25 calls each,
    // so between 200 and 205 requests are expected; a budget per copy could let through up to 5
    // retries for each thread.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), kThreads * kCalls);
    EXPECT_GE(server.requestCount(), static_cast<std::size_t>(kThreads * kCalls));
    EXPECT_LE(server.requestCount(), static_cast<std::size_t>(kThreads * kCalls + 5));
}

}  // namespace
}  // namespace testing
}  // namespace vantrel
