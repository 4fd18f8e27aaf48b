#include "TinyProxy.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "NginxPeer.h"
#include "PeerProcess.h"
#include "TlsSupport.h"

namespace vantrel {
namespace testing {

namespace fs = std::filesystem;

namespace {
const char* const kTinyProxy = "/usr/bin/tinyproxy";
}

TinyProxy::TinyProxy(const TinyProxyOptions& options) {
    char pattern[] = "/tmp/vantrel-tinyproxy-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    // Another program may take the free port first: then a new one.
    for (int attempt = 1;; ++attempt) {
        ReservedPort reserved;  // held until tinyproxy accepts on it
        port_ = reserved.port();
        if (start(options) || attempt == 3) break;
    }
    if (pid_ > 0) return;
    std::ostringstream said;
    for (const std::string& line : log()) said << line << "\n";
    stop();
    throw std::runtime_error("tinyproxy did not start: " + said.str());
}

bool TinyProxy::start(const TinyProxyOptions& options) {
    std::ostringstream config;
    // No User or Group: as root tinyproxy only warns and stays root, which
    // its log file in this folder needs anyway.
    config << "Port " << port_ << "\n"
           << "Listen 127.0.0.1\n"
           << "Allow 127.0.0.1\n"
           << "Timeout 30\n"
           << "MaxClients 32\n"
           << "LogFile \"" << (dir_ / "tinyproxy.log").string() << "\"\n"
           << "LogLevel Connect\n";
    for (const std::uint16_t port : options.connectPorts) config << "ConnectPort " << port << "\n";
    if (!options.user.empty()) {
        config << "BasicAuth " << options.user << " " << options.password << "\n";
    }
    std::ofstream(dir_ / "tinyproxy.conf") << config.str();

    const std::string file = (dir_ / "tinyproxy.conf").string();
    pid_ = ::fork();
    if (pid_ == 0) {
        // Gone with the test program, even when it crashes.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        // -d: in the foreground, so that this process is the one to stop.
        ::execl(kTinyProxy, kTinyProxy, "-d", "-c", file.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const bool listening = waitUntil([this] {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;
        return pid_ < 0 || acceptsOnLoopback(port_);
    });
    if (!listening && pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    return pid_ > 0;
}

TinyProxy::~TinyProxy() { stop(); }

void TinyProxy::stop() { endPeer(pid_, dir_); }

std::string TinyProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string TinyProxy::url(const std::string& user, const std::string& password) const {
    return "http://" + user + ":" + password + "@127.0.0.1:" + std::to_string(port_);
}

std::vector<std::string> TinyProxy::log() const {
    std::vector<std::string> lines;
    std::ifstream file(dir_ / "tinyproxy.log");
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
}

bool TinyProxy::logHas(const std::string& text) const {
    for (const std::string& line : log()) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

bool TinyProxy::waitForLog(const std::string& text) const {
    return waitUntil([&] { return logHas(text); });
}

}  // namespace testing
}  // namespace vantrel
