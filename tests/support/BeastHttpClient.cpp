/*
 * Sends blocking HTTP/1.1 requests over plain TCP or TLS and keeps one connection open between
 * them. A request connects if needed, writes itself, reads the whole answer and copies it into a
 * plain response object. Afterwards the connection is either marked as reusable or closed, as the
 * answer's keep-alive state says. Network failures reach the caller as exceptions, while an HTTP
 * error status is returned like any other answer.
 */
#include "BeastHttpClient.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cctype>
#include <stdexcept>

namespace vantrel::testing {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        // tolower is undefined for negative values, which a plain char above 127 may have, hence
        // the casts.
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Returns the first match when a header is repeated. An absent header and one with an empty value
// both give an empty string.
std::string HttpResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringCase(key, name)) {
            return value;
        }
    }
    return {};
}

// Every operation is asynchronous and driven by running the io_context to completion,
// because beast::tcp_stream enforces its timeouts on asynchronous operations only.
struct BeastHttpClient::Impl {
    net::io_context io;
    bool https = false;
    std::string host;
    std::string port;
    std::chrono::milliseconds timeout;
    std::optional<ssl::context> tlsContext;
    // Only one of the two streams is used, chosen by https. Each is optional because connect()
    // builds a new one for every connection.
    std::optional<beast::tcp_stream> plain;
    std::optional<beast::ssl_stream<beast::tcp_stream>> secure;
    // Bytes read beyond one answer stay here for the next read on the same connection, so the
    // buffer must live as long as the connection does.
    beast::flat_buffer buffer;
    int opened = 0;
    bool connected = false;
    bool reused = false;

    // Requires that connect() has already built the stream: both optionals start empty.
    beast::tcp_stream& lowest() { return https ? beast::get_lowest_layer(*secure) : *plain; }

    // Runs one asynchronous operation to its end and returns its error. The timeout is set anew
    // each time, so it limits each connect, handshake, write or read separately, not the request
    // as a whole.
    template <class Start>
    beast::error_code await(Start start) {
        beast::error_code result = net::error::would_block;
        lowest().expires_after(timeout);
        // The extra parameters swallow what some operations pass besides the error, such as an
        // endpoint or a byte count. Capturing result by reference works because run() returns only
        // after the handler is done.
        start([&result](beast::error_code ec, auto&&...) { result = ec; });
        // A context that ran out of work counts as stopped, and run() would return at once without
        // this.
        io.restart();
        io.run();
        return result;
    }

    // Does nothing to the socket when not connected, so it can be called repeatedly. Clearing the
    // buffer keeps leftovers of the old connection from being parsed as the start of an answer on
    // the next one.
    void close() {
        if (connected) {
            beast::error_code ignored;
            lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
            lowest().close();
        }
        connected = false;
        reused = false;
        buffer.clear();
    }

    void connect() {
        tcp::resolver resolver(io);
        const auto endpoints = resolver.resolve(host, port);
        if (https) {
            secure.emplace(io, *tlsContext);
        } else {
            plain.emplace(io);
        }
        auto ec = await([&](auto handler) { lowest().async_connect(endpoints, handler); });
        if (ec) {
            throw std::runtime_error("cannot connect to " + host + ":" + port + ": " +
                                     ec.message());
        }
        connected = true;
        // Counted as soon as TCP connects, so a connection whose handshake then fails is included.
        ++opened;
        if (https) {
            ec = await(
                [&](auto handler) { secure->async_handshake(ssl::stream_base::client, handler); });
            if (ec) {
                // connected is already true here; without closing, the next request would be
                // written to a stream that has no TLS session.
                close();
                throw std::runtime_error("TLS handshake failed: " + ec.message());
            }
        }
    }

    template <class Stream>
    beast::error_code exchange(Stream& stream, http::request<http::string_body>& request,
                               http::response_parser<http::string_body>& parser) {
        // A failed write skips the read, and its error is the one returned.
        auto ec = await([&](auto handler) { http::async_write(stream, request, handler); });
        if (!ec) {
            ec = await([&](auto handler) { http::async_read(stream, buffer, parser, handler); });
        }
        return ec;
    }
};

BeastHttpClient::BeastHttpClient(const std::string& baseUrl, std::optional<std::string> caFile,
                                 std::chrono::milliseconds timeout)
    : impl_(std::make_unique<Impl>()) {
    impl_->timeout = timeout;
    std::string rest;
    if (baseUrl.rfind("http://", 0) == 0) {
        rest = baseUrl.substr(7);
    } else if (baseUrl.rfind("https://", 0) == 0) {
        rest = baseUrl.substr(8);
        impl_->https = true;
    } else {
        throw std::invalid_argument("not an http or https URL: " + baseUrl);
    }
    // Cuts off any path, then splits at the last colon, so that colons inside an IPv6 address do
    // not count. For example, "[::1]:8443/x" becomes "[::1]:8443", then host "[::1]" and port
    // "8443".
    rest = rest.substr(0, rest.find('/'));
    const auto colon = rest.rfind(':');
    if (colon == std::string::npos || colon + 1 == rest.size()) {
        throw std::invalid_argument("the URL needs a port: " + baseUrl);
    }
    impl_->host = rest.substr(0, colon);
    impl_->port = rest.substr(colon + 1);
    // The resolver takes an IPv6 address without its brackets, so "[::1]" becomes "::1".
    if (impl_->host.size() >= 2 && impl_->host.front() == '[') {
        impl_->host = impl_->host.substr(1, impl_->host.size() - 2);
    }
    if (impl_->https) {
        impl_->tlsContext.emplace(ssl::context::tls_client);
        if (caFile) {
            impl_->tlsContext->load_verify_file(*caFile);
            impl_->tlsContext->set_verify_mode(ssl::verify_peer);
        } else {
            impl_->tlsContext->set_verify_mode(ssl::verify_none);
        }
    }
}

BeastHttpClient::~BeastHttpClient() { impl_->close(); }

HttpResponse BeastHttpClient::request(std::string_view method, std::string_view target,
                                      const HttpHeaders& headers, std::string_view body) {
    http::request<http::string_body> request;
    request.method_string(beast::string_view(method.data(), method.size()));
    request.target(beast::string_view(target.data(), target.size()));
    request.version(11);
    request.set(http::field::host, impl_->host + ":" + impl_->port);
    request.body() = std::string(body);
    // Sets the Content-Length from the body, so it must follow the body's assignment.
    request.prepare_payload();
    for (const auto& [name, value] : headers) {
        // Applied last and by replacement: a caller's header overrides one set above, and of two
        // with the same name the later wins.
        request.set(name, value);
    }

    for (int attempt = 0;; ++attempt) {
        if (!impl_->connected) {
            impl_->connect();
        }
        // Saved before the exchange because close() resets the flag, and the retry decision below
        // needs the earlier value.
        const bool wasReused = impl_->reused;
        http::response_parser<http::string_body> parser;
        // A body over 64 MiB ends the read with an error, which is thrown below.
        parser.body_limit(64 * 1024 * 1024);
        // An answer to HEAD announces a length but carries no body.
        parser.skip(method == "HEAD");
        const auto ec = impl_->https ? impl_->exchange(*impl_->secure, request, parser)
                                     : impl_->exchange(*impl_->plain, request, parser);
        if (ec) {
            impl_->close();
            // The server may close an idle kept-alive connection just as a request goes
            // out; one fresh connection is then worth a try. A fresh one failing is real.
            if (wasReused && attempt == 0 &&
                (ec == http::error::end_of_stream || ec == net::error::connection_reset ||
                 ec == net::error::broken_pipe)) {
                // The loop then finds no connection and opens one. At most two attempts are made,
                // since the second runs on a fresh connection.
                continue;
            }
            throw std::runtime_error("HTTP " + std::string(method) + " " + std::string(target) +
                                     " failed: " + ec.message());
        }
        auto& message = parser.get();
        HttpResponse response;
        response.status = static_cast<int>(message.result_int());
        for (const auto& field : message.base()) {
            // Repeated headers stay separate entries, in the order the message holds them.
            response.headers.emplace_back(std::string(field.name_string()),
                                          std::string(field.value()));
        }
        response.body = std::move(message.body());
        if (message.keep_alive()) {
            // Set only after a complete answer, so a connection's first request is never repeated.
            impl_->reused = true;
        } else {
            impl_->close();
        }
        return response;
    }
}

HttpResponse BeastHttpClient::get(std::string_view target, const HttpHeaders& headers) {
    return request("GET", target, headers);
}

HttpResponse BeastHttpClient::post(std::string_view target, std::string_view body,
                                   const HttpHeaders& headers) {
    return request("POST", target, headers, body);
}

// Lets a test tell reuse from reconnecting: two requests over one kept connection leave it at 1.
int BeastHttpClient::connectionsOpened() const { return impl_->opened; }

}  // namespace vantrel::testing
