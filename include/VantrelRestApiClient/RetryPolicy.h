/// @file
/// vantrel::RetryPolicy: when a handle's calls try again after a transient
/// failure, how long they wait, and the budget that stops retry storms.
#ifndef VANTREL_REST_API_CLIENT_RETRY_POLICY_H
#define VANTREL_REST_API_CLIENT_RETRY_POLICY_H

#include <chrono>

namespace vantrel {

/// What SetRetryPolicy() gives a handle and its copies. The default sends
/// every call once: a call stays one exchange unless the caller asks.
///
/// **What is retried.** Only a call that cannot have changed anything on the
/// service, and only after an outcome that says the service did not handle
/// the request:
///
/// | Operation | Retried |
/// |---|---|
/// | GetWalletStatus, GetTransactionsHistory, GetServerParameters, GetServerRegions | yes |
/// | LoginToWallet | only with `retryLogin` (each login issues a new token) |
/// | CreateWallet, SetNewPassword | never (a second one would act twice) |
///
/// | Outcome of an attempt | Retried |
/// |---|---|
/// | Failure::Connect | yes |
/// | Failure::Resolve, when the name was resolved before through this handle | yes |
/// | Failure::Transport before any byte of the answer arrived | yes |
/// | Failure::Timeout while connecting (TCP, TLS), before the request went out | yes |
/// | Status 408, 429, 502, 503, 504 | yes |
/// | Failure::Tls, MalformedAnswer, MissingMember, Refused, BodyTooLarge | never |
/// | Failure::Transport or Timeout after part of the answer arrived or the request went out | never
/// | | Any other status (a 401, a 404, a 500) | never |
///
/// **Waits.** Before attempt n + 1 the call waits a random time between zero
/// and min(maxBackoff, initialBackoff x 2^(n-1)) ("full jitter"). An answer
/// with `Retry-After` (seconds, or an HTTP date) up to maxRetryAfter is
/// waited for instead; a longer one ends the call with that answer's failure.
///
/// **Deadline.** SetTimeout() bounds the whole call, every attempt and wait
/// included: a wait that would pass the deadline is not begun, and the call
/// ends with its last failure.
///
/// **Budget.** Copies of a handle share a token bucket of 10 tokens: every
/// failed attempt of a retried kind takes one, every 200 gives back a tenth,
/// and no retry starts while fewer than half the tokens are left. During an
/// outage the service so receives about one request per call.
///
/// After a call whose last attempt failed too (the exchange or its status),
/// LastError() ends with " (after N attempts)" when it made more than one; the observer sees every
/// attempt (Exchange::attempt, Exchange::waitedBefore).
///
/// **Both forms.** The asynchronous forms (Call.h) follow the same rule and
/// draw on the same budget as the synchronous calls of the handle and its
/// copies. Their wait is a timer of the event thread, never a sleep on it;
/// the retry then waits for a transfer like any call, within the deadline.
/// Result::error() ends with " (after N attempts)" as LastError() does;
/// Call::cancel() ends a call waiting for its retry at once
/// (Failure::Cancelled, nothing more sent), and so does the handle's last
/// copy going.
struct RetryPolicy {
    /// Attempts per call, the first included: 1 to 10 (1: no retry).
    int maxAttempts = 1;
    /// The first backoff's upper bound: 1 to 60000 ms.
    std::chrono::milliseconds initialBackoff{100};
    /// The largest backoff's upper bound: initialBackoff to 60000 ms.
    std::chrono::milliseconds maxBackoff{2000};
    /// The longest Retry-After that is waited for: 0 to 300000 ms.
    std::chrono::milliseconds maxRetryAfter{5000};
    /// Whether LoginToWallet is retried as the reads are.
    bool retryLogin = false;
};

}  // namespace vantrel

#endif
