// The one home of the idle close: services close kept-alive connections left
// idle (nginx after 75 s, Node.js and Apache after 5 s, load balancers after
// 60 s). After such a close the next call of every operation still succeeds
// and reaches the service once, against the scripted server and against
// Debian's nginx over http and https.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackPorts.h"
#include "NginxPeer.h"
#include "Operations.h"
#include "ScriptedServer.h"

namespace vantrel {
namespace testing {
namespace {

enum class Peer { Scripted, NginxHttp, NginxHttps };

struct Case {
    Operation operation;
    Peer peer;
};

const char* peerName(Peer peer) {
    switch (peer) {
        case Peer::Scripted:
            return "Scripted";
        case Peer::NginxHttp:
            return "Http";
        case Peer::NginxHttps:
            return "Https";
    }
    return "";
}

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.operation.name << " against " << peerName(c.peer);
}

std::vector<Case> allCases() {
    std::vector<Case> cases;
    for (const Peer peer : {Peer::Scripted, Peer::NginxHttp, Peer::NginxHttps}) {
        for (const Operation& operation : allOperations()) cases.push_back({operation, peer});
    }
    return cases;
}

class IdleClose : public ::testing::TestWithParam<Case> {};

// The scripted server closes a connection 100 ms after its last answer; each
// pause waits until it has, so every call after the first meets a closed
// kept-alive connection.
void againstTheScriptedServer(const Operation& operation) {
    ScriptedServer server;
    server.closeIdleConnectionsAfter(std::chrono::milliseconds(100));
    Handles handles(server.baseUrl());
    for (std::size_t round = 0; round < 3; ++round) {
        SCOPED_TRACE("call " + std::to_string(round + 1));
        server.enqueue(Reply::json(operation.validAnswer));
        const Outcome outcome = operation.call(handles, kToken);
        EXPECT_TRUE(outcome.result) << outcome.lastError;
        EXPECT_EQ(outcome.lastError, "");
        // CreateWallet closes its own connection; the others leave it to the server.
        const std::size_t closes = operation.path == std::string("/createWallet") ? 0 : round + 1;
        for (int i = 0; i < 3000 && server.idleConnectionsClosed() < closes; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_EQ(server.idleConnectionsClosed(), closes);
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u) << "a call reached the service twice, or not at all";
    for (const auto& request : requests) {
        EXPECT_EQ(request.target, operation.path);
        EXPECT_EQ(request.body, operation.body);
    }
    EXPECT_EQ(server.connectionCount(), 3u);
}

using Clock = std::chrono::steady_clock;

// A connection of the test's own to nginx's http port, with one request of
// `path` answered on it. nginx runs one worker with one keepalive_timeout,
// and closes idle connections in the order they went idle: once it has
// closed this one, it has closed every connection that went idle before.
// And it logs a request before it reads a later one: once this request's
// line is in the log, every earlier answer's line is there too.
class Probe {
public:
    Probe(const std::string& httpUrl, const std::string& path) {
        const std::uint16_t port =
            static_cast<std::uint16_t>(std::stoi(httpUrl.substr(httpUrl.rfind(':') + 1)));
        socket_ = connectOnLoopback(port);
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        if (::send(socket_, request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size())) {
            throw std::runtime_error("cannot write to nginx");
        }
        // The whole answer: its head, then the length it announced.
        std::string answer;
        std::size_t headEnd = std::string::npos, length = 0;
        while (headEnd == std::string::npos || answer.size() < headEnd + 4 + length) {
            char chunk[4096];
            const ssize_t got = ::recv(socket_, chunk, sizeof chunk, 0);
            if (got <= 0) throw std::runtime_error("nginx closed before answering");
            answer.append(chunk, static_cast<std::size_t>(got));
            headEnd = answer.find("\r\n\r\n");
            const std::size_t field = answer.find("Content-Length: ");
            if (field != std::string::npos && field < headEnd) {
                length = std::stoul(answer.substr(field + 16));
            }
        }
    }
    ~Probe() { ::close(socket_); }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;

    // Whether nginx closed the connection before `deadline`.
    bool closedBefore(Clock::time_point deadline) {
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd poller{socket_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&poller, 1, static_cast<int>(left.count())) <= 0) {
                return false;
            }
            char byte;
            if (::recv(socket_, &byte, 1, 0) <= 0) return true;
        }
    }

private:
    int socket_ = -1;
};

const char* const kIdlePath = "/idle-probe";
const char* const kLastPath = "/last-probe";

// nginx closes a connection a second after its last answer (keepalive_timeout 1s).
void againstNginx(const Operation& operation, bool https) {
    std::map<std::string, std::string> answers;
    for (const Operation& each : allOperations()) answers[each.path] = each.validAnswer;
    NginxPeer nginx(answers, std::chrono::seconds(1));
    // The only trusted certificate of this program is the peer's own.
    ::setenv("SSL_CERT_FILE", nginx.certificate().c_str(), 1);
    Handles handles(https ? nginx.httpsUrl() : nginx.httpUrl());
    // Each call after the first finds its kept connection closed: none reused.
    std::vector<bool> reused;
    const auto note = [&reused](const Exchange& exchange) {
        reused.push_back(exchange.reusedConnection);
    };
    handles.vpn.SetObserver(note);
    handles.wallet.SetObserver(note);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("call " + std::to_string(round + 1));
        const Outcome outcome = operation.call(handles, kToken);
        EXPECT_TRUE(outcome.result) << outcome.lastError;
        EXPECT_EQ(outcome.lastError, "");
        if (round < 2) {
            Probe idle(nginx.httpUrl(), kIdlePath);
            ASSERT_TRUE(idle.closedBefore(Clock::now() + std::chrono::seconds(20)))
                << "nginx kept an idle connection";
        }
    }
    const std::string last = std::string("GET ") + kLastPath + " 404";
    const auto logged = [&nginx, &last] {
        const auto lines = nginx.accessLog();
        return std::find(lines.begin(), lines.end(), last) != lines.end();
    };
    {
        const Probe final(nginx.httpUrl(), kLastPath);
        const auto deadline = Clock::now() + std::chrono::seconds(20);
        while (!logged() && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ASSERT_TRUE(logged()) << "nginx never logged the last probe";
    std::vector<std::string> calls = nginx.accessLog();
    const std::string idle = std::string("GET ") + kIdlePath + " 404";
    calls.erase(
        std::remove_if(calls.begin(), calls.end(),
                       [&](const std::string& each) { return each == idle || each == last; }),
        calls.end());
    const std::string line = std::string(operation.method) + " " + operation.path + " 200";
    EXPECT_EQ(calls, std::vector<std::string>(3, line)) << "each call reaches nginx exactly once";
    EXPECT_EQ(reused, std::vector<bool>(3, false)) << "a call met a connection nginx kept";
}

TEST_P(IdleClose, EveryCallSucceedsAfterTheServiceClosedAnIdleConnection) {
    const Case& c = GetParam();
    if (c.peer == Peer::Scripted) {
        againstTheScriptedServer(c.operation);
    } else {
        againstNginx(c.operation, c.peer == Peer::NginxHttps);
    }
}

INSTANTIATE_TEST_SUITE_P(AllOperations, IdleClose, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.operation.name) +
                                    peerName(info.param.peer);
                         });

}  // namespace
}  // namespace testing
}  // namespace vantrel
