#include "EmulatorLink.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

extern char** environ;

namespace vantrel {
namespace bench {

namespace {

// Reads the child's first line of output, waiting at most `seconds`.
std::string firstLine(int fd, int seconds) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (line.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        char chunk[256];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) {
            break;
        }
        line.append(chunk, static_cast<std::size_t>(n));
    }
    return line.substr(0, line.find('\n'));
}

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

EmulatorProcess::EmulatorProcess(const std::string& binary,
                                 const std::vector<std::string>& arguments) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> words{binary, "--host", "127.0.0.1", "--port", "0", "--quiet"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    const int spawned = posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        throw std::runtime_error("cannot start " + binary);
    }
    const std::string line = firstLine(pipeFds[0], 10);
    ::close(pipeFds[0]);
    const std::size_t colon = line.rfind(':');
    if (line.compare(0, 13, "Listening on ") != 0 || colon == std::string::npos) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        throw std::runtime_error("the emulator did not say where it listens: " + line);
    }
    port_ = static_cast<std::uint16_t>(std::stoul(line.substr(colon + 1)));
}

EmulatorProcess::~EmulatorProcess() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
}

HttpConnection::HttpConnection(std::uint16_t port) {
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (socket_ < 0 ||
        ::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (socket_ >= 0) ::close(socket_);
        throw std::runtime_error("cannot connect to the emulator");
    }
    const int yes = 1;
    ::setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
}

HttpConnection::~HttpConnection() { ::close(socket_); }

std::string HttpConnection::request(const char* method, const std::string& target,
                                    const std::string& token, const std::string& body) {
    std::string text = std::string(method) + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!token.empty()) text += "Authorization: " + token + "\r\n";
    if (!body.empty() || std::string(method) == "POST") {
        text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\n";
    }
    return text + "\r\n" + body;
}

bool HttpConnection::send(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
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
    status = input_.size() > 12 ? std::atoi(input_.c_str() + 9) : 0;
    const std::size_t lengthAt = findNoCase(input_, "\r\nContent-Length:", headEnd);
    const std::size_t length =
        lengthAt == std::string::npos ? 0 : std::stoul(input_.substr(lengthAt + 17));
    const std::size_t end = headEnd + 4 + length;
    while (input_.size() < end) {
        if (!more()) return false;
    }
    body.assign(input_, headEnd + 4, length);
    input_.erase(0, end);
    return true;
}

bool HttpConnection::exchange(const std::string& request, int& status, std::string& body) {
    return send(request) && receive(status, body);
}

}  // namespace bench
}  // namespace vantrel
