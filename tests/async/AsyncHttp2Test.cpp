// Debian's nginx over TLS with HTTP/2: the asynchronous calls share one
// connection, multiplexed; plain http and the synchronous forms stay on
// HTTP/1.1.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "AsyncSupport.h"
#include "NginxPeer.h"

namespace vantrel {
namespace testing {
namespace {

const char* const kParameters = R"({"server":"s","port":1,"password":"p"})";

// The requests nginx has logged, once `count` of them are there.
std::vector<NginxRequest> logged(const NginxPeer& nginx, std::size_t count) {
    std::vector<NginxRequest> requests;
    eventually([&] {
        requests = nginx.requests();
        return requests.size() >= count;
    });
    return requests;
}

TEST(AsyncHttp2, CallsOverTlsShareOneMultiplexedConnection) {
    NginxOptions options;
    options.answers = {{"/get_shadowsocks", kParameters}};
    options.http2 = true;
    NginxPeer nginx(options);
    VpnRestApiClient vpn(nginx.httpsUrl().c_str());
    ASSERT_TRUE(vpn.SetCaFile(nginx.certificate().c_str())) << vpn.LastError();
    std::vector<Call<ServerParameters>> calls;
    for (int i = 0; i < 20; ++i) calls.push_back(vpn.GetServerParametersAsync("t", "LONDON"));
    for (Call<ServerParameters>& call : calls) {
        const Result<ServerParameters> result = call.get();
        ASSERT_TRUE(result.ok()) << result.error();
        EXPECT_EQ(result.value().server, "s");
    }
    const std::vector<NginxRequest> requests = logged(nginx, 20);
    ASSERT_EQ(requests.size(), 20u);
    std::set<long> connections;
    for (const NginxRequest& request : requests) {
        EXPECT_EQ(request.protocol, "HTTP/2.0");
        connections.insert(request.connection);
    }
    EXPECT_EQ(connections.size(), 1u);

    // A synchronous call keeps to HTTP/1.1 on its own connection.
    char server[64], password[64];
    int port = 0;
    ASSERT_TRUE(vpn.GetServerParameters("t", "LONDON", server, 63, port, password, 63))
        << vpn.LastError();
    EXPECT_EQ(logged(nginx, 21).back().protocol, "HTTP/1.1");
}

TEST(AsyncHttp2, ACertificateNotTrustedIsATlsFailure) {
    NginxOptions options;
    options.answers = {{"/get_shadowsocks", kParameters}};
    options.http2 = true;
    NginxPeer nginx(options);
    VpnRestApiClient vpn(nginx.httpsUrl().c_str());
    // The peer's certificate is its own, signed by no CA of the default store.
    const Result<ServerParameters> result = vpn.GetServerParametersAsync("t", "LONDON").get();
    EXPECT_EQ(result.failure(), Failure::Tls) << result.error();
    EXPECT_EQ(result.status(), 0);
}

TEST(AsyncHttp2, PlainHttpStaysOnHttp11) {
    NginxOptions options;
    options.answers = {{"/get_shadowsocks", kParameters}};
    options.http2 = true;
    NginxPeer nginx(options);
    VpnRestApiClient vpn(nginx.httpUrl().c_str());
    ASSERT_TRUE(vpn.GetServerParametersAsync("t", "LONDON").get().ok());
    const std::vector<NginxRequest> requests = logged(nginx, 1);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].protocol, "HTTP/1.1");
}

}  // namespace
}  // namespace testing
}  // namespace vantrel
