// Retry policies for tests: waits of a millisecond, so that a test's time
// is its server's, not the backoff's.
#ifndef VANTREL_TESTS_RETRY_POLICIES_H
#define VANTREL_TESTS_RETRY_POLICIES_H

#include <VantrelRestApiClient/RetryPolicy.h>

#include <chrono>

namespace vantrel {
namespace testing {

inline RetryPolicy quickPolicy(int attempts, bool retryLogin = false) {
    RetryPolicy policy;
    policy.maxAttempts = attempts;
    policy.initialBackoff = std::chrono::milliseconds(1);
    policy.maxBackoff = std::chrono::milliseconds(1);
    policy.retryLogin = retryLogin;
    return policy;
}

}  // namespace testing
}  // namespace vantrel

#endif
