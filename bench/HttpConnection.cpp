/*
 * Speaks just enough HTTP/1.1 over a blocking socket to send prepared requests and read answers
 * framed by Content-Length. request only builds text; send writes it and receive takes one answer
 * from the stream. Bytes read past that answer stay in input_ for the next receive, so answers
 * come out in the order the server sent them.
 */
#include "HttpConnection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace vantrel {
namespace bench {

namespace {

// The whole match must lie before `end`, which keeps the search out of the body; `end` must not
// exceed the text's size.
std::size_t findNoCase(const std::string& text, const std::string& word, std::size_t end) {
    for (std::size_t i = 0; i + word.size() <= end; ++i) {
        std::size_t k = 0;
        while (k < word.size() && std::tolower(static_cast<unsigned char>(text[i + k])) ==
                                      std::tolower(static_cast<unsigned char>(word[k]))) {
            ++k;
        }
        if (k == word.size()) return i;
    }
    return std::string::npos;
}

}  // namespace

HttpConnection::HttpConnection(std::uint16_t port) {
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (socket_ < 0 ||
        ::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // The destructor does not run when a constructor throws, so the socket is closed here.
        if (socket_ >= 0) ::close(socket_);
        throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
    }
    // Without this, a small request could be held back until earlier data is acknowledged, which
    // would show up as latency.
    const int yes = 1;
    ::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
}

HttpConnection::~HttpConnection() { ::close(socket_); }

std::string HttpConnection::request(const char* method, const std::string& target,
                                    const std::string& token, const std::string& body) {
    std::string text = std::string(method) + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!token.empty()) text += "Authorization: " + token + "\r\n";
    // A POST without a body still states a length of 0.
    if (!body.empty() || std::string(method) == "POST") {
        text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\n";
    }
    return text + "\r\n" + body;
}

bool HttpConnection::send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take only part of the bytes, hence the loop; MSG_NOSIGNAL turns a closed peer
        // into an error instead of a SIGPIPE.
        const ssize_t n = ::send(socket_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

bool HttpConnection::receive(int& status, std::string& body) {
    char chunk[64 * 1024];
    auto more = [&] {
        const ssize_t n = ::recv(socket_, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        input_.append(chunk, static_cast<std::size_t>(n));
        return true;
    };
    std::size_t headEnd;
    while ((headEnd = input_.find("\r\n\r\n")) == std::string::npos) {
        if (!more()) return false;
    }
    // "HTTP/1.1 " is 9 characters long, so the code starts at offset 9.
    status = input_.size() > 12 ? std::atoi(input_.c_str() + 9) : 0;
    const std::size_t lengthAt = findNoCase(input_, "\r\nContent-Length:", headEnd);
    // 17 is the length of the searched text with its leading line break; without the header the
    // body counts as empty.
    const std::size_t length =
        lengthAt == std::string::npos ? 0 : std::stoul(input_.substr(lengthAt + 17));
    const std::size_t end = headEnd + 4 + length;
    while (input_.size() < end) {
        if (!more()) return false;
    }
    body.assign(input_, headEnd + 4, length);
    // Removes this answer only; the start of a pipelined one may already follow it.
    input_.erase(0, end);
    return true;
}

// With earlier requests still unanswered, this would return the oldest answer, so read those
// first.
bool HttpConnection::exchange(const std::string& request, int& status, std::string& body) {
    return send(request) && receive(status, body);
}

}  // namespace bench
}  // namespace vantrel
