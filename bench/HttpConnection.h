// A plain keep-alive HTTP/1.1 connection to a server on 127.0.0.1, without
// cpprestsdk: the floor that the loopback server puts under every call, and
// the load on the emulator. It can send many requests before reading the
// answers (pipelining), the way many clients would.
#ifndef VANTREL_BENCH_HTTP_CONNECTION_H
#define VANTREL_BENCH_HTTP_CONNECTION_H

#include <cstdint>
#include <string>

namespace vantrel {
namespace bench {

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
