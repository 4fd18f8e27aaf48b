// Construction, copies that share one state, LastError.
#include <VantrelRestApiClient/VpnRestApiClient.h>
#include <VantrelRestApiClient/WalletRestApiClient.h>
#include <cpprest/base_uri.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <type_traits>

#include "ScriptedServer.h"

namespace vantrel {
namespace testing {
namespace {

// Checks how the two client classes behave as handles: building one from good and bad URLs,
// copying and assigning it, and reading LastError afterwards. The typed suite runs its tests once
// with VpnRestApiClient and once with WalletRestApiClient, and the overloads of failingCall pick a
// matching request for either. Tests on sharing script a server to answer with an error status,
// make the call through one handle, then read LastError through another. The request count shows
// which server a handle talks to after assignment.
static_assert(sizeof(VpnRestApiClient) == sizeof(void*), "a handle is one pointer");
static_assert(sizeof(WalletRestApiClient) == sizeof(void*), "a handle is one pointer");
static_assert(!std::is_polymorphic<VpnRestApiClient>::value, "no virtual functions");
static_assert(!std::is_polymorphic<WalletRestApiClient>::value, "no virtual functions");

template <typename Handle>
class LifecycleTest : public ::testing::Test {};
using Handles = ::testing::Types<VpnRestApiClient, WalletRestApiClient>;
TYPED_TEST_SUITE(LifecycleTest, Handles);

// One failing call of either class, to see whose state reports it.
bool failingCall(VpnRestApiClient& client) {
    std::vector<std::pair<std::string, int>> regions;
    return client.GetServerRegions("t", regions);
}
bool failingCall(WalletRestApiClient& client) { return client.SetNewPassword("t", "p"); }

TYPED_TEST(LifecycleTest, FreshHandleHasAnEmptyLastError) {
    TypeParam client("http://127.0.0.1:1");
    ASSERT_NE(client.LastError(), nullptr);
    EXPECT_STREQ(client.LastError(), "");
}

TYPED_TEST(LifecycleTest, UnusableBaseUrlThrowsFromTheConstructor) {
    for (const char* url : {"not a url", "ftp://127.0.0.1/", "", "http://a b/"}) {
        SCOPED_TRACE(url);
        EXPECT_ANY_THROW(TypeParam client(url));
    }
    // A null pointer has its own exception type, so it is checked apart from the loop, which
    // accepts whatever is thrown.
    EXPECT_THROW(TypeParam client(nullptr), std::invalid_argument);
}

// The URL parser takes any digits, and the HTTP library would connect to the
// port modulo 65536 while naming the given one in "Host".
TYPED_TEST(LifecycleTest, PortPast65535ThrowsTheUriException) {
    // Modulo 65536 these ports become 33503 (99039 - 65536), 0 and 1, so a wrong port would be
    // used without notice. The last is 2^32 + 1 and would also wrap to 1 in 32 bits.
    for (const char* url : {"http://127.0.0.1:99039", "http://127.0.0.1:65536/api",
                            "https://example.com:4294967297"}) {
        SCOPED_TRACE(url);
        EXPECT_THROW(TypeParam client(url), web::uri_exception);
    }
    // Both ends of the accepted range, 65535 and 0, must still construct.
    EXPECT_NO_THROW(TypeParam client("http://127.0.0.1:65535"));
    EXPECT_NO_THROW(TypeParam client("http://127.0.0.1:0"));
}

TYPED_TEST(LifecycleTest, AssignedHandleSendsToTheSourcesUrlAndSharesItsLastError) {
    ScriptedServer first, second;
    second.enqueue(Reply::status(500));
    TypeParam a(first.baseUrl().c_str());
    TypeParam b(second.baseUrl().c_str());
    a = b;
    EXPECT_FALSE(failingCall(a));
    EXPECT_EQ(first.requestCount(), 0u);
    EXPECT_EQ(second.requestCount(), 1u);
    // Without this check two empty texts would satisfy the comparison below.
    EXPECT_NE(std::string(b.LastError()), "");
    EXPECT_STREQ(a.LastError(), b.LastError());
}

TYPED_TEST(LifecycleTest, CopiesShareOneStateThatOutlivesEveryOtherHandle) {
    ScriptedServer server;
    server.enqueue(Reply::status(503));
    auto original = std::make_unique<TypeParam>(server.baseUrl().c_str());
    TypeParam copy(*original);
    TypeParam assigned("http://127.0.0.1:1");
    assigned = *original;
    original.reset();  // the shared state must survive the handle that made it
    EXPECT_FALSE(failingCall(copy));
    EXPECT_NE(std::string(assigned.LastError()), "");
    EXPECT_STREQ(assigned.LastError(), copy.LastError());
}

// The state, with its kept connections, goes with the last handle that
// shares it, and not before.
TYPED_TEST(LifecycleTest, TheLastCopyClosesTheKeptConnection) {
    ScriptedServer server;
    server.enqueue(Reply::status(503));  // answered on a connection kept alive
    auto original = std::make_unique<TypeParam>(server.baseUrl().c_str());
    auto copy = std::make_unique<TypeParam>(*original);
    EXPECT_FALSE(failingCall(*original));
    original.reset();
    EXPECT_FALSE(server.waitForClientCloses(1, std::chrono::milliseconds(0)))
        << "closed while a copy still shares the state";
    copy.reset();
    EXPECT_TRUE(server.waitForClientCloses(1, std::chrono::seconds(30)))
        << "the last copy left its connection open";
}

TYPED_TEST(LifecycleTest, SelfAssignmentAndChainsAreHarmless) {
    ScriptedServer server;
    server.enqueue(Reply::status(500));
    TypeParam a(server.baseUrl().c_str());
    TypeParam b("http://127.0.0.1:1");
    TypeParam c("http://127.0.0.1:2");
    TypeParam& self = a;
    a = self;
    // Runs right to left: b takes the state of a, then c takes it from b, so the three handles end
    // on one state and c reaches the server instead of port 2.
    c = b = a;
    a = c;
    b = b;
    EXPECT_FALSE(failingCall(c));
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_STREQ(a.LastError(), c.LastError());
    EXPECT_STREQ(b.LastError(), c.LastError());
}

}  // namespace
}  // namespace testing
}  // namespace vantrel
