// Ports on 127.0.0.1 for the real programs that tests start (nginx, Prism,
// tinyproxy, openssl s_server), which take a port number rather than a
// listening socket.
#ifndef VANTREL_TESTS_LOOPBACK_PORTS_H
#define VANTREL_TESTS_LOOPBACK_PORTS_H

#include <cstdint>

namespace vantrel {
namespace testing {

// A port that was free a moment ago: bound on 127.0.0.1 port 0, then let go.
// A program started on it may still find it taken; the caller tries again.
std::uint16_t freeLoopbackPort();

// Whether something accepts connections on 127.0.0.1 at `port`.
bool acceptsOnLoopback(std::uint16_t port);

// A socket connected to 127.0.0.1 at `port`, which the caller closes; with
// `timeoutSeconds` above 0, a receive or send that waits longer fails.
// Throws std::runtime_error when the connection cannot be made.
int connectOnLoopback(std::uint16_t port, int timeoutSeconds = 0);

}  // namespace testing
}  // namespace vantrel

#endif
