// The retry rule on its own: the outcomes it calls transient, Retry-After in
// its forms, the backoff's bound and jitter, the budget and the deadline.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "core/Retry.h"

namespace vantrel {
namespace detail {
namespace {

using std::chrono::milliseconds;
using Clock = RetryState::Clock;

// Checks the pure decision functions behind retrying, with no server and no waiting: whether an
// outcome is transient, how long to wait, and whether one more attempt may start. The two helpers
// build a policy and an attempt's end, which the tests feed to those functions and to
// RetryState::decide. Time is passed in as a value, so dates and deadlines give the same result on
// each run. RetryState carries its budget from call to call, so the budget test depends on the
// order of its steps, while the test after it takes a new state for each decision.
RetryPolicy retrying(int attempts) {
    RetryPolicy policy;
    policy.maxAttempts = attempts;
    return policy;
}

// Builds the end of an attempt that got a complete answer with this code, so both flags are true.
// The table in TransientOutcomes shows what they separate: the first is set once the answer has
// begun, the second once the connection stood. The text is a view, and the callers here pass
// literals, which outlive it.
AttemptEnd status(int code, std::string_view retryAfter = {}) {
    return {Failure::Status, code, true, true, retryAfter};
}

TEST(RetryRule, TransientOutcomes) {
    struct Case {
        const char* name;
        AttemptEnd end;
        // Decides the resolve rows alone: a name that was never found counts as a lasting mistake,
        // while one found before may come back. The connect row is transient even with false here.
        bool nameFound;
        bool transient;
    };
    // Several pairs of rows differ in a single respect. A timeout is transient until the
    // connection stands, since after that the server may already be acting on the request. A
    // transport failure is transient until the answer has begun.
    const Case cases[] = {
        {"connect", {Failure::Connect, 0, false, false, {}}, false, true},
        {"resolve, never resolved", {Failure::Resolve, 0, false, false, {}}, false, false},
        {"resolve, resolved before", {Failure::Resolve, 0, false, false, {}}, true, true},
        {"transport before the answer", {Failure::Transport, 0, false, true, {}}, true, true},
        {"transport inside the answer", {Failure::Transport, 200, true, true, {}}, true, false},
        {"timeout while connecting", {Failure::Timeout, 0, false, false, {}}, true, true},
        {"timeout after connecting", {Failure::Timeout, 0, false, true, {}}, true, false},
        {"tls", {Failure::Tls, 0, false, false, {}}, true, false},
        {"malformed", {Failure::MalformedAnswer, 200, true, true, {}}, true, false},
        {"refused", {Failure::Refused, 200, true, true, {}}, true, false},
        {"body too large", {Failure::BodyTooLarge, 200, true, true, {}}, true, false},
        {"408", status(408), true, true},
        {"429", status(429), true, true},
        {"502", status(502), true, true},
        {"503", status(503), true, true},
        {"504", status(504), true, true},
        {"500", status(500), true, false},
        {"401", status(401), true, false},
        {"success", {Failure::None, 200, true, true, {}}, true, false},
    };
    for (const Case& c : cases) {
        // EXPECT rather than ASSERT, so a wrong row is reported by name and the remaining rows
        // still run.
        EXPECT_EQ(transientOutcome(c.end, c.nameFound), c.transient) << c.name;
    }
}

TEST(RetryRule, RetryAfterForms) {
    // Sun, 06 Nov 1994 08:49:37 GMT
    const auto then = std::chrono::system_clock::from_time_t(784111777);
    struct Case {
        const char* value;
        // Empty means the value is not understood, which differs from 0, a valid wish for no wait.
        std::optional<long long> ms;
    };
    // The dates lie 10 seconds after the reference time, 08:49:47 against 08:49:37, so they give
    // 10000 ms. A date already past gives 0, not an empty result. A number too long for any
    // integer is held at 1000000000 seconds instead of overflowing or being refused.
    const Case cases[] = {
        {"0", 0},
        {"1", 1000},
        {" 120 ", 120000},
        {"99999999999999999999999", 1000000000LL * 1000},
        {"Sun, 06 Nov 1994 08:49:47 GMT", 10000},
        {"Sunday, 06-Nov-94 08:49:47 GMT", 10000},
        {"Sun Nov  6 08:49:47 1994", 10000},
        {"Sun, 06 Nov 1994 08:49:27 GMT", 0},  // in the past
        {"Sun, 06 Nov 1994 08:49:47 UTC", std::nullopt},
        {"Sun, 06 Foo 1994 08:49:47 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 -1:49:47 GMT", std::nullopt},
        {"-1", std::nullopt},
        {"1.5", std::nullopt},
        {"soon", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<milliseconds> wait = parseRetryAfter(c.value, then);
        // ASSERT, because the comparison below reads *c.ms, which is undefined when the row
        // expects no value.
        ASSERT_EQ(wait.has_value(), c.ms.has_value()) << c.value;
        if (wait) {
            EXPECT_EQ(wait->count(), *c.ms) << c.value;
        }
    }
}

TEST(RetryRule, BackoffDoublesUpToItsBoundWithJitterBelowIt) {
    RetryPolicy policy;
    policy.initialBackoff = milliseconds(100);
    policy.maxBackoff = milliseconds(700);
    EXPECT_EQ(backoffCeiling(policy, 1), milliseconds(100));
    EXPECT_EQ(backoffCeiling(policy, 2), milliseconds(200));
    EXPECT_EQ(backoffCeiling(policy, 3), milliseconds(400));
    // Doubling would give 800 here, so the bound of 700 takes over.
    EXPECT_EQ(backoffCeiling(policy, 4), milliseconds(700));
    // Doubling 999 times would overflow any integer, so the result must stay at the bound however
    // high the attempt number is.
    EXPECT_EQ(backoffCeiling(policy, 1000), milliseconds(700));
    bool low = false, high = false;
    // With waits spread over 0 to 100, the chance that 2000 draws all fall in the same half is
    // negligible, so the check below does not depend on luck.
    for (int i = 0; i < 2000; ++i) {
        const milliseconds wait = jittered(milliseconds(100));
        ASSERT_GE(wait.count(), 0);
        ASSERT_LE(wait.count(), 100);
        low = low || wait.count() < 50;
        high = high || wait.count() >= 50;
    }
    EXPECT_TRUE(low && high);  // spread over the range, not one value
}

TEST(RetryRule, TheBudgetTakesAFailureAndGivesBackATenthOfASuccess) {
    // One state for the whole test: each block starts from the budget the block before it left.
    RetryState state;
    const RetryPolicy policy = retrying(2);
    const auto now = Clock::now();
    int retries = 0;
    for (int call = 0; call < 20; ++call) {
        if (state.decide(policy, Retry::Read, status(503, "0"), 1, now, std::nullopt).retry) {
            ++retries;
        }
    }
    // A failure costs one token, or 10 tenths. Starting from 10 tokens, the first five failures
    // leave 9, 8, 7, 6 and 5 and are retried; the sixth leaves 4 and is not. The budget is empty
    // after ten, and the other ten calls show that it stops at 0.
    EXPECT_EQ(retries, 5);  // while 5 or more tokens are left after the failure
    EXPECT_EQ(state.budgetTenths(), 0);
    for (int i = 0; i < 50; ++i) {
        state.decide(policy, Retry::Read, {Failure::None, 200, true, true, {}}, 1, now,
                     std::nullopt);
    }
    // Each success gives back one tenth, so 50 of them make 50 tenths, or 5 tokens.
    EXPECT_EQ(state.budgetTenths(), 50);
    // A failure takes it below half: no retry until more successes.
    EXPECT_FALSE(state.decide(policy, Retry::Read, status(503), 1, now, std::nullopt).retry);
    // Under the default policy nothing is counted.
    state.decide(retrying(1), Retry::Read, status(503), 1, now, std::nullopt);
    // The failure under two attempts took 50 down to 40. The one under a single attempt left it
    // there.
    EXPECT_EQ(state.budgetTenths(), 40);
}

TEST(RetryRule, OperationsAttemptsRetryAfterAndTheDeadline) {
    const auto now = Clock::now();
    const RetryPolicy policy = retrying(3);
    auto decide = [&](Retry kind, AttemptEnd end, int attempt,
                      std::optional<Clock::time_point> deadline = std::nullopt) {
        // A new state for each decision, so that failures from earlier lines cannot use up the
        // budget and change the answer.
        RetryState fresh;
        return fresh.decide(policy, kind, end, attempt, now, deadline);
    };
    EXPECT_TRUE(decide(Retry::Read, status(503), 1).retry);
    EXPECT_TRUE(decide(Retry::Read, status(503), 2).retry);
    EXPECT_FALSE(decide(Retry::Read, status(503), 3).retry);  // the last attempt
    EXPECT_FALSE(decide(Retry::Never, status(503), 1).retry);
    EXPECT_FALSE(decide(Retry::Login, status(503), 1).retry);
    // A copy, as the lambda is bound to the policy that leaves logins alone.
    RetryPolicy logins = policy;
    logins.retryLogin = true;
    RetryState fresh;
    EXPECT_TRUE(fresh.decide(logins, Retry::Login, status(503), 1, now, std::nullopt).retry);

    const RetryDecision asked = decide(Retry::Read, status(429, "2"), 1);
    EXPECT_TRUE(asked.retry);
    // The server's wait is taken exactly, without jitter.
    EXPECT_EQ(asked.wait, milliseconds(2000));
    // A wait over the limit ends the retrying; it is not shortened to the limit.
    EXPECT_FALSE(decide(Retry::Read, status(429, "6"), 1).retry);  // past maxRetryAfter
    // A Retry-After that cannot be parsed is ignored, and the wait comes from the backoff.
    const RetryDecision backoff = decide(Retry::Read, status(503, "later"), 2);
    EXPECT_TRUE(backoff.retry);
    // Jitter may pick any value down to 0, so just the upper bound can be checked.
    EXPECT_LE(backoff.wait, milliseconds(200));

    // The wait has to end before the deadline: 2000 ms against 2000 ms is refused, and one
    // millisecond more is enough.
    EXPECT_FALSE(decide(Retry::Read, status(503, "2"), 1, now + milliseconds(2000)).retry);
    EXPECT_TRUE(decide(Retry::Read, status(503, "2"), 1, now + milliseconds(2001)).retry);
}

TEST(RetryRule, PolicyRanges) {
    EXPECT_EQ(retryPolicyProblem(RetryPolicy()), "");
    RetryPolicy policy;
    // The upper ends of the ranges, which are themselves allowed; one more millisecond of
    // maxRetryAfter is refused below.
    policy.maxAttempts = 10;
    policy.initialBackoff = milliseconds(60000);
    policy.maxBackoff = milliseconds(60000);
    policy.maxRetryAfter = milliseconds(300000);
    EXPECT_EQ(retryPolicyProblem(policy), "");
    policy.maxRetryAfter = milliseconds(300001);
    EXPECT_EQ(retryPolicyProblem(policy), "maxRetryAfter 300001 ms is outside 0 ms to 300000 ms");
    // Start again from the defaults, so that maxAttempts is the one value out of range and the
    // message must name it.
    policy = RetryPolicy();
    policy.maxAttempts = 0;
    EXPECT_EQ(retryPolicyProblem(policy), "maxAttempts 0 is outside 1 to 10");
}

}  // namespace
}  // namespace detail
}  // namespace vantrel
