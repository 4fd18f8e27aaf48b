/*
 * Runs an HTTP/1.1 server on loopback that records each parsed request and answers it with
 * scripted bytes, timing and closes. One thread accepts connections and gives each its own worker,
 * which reads a request, picks a reply and writes it in a loop. The threads share scripts,
 * records, counters and descriptors under mutex_, and stopped_ cuts scripted waits short once
 * stop() sets stopping_. A worker that ends leaves its index in finished_, so that the accepting
 * thread can join it and then close its descriptor; stop() does the same for the rest.
 */
#include "ScriptedServer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vantrel {
namespace testing {

namespace {

std::string lower(std::string text) {
    // The lambda takes unsigned char because tolower is undefined for negative values, which a
    // plain char above 127 may have.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string trim(const std::string& text) {
    const auto begin = text.find_first_not_of(" \t");
    // Text of blanks alone gives an empty string; without this check substr would be given npos as
    // its start and throw.
    if (begin == std::string::npos) return "";
    const auto end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

const char* reasonPhrase(int code) {
    switch (code) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}

bool sendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL makes a write to a
        // closed connection return an error instead of raising SIGPIPE, which would end the test
        // process.
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0) return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// Waits until the peer has acknowledged every byte written, so that they wait
// in its socket when the count of written bytes goes up.
bool awaitDelivery(int fd) {
    // At 1 ms a round this gives up after roughly ten seconds.
    for (int waited = 0; waited < 10000; ++waited) {
        int unacknowledged = 0;
        if (::ioctl(fd, SIOCOUTQ, &unacknowledged) != 0) return false;
        if (unacknowledged == 0) return true;
        char peek;
        // Zero means the peer closed its side. MSG_PEEK leaves the bytes of a next request in
        // place for readRequest, and MSG_DONTWAIT keeps a quiet connection from blocking here.
        if (::recv(fd, &peek, 1, MSG_PEEK | MSG_DONTWAIT) == 0) return false;  // the peer left
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Waits for the first byte of the next request. False when the connection
// stayed idle for `idle` (0: wait for ever).
bool awaitRequest(int fd, std::chrono::milliseconds idle) {
    // poll with a timeout of 0 would return at once, so waiting for ever is left to the blocking
    // recv in readRequest.
    if (idle.count() == 0) return true;
    pollfd poller{fd, POLLIN, 0};
    // A peer that closes also makes poll return above 0; readRequest then meets the end of the
    // stream and reports it.
    return ::poll(&poller, 1, static_cast<int>(idle.count())) > 0;
}

// Reads one request from the connection, keeping bytes of the next one in
// `pending`. False when the peer closed or sent something unparsable.
bool readRequest(int fd, std::string& pending, RecordedRequest& request) {
    char chunk[65536];
    std::size_t headerEnd;
    // The search comes before the first recv because `pending` may already hold a whole head that
    // arrived together with the previous request.
    while ((headerEnd = pending.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) return false;
        pending.append(chunk, static_cast<std::size_t>(got));
    }
    const std::string head = pending.substr(0, headerEnd);
    // The 4 drops the blank line's "\r\n\r\n" too, so `pending` now starts with the body.
    pending.erase(0, headerEnd + 4);

    // A request without headers has no line break in `head`: lineEnd is npos, the request line is
    // all of `head`, and the header loop is skipped.
    std::size_t lineEnd = head.find("\r\n");
    request.requestLine = head.substr(0, lineEnd);
    // For "GET /wallet HTTP/1.1" the spaces are at 3 and 11, so the method is the first 3
    // characters and the target is the 7 characters from index 4, "/wallet".
    const auto firstSpace = request.requestLine.find(' ');
    const auto secondSpace = request.requestLine.find(' ', firstSpace + 1);
    request.method = request.requestLine.substr(0, firstSpace);
    request.target = request.requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1);
    while (lineEnd != std::string::npos) {
        const std::size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string line =
            head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        const auto colon = line.find(':');
        // lineEnd has already moved on, so skipping a line without a colon cannot loop for ever.
        if (colon == std::string::npos) continue;
        request.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
    }
    const std::string length = request.header("Content-Length");
    // The body is measured by Content-Length alone; a request without that header is taken to have
    // no body.
    const std::size_t bodySize = length.empty() ? 0 : std::stoul(length);
    while (pending.size() < bodySize) {
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) return false;
        pending.append(chunk, static_cast<std::size_t>(got));
    }
    request.body = pending.substr(0, bodySize);
    // What is left belongs to the next request, and serve() then goes on without an idle wait.
    pending.erase(0, bodySize);
    return true;
}

// Sent when nextReply finds nothing, so that a client with an unplanned request gets an answer to
// fail on instead of waiting.
Reply noScriptedReply() { return Reply::status(599, "{\"error\":\"no scripted reply\"}"); }

}  // namespace

Reply Reply::status(int code, const std::string& body, const std::string& contentType,
                    const std::string& extraHeaders) {
    Reply reply;
    reply.bytes = "HTTP/1.1 " + std::to_string(code) + " " + reasonPhrase(code) + "\r\n";
    if (!contentType.empty()) reply.bytes += "Content-Type: " + contentType + "\r\n";
    // The length is counted in bytes, "[]" giving 2, and lets the client find the end of the
    // answer without a close, so the connection can be used again.
    reply.bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    // Inserted as it stands: each extra header must bring its own "\r\n", or it would run into the
    // blank line that ends the head.
    reply.bytes += extraHeaders;
    reply.bytes += "\r\n" + body;
    return reply;
}

// The head announces chunked encoding, so no length is promised; serve() then writes chunks until
// a send fails and never sends the closing empty chunk.
Reply Reply::endless() {
    Reply reply = raw(
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n",
        false);
    reply.endlessChunks = true;
    return reply;
}

Reply Reply::raw(std::string bytes, bool closeAfter) {
    Reply reply;
    reply.bytes = std::move(bytes);
    reply.closeAfter = closeAfter;
    return reply;
}

// Unlike endless(), this adds no framing: `bytes` must hold whatever head the test wants, and
// serve() follows it with blocks of `filler` until a send fails.
Reply Reply::endlessAfter(std::string bytes, char filler) {
    Reply reply = raw(std::move(bytes), true);
    reply.endlessFiller = true;
    reply.filler = filler;
    return reply;
}

// The outer reply is the one for a reused connection, while `otherwise` travels inside it for a
// new one; nextReply chooses between them.
Reply Reply::closeReusedWithoutAnswer(Reply otherwise) {
    Reply reply = closeWithoutAnswer();
    reply.onNewConnection = std::make_shared<const Reply>(std::move(otherwise));
    return reply;
}

std::vector<std::string> RecordedRequest::headerValues(const std::string& name) const {
    std::vector<std::string> values;
    for (const auto& header : headers) {
        // Header names compare without regard to case. Repeated headers are all kept, in the order
        // they arrived.
        if (lower(header.first) == lower(name)) values.push_back(header.second);
    }
    return values;
}

std::string RecordedRequest::header(const std::string& name) const {
    const auto values = headerValues(name);
    // The first value wins, and an absent header looks the same as an empty one; headerValues
    // tells them apart.
    return values.empty() ? std::string() : values.front();
}

namespace {

// A socket bound to 127.0.0.1 at `port` that never listens; -1 when another
// socket has that port.
int holdIpv4(std::uint16_t port) {
    // SO_REUSEADDR is left off, because Linux lets two sockets share a port this way only when
    // both set it. Holding the port thus keeps even servers that set the option from taking it.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

}  // namespace

ScriptedServer::ScriptedServer(Family family) : family_(family) {
    for (int attempt = 0;; ++attempt) {
        listen();
        if (family != Family::Ipv6 || (ipv4Holder_ = holdIpv4(port_)) >= 0) break;
        ::close(listener_);
        // Attempts count from 0, so this gives up after 101 ports.
        if (attempt == 100) throw std::runtime_error("no port free on both ::1 and 127.0.0.1");
    }
    // Started last, since the thread reads listener_ at once; a constructor that throws earlier
    // leaves no thread to join.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

ScriptedServer::ScriptedServer(std::uint16_t port) : family_(Family::Ipv4), port_(port) {
    listen();
    acceptor_ = std::thread([this] { acceptLoop(); });
}

void ScriptedServer::listen() {
    const bool v6 = family_ == Family::Ipv6;
    listener_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (listener_ < 0) throw std::runtime_error("socket failed");
    if (port_ != 0) {
        // The reservation holds the port with SO_REUSEADDR, never listening.
        const int on = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    sockaddr_storage storage{};
    socklen_t size = 0;
    if (v6) {
        auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
        // sin6_port stays 0, so every call gets a port of the kernel's choosing, even when port_
        // still holds the number from a failed attempt.
        address->sin6_family = AF_INET6;
        address->sin6_addr = in6addr_loopback;
        size = sizeof *address;
    } else {
        auto* address = reinterpret_cast<sockaddr_in*>(&storage);
        address->sin_family = AF_INET;
        address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address->sin_port = htons(port_);
        size = sizeof *address;
    }
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&storage), size) != 0 ||
        ::listen(listener_, 64) != 0) {
        ::close(listener_);
        throw std::runtime_error(std::string("bind/listen failed: ") + std::strerror(errno));
    }
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&storage), &size);
    // Read back from the socket because a bind to port 0 leaves the choice to the kernel;
    // baseUrl() depends on this value.
    port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                     : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
}

ScriptedServer::~ScriptedServer() { stop(); }

void ScriptedServer::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Makes a repeated call harmless, such as the destructor's after a test has called stop()
        // itself.
        if (stopping_) return;
        stopping_ = true;
        for (int connection : connections_) {
            // Shutdown wakes workers blocked in recv or send but keeps the descriptor number
            // taken, so a worker still using it cannot reach another socket.
            if (connection >= 0) ::shutdown(connection, SHUT_RDWR);
        }
    }
    // Wakes workers that are sitting out a scripted delay or pause.
    stopped_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    if (ipv4Holder_ >= 0) ::close(ipv4Holder_);
    // Joined before the workers: only this thread adds to workers_ and connections_, so both lists
    // are final once it has ended.
    acceptor_.join();
    for (auto& worker : workers_) {
        // Workers that reapFinished has joined are no longer joinable.
        if (worker.joinable()) worker.join();
    }
    // No thread is left to use these. An entry of -1 was closed earlier, by reapFinished or
    // closeIdle.
    for (int connection : connections_) {
        if (connection >= 0) ::close(connection);
    }
}

void ScriptedServer::answerAlways(const std::string& target, Reply reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A standing reply is shared, not used up. nextReply takes the first match, so a later entry
    // for the same target is not reached.
    standing_.emplace_back(target, std::make_shared<const Reply>(std::move(reply)));
}

void ScriptedServer::answerWith(const std::string& target,
                                std::function<Reply(const RecordedRequest&)> make) {
    // The function runs on a connection's worker thread, so anything it shares with the test needs
    // its own synchronization.
    std::lock_guard<std::mutex> lock(mutex_);
    makers_.emplace_back(target, std::move(make));
}

void ScriptedServer::enqueue(Reply reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    replies_.push_back(std::move(reply));
}

std::string ScriptedServer::baseUrl(const std::string& path) const {
    const char* host = family_ == Family::Ipv6 ? "[::1]" : "127.0.0.1";
    return "http://" + std::string(host) + ":" + std::to_string(port_) + path;
}

std::vector<RecordedRequest> ScriptedServer::requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::size_t ScriptedServer::endlessAnswersDropped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return endlessDropped_;
}

bool ScriptedServer::waitForClientCloses(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns at once when enough closes were counted before the call, and false when the limit
    // passes first.
    return clientClosed_.wait_for(lock, limit, [&] { return clientCloses_ >= count; });
}

std::size_t ScriptedServer::afterwardsWritten() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return afterwardsWritten_;
}

std::size_t ScriptedServer::idleConnectionsClosed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return idleClosed_;
}

std::size_t ScriptedServer::reusedConnectionsDropped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reusedDropped_;
}

std::size_t ScriptedServer::connectionCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_.size();
}

std::size_t ScriptedServer::requestCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.size();
}

RecordedRequest ScriptedServer::onlyRequest() const {
    const auto all = requests();
    // EXPECT_EQ records the failure and carries on, so the empty case below must still return
    // something.
    EXPECT_EQ(all.size(), 1u) << "expected exactly one request";
    return all.empty() ? RecordedRequest{} : all.front();
}

// Standing replies come first, then makers, then the queue, so a request matched by target leaves
// the queue untouched. Targets must match exactly, query included. Null means that nothing is
// scripted.
std::shared_ptr<const Reply> ScriptedServer::nextReply(bool newConnection,
                                                       const RecordedRequest& request) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (const auto& standing : standing_) {
        if (standing.first == request.target) return standing.second;
    }
    for (const auto& maker : makers_) {
        if (maker.first == request.target) {
            // Copied because makers_ may grow, and move its elements, once the lock is gone. The
            // lock is dropped so that `make` can take its time or call this server's locking
            // methods without a deadlock.
            const auto make = maker.second;
            lock.unlock();
            return std::make_shared<const Reply>(make(request));
        }
    }
    if (replies_.empty()) return nullptr;
    if (replies_.front().onNewConnection) {
        // The entry stays at the front of the queue: new connections keep getting its other answer
        // until a request on a reused connection uses it up.
        if (newConnection) return replies_.front().onNewConnection;
        ++reusedDropped_;
    }
    auto reply = std::make_shared<const Reply>(std::move(replies_.front()));
    replies_.pop_front();
    return reply;
}

void ScriptedServer::reapFinished() {
    std::vector<std::size_t> finished;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Taking the whole list under the lock and joining outside it keeps other workers from
        // waiting on the join.
        finished.swap(finished_);
    }
    for (const std::size_t index : finished) workers_[index].join();
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::size_t index : finished) {
        // Closed only after the join, when the worker can no longer touch the number; closeIdle
        // may already have closed it and left -1.
        if (connections_[index] >= 0) ::close(connections_[index]);
        // The slot is kept, not erased: indexes in finished_ must stay valid, and
        // connectionCount() counts every connection ever accepted.
        connections_[index] = -1;
    }
}

void ScriptedServer::acceptLoop() {
    // Named so that a profile of a process that holds this server tells its
    // threads apart from the client's.
    pthread_setname_np(pthread_self(), "scripted-server");
    for (;;) {
        const int connection = ::accept(listener_, nullptr, nullptr);
        // stop() shuts the listener down, which makes accept fail and ends this thread.
        if (connection < 0) return;
        reapFinished();
        // Each write goes out as it is made: a scripted piece is not held
        // back to be merged with the next.
        const int yes = 1;
        ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        std::lock_guard<std::mutex> lock(mutex_);
        // A connection accepted while stop() was running missed its round of shutdowns, so its
        // worker could block for ever. The check shares the lock with the push below, leaving no
        // gap between them.
        if (stopping_) {
            ::close(connection);
            return;
        }
        connections_.push_back(connection);
        // Ordinals count from 1 and indexes from 0: the first connection has ordinal 1 and sits at
        // index 0 of both connections_ and workers_. The two lists must grow together for that to
        // hold.
        const std::size_t ordinal = connections_.size();
        workers_.emplace_back([this, connection, ordinal] { serve(connection, ordinal); });
    }
}

// A plain close, as a service that ends an idle connection does: the peer
// learns of it only when it writes again.
void ScriptedServer::closeIdle(int connection) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++idleClosed_;
    // Closing and marking the entry happen under one lock, so stop() and reapFinished never act on
    // a number the system may have given out again.
    for (int& known : connections_) {
        if (known == connection) {
            ::close(connection);
            known = -1;
        }
    }
}

bool ScriptedServer::peerLeavesBeforeStop(int connection) {
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_) return false;
        }
        pollfd poller{connection, POLLIN | POLLRDHUP, 0};
        // The wait is at most 20 ms, so that stopping_ is looked at again even when the peer does
        // nothing.
        if (::poll(&poller, 1, 20) > 0) {
            char peek;
            // POLLRDHUP reports a peer that has closed only its sending side. The peek catches an
            // end of stream without consuming bytes of a next request.
            if ((poller.revents & (POLLHUP | POLLERR | POLLRDHUP)) != 0 ||
                ::recv(connection, &peek, 1, MSG_PEEK | MSG_DONTWAIT) == 0) {
                return true;
            }
            // Bytes of a next request: not read, and not a reason to spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

std::size_t ScriptedServer::silentAnswersDropped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return silentDropped_;
}

std::size_t ScriptedServer::trickledAnswersDropped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return trickledDropped_;
}

std::size_t ScriptedServer::trickledBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return trickledBytes_;
}

void ScriptedServer::serve(int connection, std::size_t ordinal) {
    pthread_setname_np(pthread_self(), "scripted-server");
    std::string pending;
    // `first` marks a new connection: it gets no idle limit, and nextReply treats it differently
    // from a reused one.
    for (bool first = true;; first = false) {
        RecordedRequest request;
        request.connection = ordinal;
        // Idle time counts only between requests, and bytes already read mean that the next
        // request has begun.
        if (!first && pending.empty() && !awaitRequest(connection, idle_)) {
            closeIdle(connection);
            std::lock_guard<std::mutex> lock(mutex_);
            // The descriptor is closed and its slot is -1, so only the thread itself remains to be
            // joined.
            finished_.push_back(ordinal - 1);
            return;
        }
        if (!readRequest(connection, pending, request)) {
            std::lock_guard<std::mutex> lock(mutex_);
            // Leftover bytes mean that the peer broke off inside a request, which is not counted
            // as a close; neither is an end brought about by stop().
            if (!stopping_ && pending.empty()) {
                ++clientCloses_;
                clientClosed_.notify_all();
            }
            break;
        }
        // Recorded before any answer goes out, so a test that has received its answer finds the
        // request in the list.
        if (record_) {
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(request);
        }
        std::shared_ptr<const Reply> next = nextReply(first, request);
        if (!next) next = std::make_shared<const Reply>(noScriptedReply());
        const Reply& reply = *next;
        std::unique_lock<std::mutex> lock(mutex_);
        // wait_for releases mutex_ while it waits and returns true only when the server is
        // stopping. Breaking out destroys `lock`, so the code after the loop can take the mutex
        // again.
        if (reply.delay.count() > 0 &&
            stopped_.wait_for(lock, reply.delay, [this] { return stopping_; }))
            break;
        if (stopping_) break;
        if (reply.neverAnswer) {
            // Held until the server stops or the peer leaves, which is counted.
            lock.unlock();
            if (peerLeavesBeforeStop(connection)) {
                std::lock_guard<std::mutex> guard(mutex_);
                ++silentDropped_;
            }
            break;
        }
        lock.unlock();
        bool sent = true;
        // A chunkSize of 0 means no trickling: the whole reply goes out in one go.
        if (reply.chunkSize == 0) {
            sent = sendAll(connection, reply.bytes.data(), reply.bytes.size());
        } else {
            const std::size_t size = reply.bytes.size();
            // Only the bytes from `from` up to `to` trickle; those before and after go out at
            // once. With 100 bytes, trickleFrom 20, trickleTo 50 and chunkSize 20, it sends 20
            // bytes, then pieces of 20 and 10, then the last 50. The bounds are clamped to the
            // reply, and a trickleTo below trickleFrom leaves nothing to trickle.
            const std::size_t from = std::min(reply.trickleFrom, size);
            const std::size_t to = std::max(from, std::min(reply.trickleTo, size));
            if (from > 0) sent = sendAll(connection, reply.bytes.data(), from);
            for (std::size_t at = from; sent && at < to; at += reply.chunkSize) {
                const std::size_t piece = std::min(reply.chunkSize, to - at);
                sent = sendAll(connection, reply.bytes.data() + at, piece);
                {
                    std::lock_guard<std::mutex> guard(mutex_);
                    if (sent) {
                        trickledBytes_ += piece;
                    } else {
                        ++trickledDropped_;
                    }
                }
                lock.lock();
                const bool stop =
                    stopped_.wait_for(lock, reply.chunkPause, [this] { return stopping_; });
                lock.unlock();
                // Ends the reply as a failed send would, but without counting a dropped answer,
                // since it was the server that stopped.
                if (stop) sent = false;
            }
            if (sent && to < size) sent = sendAll(connection, reply.bytes.data() + to, size - to);
        }
        if (sent && (reply.endlessChunks || reply.endlessFiller)) {
            // Chunk sizes are written in hexadecimal: "10000" announces the 65536 spaces that
            // follow.
            const std::string chunk = reply.endlessChunks
                                          ? "10000\r\n" + std::string(0x10000, ' ') + "\r\n"
                                          : std::string(0x10000, reply.filler);
            // Blocks while the client does not read, and ends when the client has gone or stop()
            // shuts the connection down.
            while (sendAll(connection, chunk.data(), chunk.size())) {
            }
            std::lock_guard<std::mutex> guard(mutex_);
            if (!stopping_) ++endlessDropped_;
            break;
        }
        // These bytes follow the answer without a new request, once afterDelay has passed, so the
        // client finds them on a connection it may think idle.
        if (sent && !reply.afterwards.empty()) {
            lock.lock();
            if (stopped_.wait_for(lock, reply.afterDelay, [this] { return stopping_; })) break;
            lock.unlock();
            // Counted even when the peer had left: nothing waits for it then.
            sent = sendAll(connection, reply.afterwards.data(), reply.afterwards.size()) &&
                   awaitDelivery(connection);
            lock.lock();
            ++afterwardsWritten_;
            lock.unlock();
            if (reply.closeAfterwards) break;
        }
        // Otherwise the connection stays open and the loop waits for its next request.
        if (!sent || reply.closeAfter) break;
    }
    ::shutdown(connection, SHUT_RDWR);
    // The descriptor is closed after the worker is joined (by the next accept
    // or by stop()), so that a reused number is never shut down by mistake.
    std::lock_guard<std::mutex> lock(mutex_);
    // From here on the accepting thread may join this worker, so this has to be its last step. The
    // shutdown above has already shown the peer the end of the stream, however late the descriptor
    // is closed.
    finished_.push_back(ordinal - 1);
}

}  // namespace testing
}  // namespace vantrel
