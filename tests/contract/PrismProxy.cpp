#include "PrismProxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "BeastHttpClient.h"
#include "LoopbackPorts.h"

#ifndef VANTREL_PRISM_PATH
#error "VANTREL_PRISM_PATH must name the prism executable"
#endif

namespace vantrel::testing {
namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

constexpr auto kStartTimeout = std::chrono::seconds(60);
constexpr int kStartAttempts = 5;

}  // namespace

PrismProxy::PrismProxy(const std::string& document, const std::string& upstream) {
    char name[] = "/tmp/vantrel-prism-log-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "mkstemp");
    }
    ::close(fd);
    logPath_ = name;
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        ReservedPort port;  // held until Prism listens on it
        if (start(document, upstream, port.port())) {
            return;
        }
    }
    const std::string last = log();
    ::unlink(logPath_.c_str());
    throw std::runtime_error("Prism did not start; its last log:\n" + last);
}

PrismProxy::~PrismProxy() {
    stop();
    ::unlink(logPath_.c_str());
}

bool PrismProxy::start(const std::string& document, const std::string& upstream,
                       unsigned short port) {
    const std::string portText = std::to_string(port);
    std::vector<std::string> args = {executablePath(), "proxy",  document, upstream,  "--host",
                                     "127.0.0.1",      "--port", portText, "--errors"};
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    // Forked by hand rather than spawned: the child asks for SIGTERM when this process
    // ends, so a test killed on its timeout leaves no Prism behind on its port.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        throw std::system_error(errno, std::generic_category(), "fork");
    }
    if (pid == 0) {
        // Only async-signal-safe calls until exec: this process has other threads.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent) {
            ::_exit(127);
        }
        // A group of its own, so that stop() reaches whatever node starts beside it.
        ::setpgid(0, 0);
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(logPath_.c_str(), O_WRONLY | O_TRUNC);
        if (in < 0 || out < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) {
            ::_exit(127);
        }
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    pid_ = pid;

    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (log().find("Prism is listening on") != std::string::npos) {
            baseUrl_ = "http://127.0.0.1:" + portText;
            return true;
        }
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;  // gone before listening: most likely the port was taken
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    stop();
    throw std::runtime_error("Prism did not listen within 60 s; its log:\n" + log());
}

std::string PrismProxy::log() const { return readFile(logPath_); }

std::vector<std::string> PrismProxy::violations() const {
    std::vector<std::string> lines;
    std::istringstream in(log());
    for (std::string line; std::getline(in, line);) {
        // Prism marks its errors with ✖ and its warnings with ⚠; with --errors every
        // violation ends its request as "Request terminated with error".
        if (line.find("\u2716") != std::string::npos || line.find("\u26a0") != std::string::npos ||
            line.find("Violation") != std::string::npos) {
            lines.push_back(line);
        }
    }
    return lines;
}

void PrismProxy::settleLog(const std::string& path,
                           const std::vector<std::pair<std::string, std::string>>& headers) {
    static int marks = 0;
    const std::string mark =
        "log-mark=" + std::to_string(::getpid()) + "-" + std::to_string(++marks);
    const HttpResponse answer = BeastHttpClient(baseUrl_).get(path + "?" + mark, headers);
    if (answer.status != 200) {
        throw std::runtime_error("the log mark was refused: " + answer.body);
    }
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (log().find(mark) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("Prism did not log " + mark + " within 60 s");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void PrismProxy::stop() {
    if (pid_ <= 0) {
        return;
    }
    ::kill(-pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    pid_ = -1;
}

std::string PrismProxy::executablePath() { return VANTREL_PRISM_PATH; }

}  // namespace vantrel::testing
