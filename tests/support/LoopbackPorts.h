// Ports on 127.0.0.1 for tests: a port for a real program that takes a port
// number rather than a listening socket (nginx, Prism, tinyproxy, openssl
// s_server), and a port where nothing listens.
#ifndef VANTREL_TESTS_LOOPBACK_PORTS_H
#define VANTREL_TESTS_LOOPBACK_PORTS_H

#include <cstdint>
#include <string>

namespace vantrel {
namespace testing {

// A port on 127.0.0.1 held by this process: a socket bound to it with
// SO_REUSEADDR that never listens. While it is held, no bind to port 0 on the
// machine returns it (so no server that another test starts can be there),
// and a connection to it is refused. A peer given its number can still bind
// and listen on it, as every peer that the tests start sets SO_REUSEADDR; the
// test lets the reservation go once the peer accepts, or keeps it for as long
// as it needs a port where nothing listens.
class ReservedPort {
public:
    ReservedPort();  // throws std::runtime_error when no port can be bound
    ~ReservedPort();
    ReservedPort(ReservedPort&& other) noexcept;
    ReservedPort& operator=(ReservedPort&& other) noexcept;
    ReservedPort(const ReservedPort&) = delete;
    ReservedPort& operator=(const ReservedPort&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:PORT"
    std::string url() const;
    // Closes the socket: from here on any program may take the port.
    void release();

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// "http://127.0.0.1:PORT" where nothing listens for as long as this process
// lives: one reservation, made on the first call and held to the end.
const std::string& refusingLoopbackUrl();

// Whether something accepts connections on 127.0.0.1 at `port`.
bool acceptsOnLoopback(std::uint16_t port);

// A socket connected to 127.0.0.1 at `port`, which the caller closes; with
// `timeoutSeconds` above 0, a receive or send that waits longer fails.
// Throws std::runtime_error when the connection cannot be made.
int connectOnLoopback(std::uint16_t port, int timeoutSeconds = 0);

}  // namespace testing
}  // namespace vantrel

#endif
