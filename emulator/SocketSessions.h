/*
 * Plugs plain TCP and TLS connections into the shared HttpSession base by supplying the stream,
 * its timeout and its way of closing. start() dispatches onto the stream's executor: a plain
 * session goes straight to doRead, a TLS session reaches it after a successful handshake. Each
 * pending handler holds shared_from_this(), so a session must already be owned by a shared_ptr
 * when start() is called.
 */
#pragma once

// The sessions of real connections: plain TCP and TLS.
#include "Session.h"

namespace vantrel::emulator {

class PlainSession final : public HttpSession<PlainSession>,
                           public std::enable_shared_from_this<PlainSession> {
public:
    PlainSession(tcp::socket&& socket, ServerContext& context)
        : HttpSession(context), stream_(std::move(socket)) {}

    void start() {
        net::dispatch(stream_.get_executor(),
                      beast::bind_front_handler(&PlainSession::doRead, shared_from_this()));
    }

    beast::tcp_stream& stream() { return stream_; }
    template <class Duration>
    void expireAfter(Duration d) {
        stream_.expires_after(d);
    }
    // A half-close: the peer sees the end of the stream, but data it still sends can be read.
    void shutdownSend() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }
    void doClose() { shutdownSend(); }

private:
    beast::tcp_stream stream_;
};

class TlsSession final : public HttpSession<TlsSession>,
                         public std::enable_shared_from_this<TlsSession> {
public:
    TlsSession(tcp::socket&& socket, ssl::context& tls, ServerContext& context)
        : HttpSession(context), stream_(std::move(socket), tls) {}

    void start() {
        net::dispatch(stream_.get_executor(),
                      beast::bind_front_handler(&TlsSession::handshake, shared_from_this()));
    }

    beast::ssl_stream<beast::tcp_stream>& stream() { return stream_; }
    template <class Duration>
    void expireAfter(Duration d) {
        beast::get_lowest_layer(stream_).expires_after(d);
    }
    // Ends the TCP send side beneath TLS, without a close_notify; doClose is the one that ends TLS
    // itself.
    void shutdownSend() {
        beast::error_code ignored;
        beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_send, ignored);
    }

    void doClose() {
        beast::get_lowest_layer(stream_).expires_after(kHandshakeTimeout);
        // The empty handler only keeps the session alive until the shutdown completes or the
        // timeout above ends it.
        stream_.async_shutdown([self = shared_from_this()](beast::error_code) {});
    }

private:
    void handshake() {
        beast::get_lowest_layer(stream_).expires_after(kHandshakeTimeout);
        startWaiting();
        stream_.async_handshake(ssl::stream_base::server,
                                [self = shared_from_this()](beast::error_code ec) {
                                    // Runs before the error check, so a failed handshake also ends
                                    // the wait begun above.
                                    self->stopWaiting();
                                    if (!ec) {
                                        self->doRead();
                                    }
                                });
    }

    beast::ssl_stream<beast::tcp_stream> stream_;
};

}  // namespace vantrel::emulator
