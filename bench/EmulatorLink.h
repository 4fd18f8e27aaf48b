// A vantrel-emulator process started by the benchmark, and plain keep-alive
// HTTP/1.1 connections to it that can send many requests before reading the
// answers (pipelining), to load it the way many clients would.
#ifndef VANTREL_BENCH_EMULATOR_LINK_H
#define VANTREL_BENCH_EMULATOR_LINK_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vantrel {
namespace bench {

class EmulatorProcess {
public:
    // Starts `binary` on 127.0.0.1, a free port, with `arguments` added;
    // waits for its "Listening on" line. Throws on failure.
    EmulatorProcess(const std::string& binary, const std::vector<std::string>& arguments);
    ~EmulatorProcess();  // SIGTERM, then waits for it
    EmulatorProcess(const EmulatorProcess&) = delete;
    EmulatorProcess& operator=(const EmulatorProcess&) = delete;

    std::uint16_t port() const { return port_; }

private:
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

class HttpConnection {
public:
    explicit HttpConnection(std::uint16_t port);  // throws when it cannot connect
    ~HttpConnection();
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    // A complete request; `token` empty: no Authorization header.
    static std::string request(const char* method, const std::string& target,
                               const std::string& token, const std::string& body);
    bool send(const std::string& bytes);
    // The next answer's status and body (Content-Length framing); false when
    // the connection ended first.
    bool receive(int& status, std::string& body);
    // send, then receive.
    bool exchange(const std::string& request, int& status, std::string& body);

private:
    int socket_ = -1;
    std::string input_;
};

}  // namespace bench
}  // namespace vantrel

#endif
