// Debian's tinyproxy as a real proxy for the tests: started in the
// foreground on a free loopback port with a configuration and log of its
// own in a temporary folder, and stopped at the end.
#ifndef VANTREL_TESTS_TINY_PROXY_H
#define VANTREL_TESTS_TINY_PROXY_H

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vantrel {
namespace testing {

struct TinyProxyOptions {
    // The only ports that CONNECT may reach (tinyproxy allows every port
    // when none is named).
    std::vector<std::uint16_t> connectPorts;
    // BasicAuth when set: a request without these gets tinyproxy's 407.
    std::string user;
    std::string password;
};

class TinyProxy {
public:
    explicit TinyProxy(const TinyProxyOptions& options);
    ~TinyProxy();
    TinyProxy(const TinyProxy&) = delete;
    TinyProxy& operator=(const TinyProxy&) = delete;

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:PORT", or with "USER:PASSWORD@" before the host.
    std::string url() const;
    std::string url(const std::string& user, const std::string& password) const;

    std::vector<std::string> log() const;
    // Waits until a log line holds `text` (tinyproxy logs a request as it
    // reads it); false when none did.
    bool waitForLog(const std::string& text) const;
    bool logHas(const std::string& text) const;

private:
    // Starts tinyproxy on port_; false when it exited without listening.
    bool start(const TinyProxyOptions& options);
    void stop();

    std::filesystem::path dir_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace testing
}  // namespace vantrel

#endif
