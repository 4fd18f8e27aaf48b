/// @file
/// vantrel::Exchange and vantrel::Observer: what a handle's observer is told
/// of each HTTP exchange, for logs, metrics and traces.
#ifndef VANTREL_REST_API_CLIENT_EXCHANGE_H
#define VANTREL_REST_API_CLIENT_EXCHANGE_H

#include <VantrelRestApiClient/Failure.h>

#include <chrono>
#include <functional>

namespace vantrel {

/// One HTTP exchange of an operation, as SetObserver()'s observer sees it once
/// the exchange has ended. It holds no token, password, body or base URL: the
/// texts are the operation's own fixed words, valid during the call only.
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
};

/// Called on the calling thread once per exchange, after it ended and before
/// the operation returns. An observer shared by copies of a handle used on
/// several threads is called from those threads at once. Whatever it throws
/// is caught and dropped: the operation's result does not change.
using Observer = std::function<void(const Exchange&)>;

}  // namespace vantrel

#endif
