// The retry rule, in one place for every driver of a call: which operations
// and which outcomes are tried again, how long to wait first (full-jitter
// backoff or the answer's Retry-After), the deadline of the whole call, and
// the budget that copies of a handle share. The synchronous procedure sleeps
// for the wait it is given; an event loop would set a timer for it.
#ifndef VANTREL_CORE_RETRY_H
#define VANTREL_CORE_RETRY_H

#include <VantrelRestApiClient/Failure.h>
#include <VantrelRestApiClient/RetryPolicy.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/RequestDescription.h"

namespace vantrel {
namespace detail {

// What one attempt ended with, from the transport's typed facts.
struct AttemptEnd {
    Failure failure = Failure::None;  // None for a 200, Status for another status
    int status = 0;                   // 0 when no answer arrived
    bool answerBegan = false;         // a byte of the answer arrived
    bool connected = false;           // connecting (TCP, TLS) had ended: the request could go out
    std::string_view retryAfter;      // the answer's Retry-After value; empty when none
};

// The policy's fields checked against their documented ranges: empty when
// it can be used, else which field is wrong and why.
std::string retryPolicyProblem(const RetryPolicy& policy);

// Whether an operation of this kind is ever sent again under `policy`.
bool retriedOperation(Retry kind, const RetryPolicy& policy);

// Whether the outcome says the service did not handle the request.
// `nameFoundBefore`: the handle has resolved the name before, so a failed
// lookup is a passing fault of the resolver.
bool transientOutcome(const AttemptEnd& end, bool nameFoundBefore);

// A Retry-After value (delta seconds, or an HTTP date compared with `now`) as
// a wait; none when it is neither. A date in the past is no wait at all.
std::optional<std::chrono::milliseconds> parseRetryAfter(std::string_view value,
                                                         std::chrono::system_clock::time_point now);

// The upper bound of the wait after attempt `attempt` (1 for the first):
// min(maxBackoff, initialBackoff x 2^(attempt-1)).
std::chrono::milliseconds backoffCeiling(const RetryPolicy& policy, int attempt);

// A uniform draw from [0, ceiling], from a generator of the calling thread.
std::chrono::milliseconds jittered(std::chrono::milliseconds ceiling);

struct RetryDecision {
    bool retry = false;
    std::chrono::milliseconds wait{0};  // before the next attempt
};

// What one handle's copies share for retries: the token bucket and whether
// the base URL's name has been resolved. Safe to use from several threads.
class RetryState {
public:
    using Clock = std::chrono::steady_clock;

    // Records what `end` says of the name; call after every attempt.
    void noteAttempt(const AttemptEnd& end);

    // After attempt `attempt` of an operation of `kind` ended with `end`:
    // takes from or gives back to the budget, and says whether to try again
    // and after how long. `deadline`, when set, bounds the whole call: a wait
    // that would reach it is not begun.
    RetryDecision decide(const RetryPolicy& policy, Retry kind, const AttemptEnd& end, int attempt,
                         Clock::time_point now, std::optional<Clock::time_point> deadline);

    // Tokens left, in tenths (100 when full), for tests and benchmarks.
    int budgetTenths() const { return tenths_.load(std::memory_order_relaxed); }

    static constexpr int kFullTenths = 100;  // 10 tokens
    static constexpr int kFailureTenths = 10;
    static constexpr int kSuccessTenths = 1;
    static constexpr int kRetryFloorTenths = kFullTenths / 2;

private:
    void take();
    void giveBack();

    std::atomic<int> tenths_{kFullTenths};
    std::atomic<bool> nameFound_{false};
};

}  // namespace detail
}  // namespace vantrel

#endif
