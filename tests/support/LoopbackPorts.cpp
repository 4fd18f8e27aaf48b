#include "LoopbackPorts.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <utility>

namespace vantrel {
namespace testing {

namespace {

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

}  // namespace

ReservedPort::ReservedPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    sockaddr_in address = loopback(0);
    socklen_t size = sizeof address;
    // SO_REUSEADDR has to be set before the bind to count for it. The bind asks for port 0, so
    // getsockname overwrites `address` with the port the kernel picked.
    if (fd_ < 0 || ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        // The destructor does not run when a constructor throws, so the descriptor is closed here.
        release();
        throw std::runtime_error("no port to reserve on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
}

ReservedPort::~ReservedPort() { release(); }

// The source keeps its port number but no descriptor, so its destructor closes nothing.
ReservedPort::ReservedPort(ReservedPort&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), port_(other.port_) {}

ReservedPort& ReservedPort::operator=(ReservedPort&& other) noexcept {
    if (this != &other) {
        release();
        fd_ = std::exchange(other.fd_, -1);
        port_ = other.port_;
    }
    return *this;
}

std::string ReservedPort::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void ReservedPort::release() {
    if (fd_ >= 0) ::close(fd_);
    // A second release, such as the destructor's after an explicit one, must not close a number
    // the process has since reused.
    fd_ = -1;
}

const std::string& refusingLoopbackUrl() {
    // Being static, the reservation is made once and its socket stays bound between calls.
    static const ReservedPort held;
    static const std::string url = held.url();
    return url;
}

bool acceptsOnLoopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const sockaddr_in address = loopback(port);
    const bool connected =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

int connectOnLoopback(std::uint16_t port, int timeoutSeconds) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    // Set before connecting, because on Linux the send timeout also bounds connect().
    if (timeoutSeconds > 0) {
        const timeval timeout{timeoutSeconds, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    }
    const sockaddr_in address = loopback(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
    }
    return fd;
}

}  // namespace testing
}  // namespace vantrel
