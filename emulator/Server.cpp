#include "Server.h"

#include <array>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vantrel::emulator {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

constexpr auto kIdleTimeout = std::chrono::seconds(30);
constexpr auto kHandshakeTimeout = std::chrono::seconds(10);
// After refusing a request that could not be read whole, the sending side is shut and
// what still arrives is read and dropped for a while: closing with unread data makes the
// kernel send a reset, which can destroy the refusal before the client has read it.
constexpr auto kDrainTimeout = std::chrono::seconds(2);
constexpr std::size_t kDrainLimitBytes = 4 * 1024 * 1024;
constexpr std::uint32_t kHeaderLimitBytes = 16 * 1024;

class Context {
public:
    Context(Emulator& emulator, bool quiet) : emulator_(emulator), quiet_(quiet) {}

    Emulator& emulator() { return emulator_; }

    void log(std::string_view method, std::string_view target, int status,
             std::chrono::steady_clock::time_point start) {
        if (quiet_) {
            return;
        }
        const std::chrono::duration<double, std::milli> elapsed =
            std::chrono::steady_clock::now() - start;
        std::string line = formatLogLine(method, target, status, elapsed.count());
        line.push_back('\n');
        std::lock_guard<std::mutex> lock(mutex_);
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }

private:
    Emulator& emulator_;
    const bool quiet_;
    std::mutex mutex_;
};

Response refusal(int status, const char* message) {
    Response response;
    response.status = status;
    response.headers.emplace_back("Content-Type", "application/json");
    response.body = std::string("{\"error\":\"") + message + "\"}";
    return response;
}

template <class Derived>
class HttpSession {
public:
    explicit HttpSession(Context& context) : context_(context) {}

protected:
    Derived& derived() { return static_cast<Derived&>(*this); }

    void doRead() {
        parser_.emplace();
        parser_->body_limit(kMaxBodyBytes);
        parser_->header_limit(kHeaderLimitBytes);
        beast::get_lowest_layer(derived().stream()).expires_after(kIdleTimeout);
        http::async_read(
            derived().stream(), buffer_, *parser_,
            beast::bind_front_handler(&HttpSession::onRead, derived().shared_from_this()));
    }

private:
    void onRead(beast::error_code ec, std::size_t) {
        const auto start = std::chrono::steady_clock::now();
        if (ec == http::error::end_of_stream) {
            return derived().doClose();
        }
        if (ec) {
            if (ec == http::error::body_limit) {
                return refuse(start, 413, "the body is larger than 65536 bytes");
            }
            if (ec == http::error::header_limit) {
                return refuse(start, 431, "the request header is too large");
            }
            if (&ec.category() == &http::make_error_code(http::error::bad_target).category() &&
                ec != http::error::partial_message) {
                return refuse(start, 400, "malformed HTTP request");
            }
            return;  // timeout or a broken connection: nobody to answer
        }
        auto& message = parser_->get();
        Request request;
        request.method = std::string(message.method_string());
        request.target = std::string(message.target());
        for (const auto& field : message.base()) {
            request.headers.emplace_back(std::string(field.name_string()),
                                         std::string(field.value()));
        }
        request.body = std::move(message.body());
        Response response;
        try {
            response = context_.emulator().handle(request);
        } catch (const std::exception&) {
            response = refusal(500, "internal error");
        }
        context_.log(request.method, request.target, response.status, start);
        send(std::move(response), message.version(), message.keep_alive(), false,
             message.method() == http::verb::head);
    }

    void refuse(std::chrono::steady_clock::time_point start, int status, const char* message) {
        // The parser fills the start line in before any refusal of the fields or body,
        // so these are empty only when the start line itself was unreadable.
        const auto& partial = parser_->get();
        const std::string method(partial.method_string().empty() ? "-" : partial.method_string());
        const std::string target(partial.target().empty() ? "-" : partial.target());
        context_.log(method, target, status, start);
        send(refusal(status, message), 11, false, true, false);
    }

    void send(Response response, unsigned version, bool keepAlive, bool drain, bool headOnly) {
        response_.emplace();
        response_->version(version);
        response_->result(static_cast<unsigned>(response.status));
        for (auto& [name, value] : response.headers) {
            response_->set(name, value);
        }
        response_->body() = std::move(response.body);
        response_->keep_alive(keepAlive);
        response_->prepare_payload();
        if (headOnly) {
            // The length stays that of the body a GET would get; sending the body itself
            // would be read by the client as the start of the next answer.
            response_->body().clear();
        }
        beast::get_lowest_layer(derived().stream()).expires_after(kIdleTimeout);
        http::async_write(
            derived().stream(), *response_,
            beast::bind_front_handler(&HttpSession::onWrite, derived().shared_from_this(),
                                      keepAlive, drain));
    }

    void onWrite(bool keepAlive, bool drain, beast::error_code ec, std::size_t) {
        response_.reset();
        if (ec) {
            return;
        }
        if (drain) {
            auto& lowest = beast::get_lowest_layer(derived().stream());
            beast::error_code ignored;
            lowest.socket().shutdown(tcp::socket::shutdown_send, ignored);
            lowest.expires_after(kDrainTimeout);
            return doDrain();
        }
        if (!keepAlive) {
            return derived().doClose();
        }
        doRead();
    }

    void doDrain() {
        derived().stream().async_read_some(
            net::buffer(scratch_),
            beast::bind_front_handler(&HttpSession::onDrain, derived().shared_from_this()));
    }

    // Returning without a new operation releases the session, which closes the socket.
    void onDrain(beast::error_code ec, std::size_t bytes) {
        drained_ += bytes;
        if (!ec && drained_ <= kDrainLimitBytes) {
            doDrain();
        }
    }

    Context& context_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::optional<http::response<http::string_body>> response_;
    std::array<char, 16 * 1024> scratch_{};
    std::size_t drained_ = 0;
};

class PlainSession : public HttpSession<PlainSession>,
                     public std::enable_shared_from_this<PlainSession> {
public:
    PlainSession(tcp::socket&& socket, Context& context)
        : HttpSession(context), stream_(std::move(socket)) {}

    void start() {
        net::dispatch(stream_.get_executor(),
                      beast::bind_front_handler(&PlainSession::doRead, shared_from_this()));
    }

    beast::tcp_stream& stream() { return stream_; }

    void doClose() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    }

private:
    beast::tcp_stream stream_;
};

class TlsSession : public HttpSession<TlsSession>, public std::enable_shared_from_this<TlsSession> {
public:
    TlsSession(tcp::socket&& socket, ssl::context& tls, Context& context)
        : HttpSession(context), stream_(std::move(socket), tls) {}

    void start() {
        net::dispatch(stream_.get_executor(),
                      beast::bind_front_handler(&TlsSession::handshake, shared_from_this()));
    }

    beast::ssl_stream<beast::tcp_stream>& stream() { return stream_; }

    void doClose() {
        beast::get_lowest_layer(stream_).expires_after(kHandshakeTimeout);
        stream_.async_shutdown([self = shared_from_this()](beast::error_code) {});
    }

private:
    void handshake() {
        beast::get_lowest_layer(stream_).expires_after(kHandshakeTimeout);
        stream_.async_handshake(ssl::stream_base::server,
                                [self = shared_from_this()](beast::error_code ec) {
                                    if (!ec) {
                                        self->doRead();
                                    }
                                });
    }

    beast::ssl_stream<beast::tcp_stream> stream_;
};

class Listener : public std::enable_shared_from_this<Listener> {
public:
    Listener(net::io_context& io, const tcp::endpoint& endpoint, ssl::context* tls,
             Context& context)
        : io_(io), acceptor_(net::make_strand(io)), tls_(tls), context_(context) {
        acceptor_.open(endpoint.protocol());
        acceptor_.set_option(net::socket_base::reuse_address(true));
        acceptor_.bind(endpoint);
        acceptor_.listen(net::socket_base::max_listen_connections);
    }

    unsigned short port() const { return acceptor_.local_endpoint().port(); }

    void start() { doAccept(); }

private:
    void doAccept() {
        acceptor_.async_accept(net::make_strand(io_),
                               beast::bind_front_handler(&Listener::onAccept, shared_from_this()));
    }

    void onAccept(beast::error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted) {
            return;
        }
        if (!ec) {
            if (tls_ != nullptr) {
                std::make_shared<TlsSession>(std::move(socket), *tls_, context_)->start();
            } else {
                std::make_shared<PlainSession>(std::move(socket), context_)->start();
            }
        }
        doAccept();
    }

    net::io_context& io_;
    tcp::acceptor acceptor_;
    ssl::context* tls_;
    Context& context_;
};

tcp::endpoint endpointOf(const std::string& host, unsigned short port) {
    if (host == "localhost") {
        return {net::ip::address_v4::loopback(), port};
    }
    return {net::ip::make_address(host), port};
}

}  // namespace

struct Server::Impl {
    Impl(const ServerConfig& c, Emulator& emulator)
        : config(c), context(emulator, c.quiet), io(c.threads) {
        if (!config.tlsCert.empty()) {
            tls.emplace(ssl::context::tls_server);
            try {
                tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                                 ssl::context::no_sslv3 | ssl::context::no_tlsv1 |
                                 ssl::context::no_tlsv1_1);
                tls->use_certificate_chain_file(config.tlsCert);
                tls->use_private_key_file(config.tlsKey, ssl::context::pem);
            } catch (const std::exception& e) {
                throw TlsSetupError("cannot use the certificate or key: " + std::string(e.what()));
            }
        }
        listener = std::make_shared<Listener>(io, endpointOf(config.host, config.port),
                                              tls ? &*tls : nullptr, context);
    }

    // Declared so that the io_context, and with it every pending session, goes before
    // the TLS context and the log context that sessions refer to.
    ServerConfig config;
    std::optional<ssl::context> tls;
    Context context;
    net::io_context io;
    std::shared_ptr<Listener> listener;
};

Server::Server(const ServerConfig& config, Emulator& emulator)
    : impl_(std::make_unique<Impl>(config, emulator)) {}

Server::~Server() = default;

unsigned short Server::port() const { return impl_->listener->port(); }

std::string Server::url() const {
    const std::string& host = impl_->config.host;
    const bool ipv6 = host.find(':') != std::string::npos;
    return std::string(impl_->tls ? "https" : "http") + "://" + (ipv6 ? "[" + host + "]" : host) +
           ":" + std::to_string(port());
}

void Server::run(std::ostream& out) {
    // Installed before the line is printed: whoever reads it may signal at once.
    net::signal_set signals(impl_->io, SIGINT, SIGTERM);
    signals.async_wait([this](beast::error_code, int) { impl_->io.stop(); });
    impl_->listener->start();
    out << "Listening on " << url() << std::endl;

    std::vector<std::thread> threads;
    for (int i = 1; i < impl_->config.threads; ++i) {
        threads.emplace_back([this] { impl_->io.run(); });
    }
    impl_->io.run();
    for (auto& thread : threads) {
        thread.join();
    }
}

}  // namespace vantrel::emulator
