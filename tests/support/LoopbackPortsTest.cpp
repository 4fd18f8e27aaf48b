// What the tests rely on when they hold a port: nobody else's bind to port 0
// gets it, nothing accepts on it, and the peer it is meant for can still
// listen there.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "LoopbackPorts.h"

namespace vantrel {
namespace testing {
namespace {

// A TCP socket on 127.0.0.1 at `port` (0: any), with SO_REUSEADDR when asked,
// as servers set it; -1 when the bind fails.
int bound(std::uint16_t port, bool reuseAddress, std::uint16_t& got) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (reuseAddress) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    socklen_t size = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        ::close(fd);
        return -1;
    }
    got = ntohs(address.sin_port);
    return fd;
}

TEST(ReservedPort, NoBindToPortZeroReturnsItWhileItIsHeld) {
    const ReservedPort reserved;
    // More binds than the ephemeral range has ports, a few hundred held at a
    // time: every port of the range comes round while the reservation holds.
    std::vector<int> held;
    for (int i = 0; i < 40000; ++i) {
        std::uint16_t port = 0;
        const int fd = bound(0, i % 2 == 0, port);
        ASSERT_GE(fd, 0);
        ASSERT_NE(port, reserved.port()) << "after " << i << " binds";
        held.push_back(fd);
        if (held.size() == 256) {
            for (const int old : held) ::close(old);
            held.clear();
        }
    }
    for (const int fd : held) ::close(fd);
}

TEST(ReservedPort, RefusesConnectionsUntilItsPeerListens) {
    ReservedPort reserved;
    EXPECT_FALSE(acceptsOnLoopback(reserved.port()));
    std::uint16_t port = 0;
    EXPECT_LT(bound(reserved.port(), false, port), 0) << "taken without SO_REUSEADDR";
    const int peer = bound(reserved.port(), true, port);
    ASSERT_GE(peer, 0) << "a peer with SO_REUSEADDR cannot bind the reserved port";
    ASSERT_EQ(::listen(peer, 4), 0);
    EXPECT_TRUE(acceptsOnLoopback(reserved.port()));
    reserved.release();
    EXPECT_TRUE(acceptsOnLoopback(reserved.port()))
        << "the peer lost its port with the reservation";
    ::close(peer);
}

TEST(ReservedPort, TheRefusingUrlStaysRefusing) {
    EXPECT_EQ(refusingLoopbackUrl(), refusingLoopbackUrl());
    const std::string url = refusingLoopbackUrl();
    EXPECT_FALSE(
        acceptsOnLoopback(static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)))));
}

}  // namespace
}  // namespace testing
}  // namespace vantrel
