/*
 * Answers HTTP requests from a map of complete responses, looked up by request target. The
 * constructor starts the accept thread, which gives each connection a thread of its own running
 * serveConnection. mutex_ guards the map, the set of open sockets and the list of threads, while
 * the sending itself happens outside the lock. stop ends the accept thread first and the
 * connection threads after it; the destructor calls it too.
 */
#include "LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace vantrel {
namespace bench {

namespace {

// The zero length lets a client find the end of this answer and keep using the connection.
const char kNotFound[] =
    "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n\r\n";

bool sendAll(int connection, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(connection, data, size, MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

bool equalsIgnoringCase(const char* a, std::size_t size, const char* b) {
    if (std::strlen(b) != size) {
        return false;
    }
    for (std::size_t i = 0; i < size; ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// The request's target and the length of its body, read from the head
// (request line and headers, without the blank line). False when the head
// cannot be framed: a chunked body, or a malformed line.
bool parseHead(const std::string& input, std::size_t headEnd, std::string& target,
               std::size_t& bodyLength) {
    // headEnd marks a blank line, so a line break is always found at or before it. The input may
    // run on into a body or another request, hence the checks against lineEnd.
    const std::size_t lineEnd = input.find("\r\n");
    const std::size_t firstSpace = input.find(' ');
    if (firstSpace == std::string::npos || firstSpace > lineEnd) {
        return false;
    }
    const std::size_t secondSpace = input.find(' ', firstSpace + 1);
    if (secondSpace == std::string::npos || secondSpace > lineEnd) {
        return false;
    }
    // In "GET /wallet HTTP/1.1" the spaces are at 3 and 11, so 7 characters from 4 on are the
    // target.
    target.assign(input, firstSpace + 1, secondSpace - firstSpace - 1);
    bodyLength = 0;
    std::size_t line = lineEnd + 2;
    while (line < headEnd) {
        std::size_t next = input.find("\r\n", line);
        if (next == std::string::npos || next > headEnd) {
            next = headEnd;
        }
        const std::size_t colon = input.find(':', line);
        if (colon != std::string::npos && colon < next) {
            const char* name = input.data() + line;
            const std::size_t nameSize = colon - line;
            if (equalsIgnoringCase(name, nameSize, "content-length")) {
                // The substring ends with this header line, and stoul skips the space after the
                // colon.
                bodyLength = std::stoul(input.substr(colon + 1, next - colon - 1));
            } else if (equalsIgnoringCase(name, nameSize, "transfer-encoding")) {
                // Such a body is not measured by Content-Length, so the start of the next request
                // could not be found.
                return false;
            }
        }
        line = next + 2;
    }
    return true;
}

}  // namespace

LoopbackServer::LoopbackServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) {
        throw std::runtime_error("socket() failed");
    }
    const int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port; getsockname reads it back below.
    address.sin_port = 0;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 128) != 0) {
        ::close(listener_);
        throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, since the thread uses the listener and the other members at once.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

LoopbackServer::~LoopbackServer() { stop(); }

std::string LoopbackServer::header(std::size_t bodySize) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(bodySize) + "\r\nConnection: keep-alive\r\n\r\n";
}

void LoopbackServer::serve(const std::string& path, const std::string& body) {
    // The lambda refers to the caller's body, which is enough because serveWritten calls it before
    // returning.
    serveWritten(path, body.size(), [&](std::string& out) { out += body; });
}

void LoopbackServer::install(const std::string& path, std::string response) {
    // Connection threads may be looking up other paths while one is added. Installing a path again
    // replaces its string in place, so that must not happen while the old answer is being sent.
    std::lock_guard<std::mutex> lock(mutex_);
    responses_[path] = std::move(response);
}

const std::string* LoopbackServer::find(const std::string& path) const {
    // Answers are added before their path is used and never removed, and a
    // std::map does not move its values: the pointer stays valid.
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = responses_.find(path);
    return found == responses_.end() ? nullptr : &found->second;
}

std::string LoopbackServer::baseUrl(const std::string& prefix) const {
    return "http://127.0.0.1:" + std::to_string(port_) + prefix;
}

std::size_t LoopbackServer::openConnections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_.size();
}

void LoopbackServer::acceptLoop() {
    for (;;) {
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            // stop shuts the listener down, which makes accept4 fail and ends this loop; a call
            // merely interrupted by a signal is retried.
            if (stopping_.load() || errno != EINTR) {
                return;
            }
            continue;
        }
        const int yes = 1;
        ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        std::lock_guard<std::mutex> lock(mutex_);
        // A connection accepted while stop is under way gets no thread. One that passes this check
        // just before is still shut down, because stop joins this thread before it walks the set.
        if (stopping_.load()) {
            ::close(connection);
            return;
        }
        connections_.insert(connection);
        // A finished thread stays in the list until stop joins it, so the list grows with each
        // connection accepted.
        threads_.emplace_back([this, connection] { serveConnection(connection); });
    }
}

void LoopbackServer::serveConnection(int connection) {
    std::string input;
    std::string target;
    std::vector<char> chunk(64 * 1024);
    // Appends what the socket has; false once the peer is gone.
    auto receive = [&] {
        const ssize_t received = ::recv(connection, chunk.data(), chunk.size(), 0);
        if (received <= 0) {
            return false;
        }
        input.append(chunk.data(), static_cast<std::size_t>(received));
        return true;
    };
    bool open = true;
    while (open) {
        std::size_t headEnd = std::string::npos;
        // Reads only when no complete head is buffered, so pipelined requests that arrived
        // together are answered in turn without waiting for more data.
        while (open && (headEnd = input.find("\r\n\r\n")) == std::string::npos) {
            open = receive();
        }
        std::size_t bodyLength = 0;
        // A head that cannot be framed closes the connection without an answer.
        if (!open || !parseHead(input, headEnd, target, bodyLength)) {
            break;
        }
        const std::size_t requestEnd = headEnd + 4 + bodyLength;
        while (open && input.size() < requestEnd) {
            open = receive();
        }
        if (!open) {
            break;
        }
        // Drops exactly one request, head and body, and keeps what follows for the next pass.
        input.erase(0, requestEnd);
        // Only the target counts, including any query string: the method and the body do not
        // affect the answer.
        const std::string* response = find(target);
        if (response == nullptr) {
            open = sendAll(connection, kNotFound, sizeof kNotFound - 1);
        } else {
            open = sendAll(connection, response->data(), response->size());
        }
    }
    // Erasing and closing under one lock keeps stop from shutting down a descriptor number that
    // has been closed and perhaps reused.
    std::lock_guard<std::mutex> lock(mutex_);
    connections_.erase(connection);
    ::close(connection);
}

void LoopbackServer::stop() {
    // Only the first call does the work, so an explicit stop followed by the destructor is fine.
    // The flag is set before the listener closes, so the accept loop sees why its call failed.
    if (stopping_.exchange(true)) {
        return;
    }
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    // Once this thread has ended, no connection or thread can be added, so the set and list below
    // are complete.
    acceptor_.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const int connection : connections_) {
            ::shutdown(connection, SHUT_RDWR);
        }
        // The threads are moved out so they can be joined without the lock: each needs mutex_ to
        // remove its connection before it ends, and joining under the lock would deadlock.
        threads.swap(threads_);
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

}  // namespace bench
}  // namespace vantrel
