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
        {"http://user:hunter2@127.0.0.1:1/", "holds user information"},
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
                             "http://127.0.0.1:/"}) {
        SCOPED_TRACE(fine);
        EXPECT_NO_THROW(WalletRestApiClient client(fine));
    }
}

}  // namespace
}  // namespace testing
}  // namespace vantrel
