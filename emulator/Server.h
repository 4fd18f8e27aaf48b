#pragma once

#include <chrono>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

#include "Emulator.h"

namespace vantrel::emulator {

struct ServerConfig {
    std::string host = "127.0.0.1";
    unsigned short port = 0;
    std::string tlsCert;  // both set: HTTPS
    std::string tlsKey;
    bool quiet = false;
    int threads = 4;
    // Kept-alive connections idle this long are closed; also the limit for reading one
    // request and writing one answer.
    std::chrono::milliseconds idleTimeout{30000};
    // Past this many open connections new ones are closed at once; lowered to what the
    // descriptor limit allows.
    int maxConnections = 1000;
    // Password key derivation runs on these threads, with at most this many waiting;
    // past that a request that needs one gets 503.
    int hashThreads = 2;
    std::size_t maxQueuedHashes = 128;
};

// Thrown when the certificate or key cannot be used: a problem with the arguments,
// unlike a failure to bind.
class TlsSetupError : public std::runtime_error {
    using std::runtime_error::runtime_error;
};

// HTTP/1.1 shell around an Emulator: keep-alive, size limits, a connection cap, password
// hashing off the I/O threads, one log line per request on standard error.
class Server {
public:
    // Binds and listens at once, so that port() is the real one; throws on failure.
    Server(const ServerConfig& config, Emulator& emulator);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    unsigned short port() const;
    std::string url() const;

    // Prints "Listening on URL" to `out`, then serves until SIGINT or SIGTERM.
    void run(std::ostream& out);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vantrel::emulator
