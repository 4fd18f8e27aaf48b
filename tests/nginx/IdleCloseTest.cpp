// The one home of the idle close: services close kept-alive connections left
// idle (nginx after 75 s, Node.js and Apache after 5 s, load balancers after
// 60 s). After such a close the next call of every operation still succeeds
// and reaches the service once, against the scripted server and against
// Debian's nginx over http and https.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <thread>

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

// nginx closes a connection a second after its last answer (keepalive_timeout 1s).
void againstNginx(const Operation& operation, bool https) {
    std::map<std::string, std::string> answers;
    for (const Operation& each : allOperations()) answers[each.path] = each.validAnswer;
    NginxPeer nginx(answers, std::chrono::seconds(1));
    // The only trusted certificate of this program is the peer's own.
    ::setenv("SSL_CERT_FILE", nginx.certificate().c_str(), 1);
    Handles handles(https ? nginx.httpsUrl() : nginx.httpUrl());
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("call " + std::to_string(round + 1));
        const Outcome outcome = operation.call(handles, kToken);
        EXPECT_TRUE(outcome.result) << outcome.lastError;
        EXPECT_EQ(outcome.lastError, "");
        if (round < 2) std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    }
    // nginx writes a request's log line after it has sent the answer: give
    // the last line a moment, and any line too many a moment more.
    for (int i = 0; i < 300 && nginx.accessLog().size() < 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string line = std::string(operation.method) + " " + operation.path + " 200";
    EXPECT_EQ(nginx.accessLog(), std::vector<std::string>(3, line))
        << "each call reaches nginx exactly once";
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
