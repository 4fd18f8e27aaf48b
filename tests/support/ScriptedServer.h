// A loopback HTTP server that answers each request with the next scripted
// reply, byte for byte, and records every request as it arrived. It can
// misbehave on demand: close without answering, close halfway through a body,
// send malformed bytes, answer late or never.
#ifndef VANTREL_TESTS_SCRIPTED_SERVER_H
#define VANTREL_TESTS_SCRIPTED_SERVER_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vantrel {
namespace testing {

struct Reply {
    std::string bytes;                   // written to the socket as they are
    bool closeAfter = false;             // close the connection once written
    bool neverAnswer = false;            // hold the connection open, send nothing
    std::chrono::milliseconds delay{0};  // wait before writing
    std::size_t chunkSize = 0;           // write in pieces of this size (0: at once)
    std::chrono::milliseconds chunkPause{0};
    // Only the bytes from `trickleFrom` up to `trickleTo` go in pieces; those
    // before and after go at once (one line trickled inside an answer).
    std::size_t trickleFrom = 0;
    std::size_t trickleTo = std::string::npos;
    bool endlessChunks = false;  // after `bytes`, chunks of 64 KiB until the peer goes
    bool endlessFiller = false;  // after `bytes`, 64 KiB pieces of `filler` until the peer goes
    char filler = ' ';
    // Written once `afterDelay` has passed since the reply went out, unasked:
    // a stray or late answer, or a 408 that a server writes on an idle
    // connection (then closed when `closeAfterwards`).
    std::string afterwards;
    std::chrono::milliseconds afterDelay{0};
    bool closeAfterwards = false;
    // When set, this reply is used only for a request that arrives on a
    // connection that already served one; a request on a new connection gets
    // `onNewConnection` instead, and this reply stays next in line.
    std::shared_ptr<const Reply> onNewConnection;

    // A complete response with Content-Length and the given extra headers.
    static Reply status(int code, const std::string& body = "",
                        const std::string& contentType = "application/json",
                        const std::string& extraHeaders = "");
    static Reply json(const std::string& body) { return status(200, body); }
    static Reply raw(std::string bytes, bool closeAfter = true);
    static Reply closeWithoutAnswer() { return raw("", true); }
    // Closes a reused connection without answering (as a service that dropped
    // it at the moment the request arrived); answers `otherwise` on a new one.
    static Reply closeReusedWithoutAnswer(Reply otherwise);
    // A 200 answer whose chunked body never ends.
    static Reply endless();
    // `bytes`, then `filler` without end, unframed (an endless header line,
    // status line, chunk or chunk-size line).
    static Reply endlessAfter(std::string bytes, char filler);
};

struct RecordedRequest {
    std::string requestLine;  // "POST /get_shadowsocks HTTP/1.1"
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;  // as sent
    std::string body;
    std::size_t connection = 0;  // 1 for the first connection accepted, 2 for the next...

    // The values of every header with this name, compared case-insensitively.
    std::vector<std::string> headerValues(const std::string& name) const;
    bool hasHeader(const std::string& name) const { return !headerValues(name).empty(); }
    // The one value of a header; empty when it is absent.
    std::string header(const std::string& name) const;
};

class ScriptedServer {
public:
    enum class Family { Ipv4, Ipv6 };
    // Binds 127.0.0.1 (or ::1) on a free port and starts serving.
    explicit ScriptedServer(Family family = Family::Ipv4);
    // Binds 127.0.0.1 at `port`, which the test holds (a ReservedPort, so
    // that connections there were refused until now), and starts serving:
    // a service that comes up after a client found it down.
    explicit ScriptedServer(std::uint16_t port);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    // Replies are used in order; once they run out, requests get a 599.
    void enqueue(Reply reply);
    // Answers every request for `target` with `reply`, however many come, before
    // the queue is consulted: a standing answer, as a service gives (the
    // benchmarks' server). Set before the first request.
    void answerAlways(const std::string& target, Reply reply);
    // Answers every request for `target` with what `make` builds from it (on
    // the server's threads, so `make` must be safe to call from several at
    // once). Set before the first request.
    void answerWith(const std::string& target, std::function<Reply(const RecordedRequest&)> make);
    // Whether requests are kept for requests() (on by default). Off for a server
    // that answers millions of them. Set before the first connection.
    void recordRequests(bool on) { record_ = on; }

    // Closes a kept-alive connection that has waited this long for its next
    // request, as real services do (0, the default: never). Set before the
    // first connection.
    void closeIdleConnectionsAfter(std::chrono::milliseconds idle) { idle_ = idle; }
    // Connections accepted so far.
    std::size_t connectionCount() const;
    // Kept-alive connections closed for idleness so far.
    std::size_t idleConnectionsClosed() const;
    // Requests that a closeReusedWithoutAnswer reply dropped.
    std::size_t reusedConnectionsDropped() const;
    // Unasked `afterwards` bytes written so far (or found with no reader,
    // when the peer had closed the connection).
    std::size_t afterwardsWritten() const;
    // Endless answers that stopped because the peer dropped the connection.
    std::size_t endlessAnswersDropped() const;
    // Connections held by a neverAnswer reply that the peer closed.
    std::size_t silentAnswersDropped() const;
    // Replies written in pieces (chunkSize) that stopped because the peer
    // left, and the bytes of such replies written so far.
    std::size_t trickledAnswersDropped() const;
    std::size_t trickledBytes() const;
    // Waits until the client has closed `count` connections (seen as the end
    // of input where the next request would begin); false when `limit` passed
    // first.
    bool waitForClientCloses(std::size_t count, std::chrono::milliseconds limit) const;

    std::uint16_t port() const { return port_; }
    std::string baseUrl(const std::string& path = "") const;

    std::vector<RecordedRequest> requests() const;
    std::size_t requestCount() const;
    // The one request received; fails the test when there is not exactly one.
    RecordedRequest onlyRequest() const;

    // Closes the listener and every connection; called by the destructor.
    void stop();

private:
    void listen();  // the listening socket on the family's loopback, and its port
    void acceptLoop();
    void serve(int connection, std::size_t ordinal);
    void closeIdle(int connection);
    std::shared_ptr<const Reply> nextReply(bool newConnection, const RecordedRequest& request);
    void reapFinished();
    bool peerLeavesBeforeStop(int connection);

    Family family_;
    int listener_ = -1;
    // IPv6 only: a socket bound to 127.0.0.1 at the same port, never
    // listening, so that a client trying "localhost" there first is refused
    // rather than reaching another test's IPv4 server on that port.
    int ipv4Holder_ = -1;
    std::uint16_t port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable stopped_;
    mutable std::condition_variable clientClosed_;
    std::size_t clientCloses_ = 0;
    bool stopping_ = false;
    std::deque<Reply> replies_;
    std::vector<std::pair<std::string, std::shared_ptr<const Reply>>> standing_;
    bool record_ = true;
    std::vector<RecordedRequest> requests_;
    std::chrono::milliseconds idle_{0};
    std::vector<std::pair<std::string, std::function<Reply(const RecordedRequest&)>>> makers_;
    std::size_t endlessDropped_ = 0;
    std::size_t silentDropped_ = 0;
    std::size_t trickledDropped_ = 0;
    std::size_t trickledBytes_ = 0;
    std::size_t afterwardsWritten_ = 0;
    std::size_t reusedDropped_ = 0;
    std::size_t idleClosed_ = 0;
    std::vector<int> connections_;  // -1 once closed for idleness
    std::vector<std::thread> workers_;
    // Connections whose worker has ended: joined and closed at the next accept,
    // so that a client making a new connection per request holds no more than
    // a few descriptors and threads here.
    std::vector<std::size_t> finished_;
    std::thread acceptor_;
};

}  // namespace testing
}  // namespace vantrel

#endif
