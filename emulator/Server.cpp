#include "Server.h"

#include <sys/resource.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <csignal>
#include <exception>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "MemoryReserve.h"
#include "SocketSessions.h"

namespace vantrel::emulator {
namespace {

constexpr auto kAcceptBackoff = std::chrono::milliseconds(50);
// The kernel's send buffer per connection, fixed: grown by the kernel's tuning it takes
// up to 4 MB of each long answer, all of it made by the I/O threads at once when many
// connections ask, while other clients wait behind them.
constexpr int kSendBufferBytes = 128 * 1024;
// Kept for the process itself: log, listening socket, epoll, pipes, the TLS files.
constexpr int kReservedDescriptors = 64;
// At the cap a new connection is taken while the one evicted for it closes (or, if its
// request began just then, is served); at most this many connections past the cap, well
// within the reserved descriptors.
constexpr int kPendingEvictions = 16;

int connectionCap(int wanted) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        const auto usable = static_cast<long long>(limit.rlim_cur) - kReservedDescriptors;
        if (usable < wanted) {
            return usable < 1 ? 1 : static_cast<int>(usable);
        }
    }
    return wanted;
}

// One io_context per I/O thread, each run by its thread alone: a connection lives on one
// of them, so its handlers never run at once and need no strand. A strand's executor is
// too large for Asio's type-erased executor, which then allocates inside code that may
// not throw (a failure there ends the process); an io_context's fits.
using IoContexts = std::vector<std::unique_ptr<net::io_context>>;

class Listener : public std::enable_shared_from_this<Listener> {
public:
    Listener(IoContexts& ios, const tcp::endpoint& endpoint, ssl::context* tls,
             ServerContext& context, int maxConnections)
        : ios_(ios),
          acceptor_(*ios.front()),
          backoff_(*ios.front()),
          tls_(tls),
          context_(context),
          maxConnections_(maxConnections) {
        acceptor_.open(endpoint.protocol());
        acceptor_.set_option(net::socket_base::reuse_address(true));
        beast::error_code ec;
        acceptor_.bind(endpoint, ec);
        if (ec) {
            std::ostringstream why;
            why << "cannot listen on " << endpoint << ": " << ec.message();
            if (ec == net::error::address_in_use) {
                why << " (another server has the port; --port 0 picks a free one)";
            }
            throw std::runtime_error(why.str());
        }
        acceptor_.listen(net::socket_base::max_listen_connections);
    }

    unsigned short port() const { return acceptor_.local_endpoint().port(); }

    void start() { acceptNext(); }

private:
    void doAccept() {
        net::io_context& io = *ios_[next_++ % ios_.size()];
        acceptor_.async_accept(io,
                               beast::bind_front_handler(&Listener::onAccept, shared_from_this()));
    }

    void onAccept(beast::error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted) {
            return;
        }
        refillMemoryReserve();
        if (ec) {
            // Out of descriptors, most likely: trying again at once would only spin.
            backoff_.expires_after(kAcceptBackoff);
            backoff_.async_wait([self = shared_from_this()](beast::error_code waited) {
                if (!waited) {
                    self->acceptNext();
                }
            });
            return;
        }
        try {
            beast::error_code ignored;
            socket.set_option(net::socket_base::send_buffer_size(kSendBufferBytes), ignored);
            const int open = context_.connections().load();
            if (open >= maxConnections_ &&
                (open >= maxConnections_ + kPendingEvictions || !context_.idle().evictOldest())) {
                // At the cap with every connection busy on a request: closed at once.
                beast::error_code ignored;
                socket.close(ignored);
            } else if (tls_ != nullptr) {
                std::make_shared<TlsSession>(std::move(socket), *tls_, context_)->start();
            } else {
                std::make_shared<PlainSession>(std::move(socket), context_)->start();
            }
        } catch (const std::bad_alloc&) {
            // This connection is lost (its socket closes with it); the acceptor is not.
            context_.logFailure("out of memory while accepting");
        }
        acceptNext();
    }

    // Accepts again, or after a pause when even that ran short of memory: the acceptor
    // must never stop for good.
    void acceptNext() noexcept {
        try {
            return doAccept();
        } catch (const std::bad_alloc&) {
        }
        try {
            backoff_.expires_after(kAcceptBackoff);
            backoff_.async_wait([self = shared_from_this()](beast::error_code waited) {
                if (!waited) {
                    self->acceptNext();
                }
            });
        } catch (const std::bad_alloc&) {
            context_.logFailure("out of memory: no longer accepting connections");
        }
    }

    IoContexts& ios_;
    std::size_t next_ = 0;  // the io_context of the next connection, in turn
    tcp::acceptor acceptor_;
    net::steady_timer backoff_;
    ssl::context* tls_;
    ServerContext& context_;
    const int maxConnections_;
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
        : config(c),
          context(emulator, c.quiet, c.idleTimeout),
          ios(makeIoContexts(c.threads)),
          workers(c.hashThreads, c.maxQueuedHashes,
                  [this](const char* what) { context.logFailure(what); }) {
        context.setWorkers(workers);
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
        listener = std::make_shared<Listener>(ios, endpointOf(config.host, config.port),
                                              tls ? &*tls : nullptr, context,
                                              connectionCap(c.maxConnections));
    }

    static IoContexts makeIoContexts(int threads) {
        IoContexts made;
        for (int i = 0; i < std::max(threads, 1); ++i) {
            made.push_back(std::make_unique<net::io_context>(1));
        }
        return made;
    }

    // Runs one I/O loop until it is stopped. An exception out of a handler ends only the
    // session it belonged to (its handler, and with it the session, is gone by then).
    void runGuarded(net::io_context& io) {
        for (;;) {
            try {
                io.run();
                return;
            } catch (const std::bad_alloc&) {
                context.logFailure("out of memory");
            } catch (const std::exception& e) {
                context.logFailure(e.what());
            } catch (...) {
                context.logFailure("unknown exception");
            }
            refillMemoryReserve();
        }
    }

    void stop() {
        for (auto& io : ios) {
            io->stop();
        }
    }

    // Declared so that the io_contexts, and with them every pending session, go before
    // the TLS context and the log context that sessions refer to, and the worker pool
    // (whose queued jobs hold sessions) before the io_contexts.
    ServerConfig config;
    std::optional<ssl::context> tls;
    ServerContext context;
    IoContexts ios;
    WorkerPool workers;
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
    net::io_context& first = *impl_->ios.front();
    net::signal_set signals(first, SIGINT, SIGTERM);
    signals.async_wait([this](beast::error_code, int) { impl_->stop(); });
    impl_->listener->start();
    out << "Listening on " << url() << std::endl;

    // Each loop runs until stopped, also while it has no connection.
    std::vector<net::executor_work_guard<net::io_context::executor_type>> busy;
    for (auto& io : impl_->ios) {
        busy.push_back(net::make_work_guard(*io));
    }
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < impl_->ios.size(); ++i) {
        threads.emplace_back([this, i] { impl_->runGuarded(*impl_->ios[i]); });
    }
    impl_->runGuarded(first);
    for (auto& thread : threads) {
        thread.join();
    }
}

}  // namespace vantrel::emulator
