// Where requests go: IPv6 literals, the base URL's path, query and fragment,
// and which base URLs the constructor refuses.
#include <VantrelRestApiClient/WalletRestApiClient.h>
#include <gtest/gtest.h>

#include "ScriptedServer.h"

namespace vantrel {
namespace testing {
namespace {

const char* const kStatus = R"({"address":"a","balance":1,"earningBalance":2})";

TEST(Addressing, AnIpv6LiteralBaseUrlReachesTheServer) {
    ScriptedServer server(ScriptedServer::Family::Ipv6);
    server.enqueue(Reply::json(kStatus));
    WalletRestApiClient client(server.baseUrl().c_str());
    double balance = 0, earning = 0;
    EXPECT_TRUE(client.GetWalletStatus("t", balance, earning)) << client.LastError();
    EXPECT_EQ(earning, 2.0);
    EXPECT_EQ(server.onlyRequest().header("Host"), "[::1]:" + std::to_string(server.port()));
}

// "localhost" stands for both loopback addresses; with the server on ::1
// alone, the first address tried (127.0.0.1) refuses and the next answers.
TEST(Addressing, EveryAddressOfAHostNameIsTried) {
    ScriptedServer server(ScriptedServer::Family::Ipv6);
    server.enqueue(Reply::json(kStatus));
    WalletRestApiClient client(("http://localhost:" + std::to_string(server.port())).c_str());
    double balance = 0, earning = 0;
    EXPECT_TRUE(client.GetWalletStatus("t", balance, earning)) << client.LastError();
    EXPECT_EQ(server.requestCount(), 1u);
}

// The operation's path follows the base URL's own; a query stays after it;
// a fragment is never sent.
TEST(Addressing, PathQueryAndFragmentOfTheBaseUrl) {
    struct Case {
        const char* suffix;  // after "http://127.0.0.1:PORT"
        const char* target;  // what the server receives
    };
    const Case cases[] = {
        {"", "/wallet"},
        {"/", "/wallet"},
        {"/api", "/api/wallet"},
        {"/api/", "/api/wallet"},
        {"/a%20b/v1", "/a%20b/v1/wallet"},
        {"/api?tenant=7", "/api/wallet?tenant=7"},
        {"/api#section", "/api/wallet"},
        {"/api?x=1#frag", "/api/wallet?x=1"},
        {"/a/../b", "/a/../b/wallet"},
        {"/api?", "/api/wallet"},
        // What RFC 3986 leaves out: a byte past ASCII goes percent-encoded.
        {"/a|b/caf\xc3\xa9", "/a|b/caf%c3%a9/wallet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.suffix);
        ScriptedServer server;
        server.enqueue(Reply::json(kStatus));
        WalletRestApiClient client(
            ("http://127.0.0.1:" + std::to_string(server.port()) + c.suffix).c_str());
        double balance = 0, earning = 0;
        EXPECT_TRUE(client.GetWalletStatus("t", balance, earning)) << client.LastError();
        EXPECT_EQ(server.onlyRequest().target, c.target);
    }
}

// Base URLs that the constructor refuses, each with a text that names the
// URL as given (never the credentials of user information).
TEST(Addressing, UnusableBaseUrlsAreRefusedByTheConstructor) {
    struct Case {
        const char* url;
        const char* named;  // a part of the text
    };
    const Case cases[] = {
        {"ftp://127.0.0.1:21/", "\"ftp://127.0.0.1:21/\" does not start with http:// or https://"},
        {"file:///etc/passwd", "does not start with http:// or https://"},
        {"127.0.0.1:8080", "\"127.0.0.1:8080\" cannot be parsed as a URL"},
        {"http://exa mple.com/", "cannot be parsed as a URL"},
        {"http://127.0.0.1:-5/", "has the port \"-5\""},
        {"http://127.0.0.1:+80/", "has the port \"+80\""},
        {"http://127.0.0.1:4294967376/", "has the port \"4294967376\""},
        {"http://127.0.0.1:65536/", "has the port \"65536\""},
        {"http://127.0.0.1:8o8o/", "has the port \"8o8o\""},
        {"http:///path", "names no host"},
        {"http://127.0.0.1:80:90/", "has the port \"80:90\""},
        {"http://[::1]:8o/", "has the port \"8o\""},
        {"http://[::1/", "\"http://[::1/\" cannot be parsed as a URL"},
        // libcurl takes one to three slashes, and "path" for the host here.
        {"http:/127.0.0.1/", "names no host"},
        {"http://:80/", "names no host"},
        {"http://a%7fb/", "\"http://a%7fb/\" cannot be parsed as a URL"},
        {"localhost:8080",
         "\"localhost:8080\" cannot be parsed as a URL: it does not start with http:// or "
         "https://"},
        {"gopher://127.0.0.1/", "does not start with http:// or https://"},
        {"http://user:hunter2@127.0.0.1:1/", "holds user information"},
        {"http://:hunter2@127.0.0.1:1/", "holds user information"},
        {"http://user:hunter2@127.0.0.1:-5/", "has a port that is not a number from 0 to 65535"},
        {"http://user:hunter2@exa mple/", "cannot be parsed as a URL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        try {
            WalletRestApiClient client(c.url);
            ADD_FAILURE() << "accepted";
        } catch (const std::exception& error) {
            const std::string text = error.what();
            EXPECT_NE(text.find(c.named), std::string::npos) << text;
            EXPECT_EQ(text.find("hunter2"), std::string::npos) << "the password is in " << text;
        }
    }
    for (const char* fine : {"http://127.0.0.1:1", "HTTPS://Example.COM", "http://[::1]:65535/x",
                             "http://127.0.0.1:/", "http://[::1]:/", "http://h/?at=a@b"}) {
        SCOPED_TRACE(fine);
        EXPECT_NO_THROW(WalletRestApiClient client(fine));
    }
}

// Through a proxy the request line holds the whole URL as the library
// resolved it: an empty port is the scheme's default, a port is written in
// plain digits, a percent-encoded host is decoded.
TEST(Addressing, TheUrlThatAProxyIsAskedFor) {
    struct Case {
        const char* base;
        const char* target;  // the request line's
        const char* host;    // the Host header's
    };
    const Case cases[] = {
        {"http://service.test:/api", "http://service.test/api/wallet", "service.test"},
        {"http://service.test:08080", "http://service.test:8080/wallet", "service.test:8080"},
        {"http://service.test:8080/?t=1#f", "http://service.test:8080/wallet?t=1",
         "service.test:8080"},
        {"HTTP://%73ervice.test/", "http://service.test/wallet", "service.test"},
        {"http://[2001:db8::1]:/v1", "http://[2001:db8::1]/v1/wallet", "[2001:db8::1]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        ScriptedServer proxy;
        proxy.enqueue(Reply::json(kStatus));
        WalletRestApiClient client(c.base);
        ASSERT_TRUE(client.SetProxy(proxy.baseUrl().c_str())) << client.LastError();
        double balance = 0, earning = 0;
        EXPECT_TRUE(client.GetWalletStatus("t", balance, earning)) << client.LastError();
        EXPECT_EQ(proxy.onlyRequest().target, c.target);
        EXPECT_EQ(proxy.onlyRequest().header("Host"), c.host);
    }
}

}  // namespace
}  // namespace testing
}  // namespace vantrel
