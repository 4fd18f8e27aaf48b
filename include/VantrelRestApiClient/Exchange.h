/// @file
/// vantrel::Exchange and vantrel::Observer: what a handle's observer is told
/// of each HTTP exchange, for logs, metrics and traces.
#ifndef VANTREL_REST_API_CLIENT_EXCHANGE_H
#define VANTREL_REST_API_CLIENT_EXCHANGE_H

#include <VantrelRestApiClient/Failure.h>

#include <chrono>
#include <cstddef>
#include <functional>

namespace vantrel {

/// One HTTP exchange of an operation, as SetObserver()'s observer sees it once
/// the exchange has ended. It holds no token, password or base URL of the
/// request. The answer's body is there for a tool that checks answers
/// against the services' contract; it may hold a token or a password (those
/// of CreateWallet and LoginToWallet), so an observer that logs should leave
/// it out, as `vantrel --trace` does. Every text is valid during the call only.
struct Exchange {
    const char* operation;  ///< The operation's name, for instance "GetWalletStatus".
    const char* method;     ///< "GET" or "POST".
    const char* path;       ///< The operation's path, for instance "/wallet".
    int status;             ///< The answer's status; 0 when none arrived.
    /// Failure::None for a 200, Failure::Status for another status, or the
    /// kind of the exchange's own failure (Connect, Tls, Timeout, ...). What
    /// the operation finds in the body afterwards is not reported here.
    Failure failure;
    bool resent;              ///< libcurl sent the request again, on a new connection.
    bool reusedConnection;    ///< The request went out on a kept-alive connection.
    long long bytesSent;      ///< The request's bytes: request line, headers and body.
    long long bytesReceived;  ///< The answer's bytes: head lines (interim answers too) and body.
    /// From the exchange's start to the end of each phase; a phase that did
    /// not happen (a reused connection's lookup, connect and handshake, or
    /// the handshake of plain http) is zero.
    std::chrono::microseconds nameLookup;
    std::chrono::microseconds connect;       ///< TCP connected.
    std::chrono::microseconds tlsHandshake;  ///< TLS handshake done.
    std::chrono::microseconds firstByte;     ///< The answer's first byte arrived.
    std::chrono::microseconds total;         ///< The whole exchange.
    /// The answer's Content-Type as the service sent it; null when it sent none
    /// or no answer came.
    const char* contentType = nullptr;
    /// The answer's body as far as the library kept it (bodySize bytes, not
    /// NUL-terminated): all of a 200 within the handle's bound, a short refusal,
    /// else nothing. Null with no answer.
    const char* body = nullptr;
    std::size_t bodySize = 0;  ///< The bytes at body.
    /// The attempt of the call that this exchange belongs to: 1 for the
    /// first, 2 for the first retry (see RetryPolicy). A 408's resend on a
    /// new connection belongs to the attempt it resends.
    int attempt = 1;
    /// How long the call waited before this attempt began (a backoff or a
    /// Retry-After); zero for the first attempt and a 408's resend.
    std::chrono::milliseconds waitedBefore{0};
};

/// Called on the calling thread once per exchange, after it ended and before
/// the operation returns. An observer shared by copies of a handle used on
/// several threads is called from those threads at once. Whatever it throws
/// is caught and dropped: the operation's result does not change.
using Observer = std::function<void(const Exchange&)>;

}  // namespace vantrel

#endif
