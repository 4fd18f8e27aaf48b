// Debian's tinyproxy between the library and its services: an http service
// through the full URL in the request line, an https one through a CONNECT
// tunnel, the proxy's credentials taken from its URL and never shown, and
// the environment's proxy variables never read.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "LoopbackPorts.h"
#include "NginxPeer.h"
#include "ScriptedServer.h"
#include "TinyProxy.h"
#include "TlsSupport.h"

namespace vantrel {
namespace testing {
namespace {

std::uint16_t portOf(const std::string& url) {
    return static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
}

NginxOptions answering() {
    NginxOptions options;
    options.answers = serviceAnswers();
    return options;
}

// A scripted service that answers Client::call() however often it comes.
void answerCalls(ScriptedServer& server) {
    for (const auto& [path, body] : serviceAnswers()) server.answerAlways(path, Reply::json(body));
}

bool cameThroughTinyproxy(const RecordedRequest& request) {
    return request.header("Via").find("tinyproxy") != std::string::npos;
}

TEST(Proxy, AnHttpServiceIsAskedWithTheFullUrl) {
    ScriptedServer server;
    answerCalls(server);
    TinyProxy proxy({});
    const auto wallet = Client::make(Client::Kind::Wallet, server.baseUrl());
    ASSERT_TRUE(wallet->setProxy(proxy.url().c_str())) << wallet->lastError();
    EXPECT_TRUE(wallet->call()) << wallet->lastError();

    const RecordedRequest request = server.onlyRequest();
    EXPECT_EQ(request.target, "/wallet");
    EXPECT_TRUE(cameThroughTinyproxy(request)) << request.header("Via");
    EXPECT_TRUE(proxy.waitForLog("GET " + server.baseUrl() + "/wallet HTTP/1.1"));
}

TEST(Proxy, AnHttpsServiceIsReachedThroughConnect) {
    NginxPeer nginx(answering());
    TinyProxy proxy({{portOf(nginx.httpsUrl())}, "", ""});
    const auto vpn = Client::make(Client::Kind::Vpn, nginx.httpsUrl());
    ASSERT_TRUE(vpn->setCaFile(nginx.certificate().c_str()));
    ASSERT_TRUE(vpn->setProxy(proxy.url().c_str())) << vpn->lastError();
    EXPECT_TRUE(vpn->call()) << vpn->lastError();
    EXPECT_TRUE(vpn->call()) << vpn->lastError();

    EXPECT_TRUE(proxy.waitForLog("CONNECT 127.0.0.1:" + std::to_string(portOf(nginx.httpsUrl())) +
                                 " HTTP/1.1"));
    ASSERT_TRUE(waitUntil([&] { return nginx.requests().size() >= 2; }));
    EXPECT_EQ(nginx.requests()[1].uri, "/activeClients");
    EXPECT_EQ(nginx.requests()[1].status, 200);
}

// tinyproxy refuses a tunnel to a port that no ConnectPort names with a 403.
TEST(Proxy, ATunnelThatTheProxyRefusesIsItsStatus) {
    NginxPeer nginx(answering());
    TinyProxy proxy({{portOf(nginx.httpUrl())}, "", ""});
    const auto wallet = Client::make(Client::Kind::Wallet, nginx.httpsUrl());
    ASSERT_TRUE(wallet->setCaFile(nginx.certificate().c_str()));
    ASSERT_TRUE(wallet->setProxy(proxy.url().c_str()));
    wallet->recordExchanges();
    EXPECT_FALSE(wallet->call());
    EXPECT_EQ(wallet->lastFailure(), Failure::Status) << wallet->lastError();
    EXPECT_EQ(wallet->lastStatus(), 403);
    EXPECT_EQ(wallet->lastError(), wallet->statusPrefix() + "403");
    ASSERT_EQ(wallet->exchanges().size(), 1u);
    EXPECT_EQ(wallet->exchanges()[0].status, 403);
    EXPECT_EQ(wallet->exchanges()[0].failure, Failure::Status);
    EXPECT_EQ(wallet->exchanges()[0].tlsHandshake.count(), 0) << "no handshake with nginx";
    EXPECT_TRUE(proxy.waitForLog("CONNECT 127.0.0.1:" + std::to_string(portOf(nginx.httpsUrl()))));
    EXPECT_TRUE(nginx.requests().empty());
}

TEST(Proxy, TheEnvironmentsProxyVariablesAreNeverRead) {
    const std::string dead = refusingLoopbackUrl();
    std::vector<std::unique_ptr<ScopedVariable>> variables;
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        variables.push_back(std::make_unique<ScopedVariable>(name, dead));
    }
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
        variables.push_back(std::make_unique<ScopedVariable>(name, std::nullopt));
    }
    ScriptedServer server;
    answerCalls(server);
    NginxPeer nginx(answering());
    TinyProxy proxy({});

    const auto plain = Client::make(Client::Kind::Wallet, server.baseUrl());
    EXPECT_TRUE(plain->call()) << plain->lastError();
    const auto secure = Client::make(Client::Kind::Vpn, nginx.httpsUrl());
    ASSERT_TRUE(secure->setCaFile(nginx.certificate().c_str()));
    EXPECT_TRUE(secure->call()) << secure->lastError();

    // Through a proxy, then "" for none again: direct, not the variables' proxy.
    ASSERT_TRUE(plain->setProxy(proxy.url().c_str()));
    EXPECT_TRUE(plain->call()) << plain->lastError();
    ASSERT_TRUE(plain->setProxy(""));
    EXPECT_TRUE(plain->call()) << plain->lastError();
    ASSERT_TRUE(plain->setProxy(proxy.url().c_str()));
    ASSERT_TRUE(plain->setProxy(nullptr));
    EXPECT_TRUE(plain->call()) << plain->lastError();

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_FALSE(cameThroughTinyproxy(requests[0]));
    EXPECT_TRUE(cameThroughTinyproxy(requests[1]));
    EXPECT_FALSE(cameThroughTinyproxy(requests[2]));
    EXPECT_FALSE(cameThroughTinyproxy(requests[3]));
}

enum class Target { Http, Https };

struct Credentials {
    const char* name;
    const char* user;  // null: a URL without user information
    const char* password;
    int status;  // tinyproxy's answer; 200: let through
};

void PrintTo(const Credentials& credentials, std::ostream* out) { *out << credentials.name; }

const Credentials kCredentials[] = {
    {"Right", "user", "secret-pass", 200},
    {"None", nullptr, nullptr, 407},
    // tinyproxy's own choice for credentials that it does not know.
    {"WrongPassword", "user", "bad-secret", 401},
};

class ProxyCredentials : public ::testing::TestWithParam<Credentials> {};

// tinyproxy refuses a plain request and a CONNECT alike, and the library
// reports its status either way.
TEST_P(ProxyCredentials, AreTakenFromTheUrlAndNeverShown) {
    const Credentials& credentials = GetParam();
    ScriptedServer server;
    answerCalls(server);
    NginxPeer nginx(answering());
    TinyProxy proxy({{portOf(nginx.httpsUrl())}, "user", "secret-pass"});
    const std::string url = credentials.user == nullptr
                                ? proxy.url()
                                : proxy.url(credentials.user, credentials.password);

    for (const Target target : {Target::Http, Target::Https}) {
        SCOPED_TRACE(target == Target::Http ? "http service" : "https service");
        const auto wallet = Client::make(
            Client::Kind::Wallet, target == Target::Http ? server.baseUrl() : nginx.httpsUrl());
        ASSERT_TRUE(wallet->setCaFile(nginx.certificate().c_str()));
        ASSERT_TRUE(wallet->setProxy(url.c_str())) << wallet->lastError();
        if (credentials.status == 200) {
            EXPECT_TRUE(wallet->call()) << wallet->lastError();
        } else {
            EXPECT_FALSE(wallet->call());
            EXPECT_EQ(wallet->lastFailure(), Failure::Status) << wallet->lastError();
            EXPECT_EQ(wallet->lastStatus(), credentials.status);
            EXPECT_EQ(wallet->lastError(),
                      wallet->statusPrefix() + std::to_string(credentials.status));
        }
        if (credentials.password != nullptr) {
            EXPECT_EQ(wallet->lastError().find(credentials.password), std::string::npos);
        }
    }
    if (credentials.status == 200) {
        EXPECT_TRUE(cameThroughTinyproxy(server.onlyRequest()));
        EXPECT_TRUE(proxy.waitForLog("CONNECT 127.0.0.1:"));
        ASSERT_TRUE(waitUntil([&] { return nginx.requests().size() >= 1; }));
    } else {
        EXPECT_EQ(server.requestCount(), 0u);
        EXPECT_TRUE(nginx.requests().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Urls, ProxyCredentials, ::testing::ValuesIn(kCredentials),
                         [](const ::testing::TestParamInfo<Credentials>& info) {
                             return std::string(info.param.name);
                         });

// A proxy that cannot be reached says so without its user information.
TEST(Proxy, AnUnreachableProxyIsNamedWithoutItsPassword) {
    ScriptedServer server;
    const auto wallet = Client::make(Client::Kind::Wallet, server.baseUrl());
    const ReservedPort unreachable;
    const std::string port = std::to_string(unreachable.port());
    ASSERT_TRUE(wallet->setProxy(("http://user:secret-pass@127.0.0.1:" + port).c_str()));
    EXPECT_FALSE(wallet->call());
    EXPECT_EQ(wallet->lastFailure(), Failure::Connect) << wallet->lastError();
    EXPECT_EQ(wallet->lastError().rfind(wallet->exceptionPrefix(), 0), 0u) << wallet->lastError();
    EXPECT_NE(wallet->lastError().find(port), std::string::npos) << wallet->lastError();
    EXPECT_EQ(wallet->lastError().find("secret-pass"), std::string::npos) << wallet->lastError();
    EXPECT_EQ(server.requestCount(), 0u);
}

}  // namespace
}  // namespace testing
}  // namespace vantrel
