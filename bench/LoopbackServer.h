// A keep-alive HTTP/1.1 server on 127.0.0.1 for the benchmarks: one thread per
// connection, requests framed by Content-Length, and every answer prepared in
// full before the first client connects, so that serving a request costs one
// header scan and one send of a prepared buffer.
#ifndef VANTREL_BENCH_LOOPBACK_SERVER_H
#define VANTREL_BENCH_LOOPBACK_SERVER_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vantrel {
namespace bench {

class LoopbackServer {
public:
    // Binds 127.0.0.1 on a free port and starts serving at once.
    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Adds the answer to every request whose target is `path`: a 200 with a
    // JSON body. Call before any client sends to that path.
    void serve(const std::string& path, const std::string& body);
    // As serve, but builds the whole answer from `bodySize` and a writer that
    // appends exactly that many bytes, so no second copy of a large body is
    // ever alive (the peak memory mode relies on it).
    template <typename Writer>
    void serveWritten(const std::string& path, std::size_t bodySize, Writer&& writer) {
        std::string response = header(bodySize);
        response.reserve(response.size() + bodySize);
        writer(response);
        install(path, std::move(response));
    }

    std::uint16_t port() const { return port_; }
    // "http://127.0.0.1:PORT" followed by `prefix`.
    std::string baseUrl(const std::string& prefix = "") const;
    // Connections whose thread is still serving.
    std::size_t openConnections() const;

    void stop();

private:
    static std::string header(std::size_t bodySize);
    void install(const std::string& path, std::string response);
    const std::string* find(const std::string& path) const;
    void acceptLoop();
    void serveConnection(int connection);

    int listener_ = -1;
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::map<std::string, std::string> responses_;
    std::set<int> connections_;
    std::vector<std::thread> threads_;
    std::thread acceptor_;
    std::atomic<bool> stopping_{false};
};

}  // namespace bench
}  // namespace vantrel

#endif
