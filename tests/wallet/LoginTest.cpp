// LoginToWallet: the JSON body it sends, the decoded texts it copies, and
// that both buffers are written or neither.
#include <VantrelRestApiClient/WalletRestApiClient.h>
#include <cpprest/json.h>
#include <gtest/gtest.h>

#include <string>

#include "Ending.h"
#include "GuardedBuffer.h"
#include "ScriptedServer.h"

namespace vantrel {
namespace testing {
namespace {

// Each test queues a login reply, calls LoginToWallet with two texts and two buffers, and checks
// the buffers, the error text or the request the server recorded. The call reads both the token
// and the id from the reply before it copies either, which is why a bad id leaves the token buffer
// untouched as well.
class LoginTest : public ::testing::Test {
protected:
    ScriptedServer server;
    WalletRestApiClient client{server.baseUrl().c_str()};
    // Twice the default capacity of 32, so that writes beyond the capacity land in bytes the tests
    // can check.
    GuardedBuffer token{64};
    GuardedBuffer id{64};

    // The defaults describe a login that succeeds given a good reply, so a test names just the
    // arguments it is about.
    bool call(const char* login = "alice", const char* password = "s3cret", int tokenCapacity = 32,
              int idCapacity = 32) {
        return client.LoginToWallet(login, password, token.data(), tokenCapacity, id.data(),
                                    idCapacity);
    }
};

// What goes on the wire is checked with every other operation's
// (RequestProcedureTest); the texts and the copy are this operation's own.
TEST_F(LoginTest, WritesTokenAndIdWhateverTheMemberOrder) {
    // The id comes before the token and an unknown object lies between them; both are looked up by
    // key.
    server.enqueue(Reply::json(R"({"id":"user-9","extra":{},"token":"tok-abc"})"));
    ASSERT_TRUE(call());
    EXPECT_STREQ(client.LastError(), "");
    EXPECT_EQ(token.bytes().substr(0, 8), std::string("tok-abc\0", 8));
    // The copy stops after the NUL: 7 characters and the NUL make 8 bytes, and the rest of the 32
    // allowed is not filled with zeros.
    EXPECT_TRUE(token.untouchedFrom(8));
    EXPECT_EQ(id.bytes().substr(0, 7), std::string("user-9\0", 7));
    EXPECT_TRUE(id.untouchedFrom(7));
}

TEST_F(LoginTest, BodyCarriesTheCallersTextsJsonEscaped) {
    // The expected bodies are mostly raw literals, so \t in them is a backslash and a letter,
    // while the password passed in holds a real tab. The slash is sent without an escape.
    const struct {
        const char* name;
        const char* login;
        const char* password;
        const char* body;
    } cases[] = {
        {"both empty", "", "", R"({"login":"","password":""})"},
        {"quote and backslash in the login", "a\"b\\c", "p",
         R"({"login":"a\"b\\c","password":"p"})"},
        {"tab in the password", "a", "x\ty", R"({"login":"a","password":"x\ty"})"},
        {"UTF-8 passes as it is", "\xC3\xA9", "/", "{\"login\":\"\xC3\xA9\",\"password\":\"/\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A server for each case, so that the request looked at below is the one this case sent.
        ScriptedServer local;
        WalletRestApiClient wallet(local.baseUrl().c_str());
        GuardedBuffer t(16), i(16);
        local.enqueue(Reply::json(R"({"token":"t","id":"i"})"));
        ASSERT_TRUE(wallet.LoginToWallet(c.login, c.password, t.data(), 8, i.data(), 8));
        EXPECT_EQ(local.onlyRequest().body, c.body);
    }
}

// Unlike CreateWallet, the texts are the decoded JSON strings.
TEST_F(LoginTest, TokenAndIdAreDecodedStrings) {
    // Escapes are resolved completely: q\"q in the reply is stored as q"q, three characters
    // without a backslash. Empty texts count as a successful login.
    const struct {
        const char* body;
        const char* token;
        const char* id;
    } cases[] = {
        {R"({"token":"a\/b","id":"q\"q"})", "a/b", "q\"q"},
        {R"({"token":"back\\slash","id":"\u00e9"})", "back\\slash", "\xC3\xA9"},
        {R"({"token":"","id":""})", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        server.enqueue(Reply::json(c.body));
        ASSERT_TRUE(call());
        EXPECT_EQ(token.text(), c.token);
        EXPECT_EQ(id.text(), c.id);
    }
}

TEST_F(LoginTest, CopyIsCutToTheCapacityAndTouchesNothingPastTheNul) {
    // The capacity leaves out the NUL, so 5 gives "eyJhb" and a NUL, six bytes, and the buffer
    // must have room for capacity plus one. Each text is cut by its own capacity: a short token
    // buffer does not shorten the id.
    const struct {
        const char* name;
        int tokenCapacity, idCapacity;
        std::string tokenBytes, idBytes;
    } cases[] = {
        {"token cut", 5, 32, std::string("eyJhb\0", 6), std::string("id-1\0", 5)},
        {"id cut", 32, 2, std::string("eyJhbGciOiJIUzI1NiJ9\0", 21), std::string("id\0", 3)},
        {"capacity zero", 0, 0, std::string("\0", 1), std::string("\0", 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // New buffers for each case, since the previous case has already written to its own.
        GuardedBuffer t(64), i(64);
        server.enqueue(Reply::json(R"({"token":"eyJhbGciOiJIUzI1NiJ9","id":"id-1"})"));
        ASSERT_TRUE(
            client.LoginToWallet("a", "b", t.data(), c.tokenCapacity, i.data(), c.idCapacity));
        // Cutting is not reported: the call returns true with an empty error text, so a caller
        // cannot learn from the result that a token is incomplete.
        EXPECT_STREQ(client.LastError(), "");
        EXPECT_EQ(t.bytes().substr(0, c.tokenBytes.size()), c.tokenBytes);
        EXPECT_TRUE(t.untouchedFrom(c.tokenBytes.size()));
        EXPECT_EQ(i.bytes().substr(0, c.idBytes.size()), c.idBytes);
        EXPECT_TRUE(i.untouchedFrom(c.idBytes.size()));
    }
}

// A good token is not written when the id that follows it cannot be read.
// A status, a missing key or a document of the wrong shape writes nothing
// for any operation (RequestProcedureTest).
TEST_F(LoginTest, FailuresLeaveBothBuffersAsTheCallerLeftThem) {
    // Two rows have a good token with an unreadable id, one the reverse. A number, a null and an
    // object are all refused instead of being turned into text.
    const struct {
        const char* name;
        Reply reply;
        Ends ends;
        const char* lastError;
    } cases[] = {
        {"id as a number", Reply::json(R"({"token":"t","id":42})"), Ends::JsonException, ""},
        {"token null", Reply::json(R"({"token":null,"id":"i"})"), Ends::JsonException, ""},
        {"id an object", Reply::json(R"({"token":"t","id":{"v":"i"}})"), Ends::JsonException, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer local;
        WalletRestApiClient wallet(local.baseUrl().c_str());
        GuardedBuffer t(16), i(16);
        local.enqueue(c.reply);
        auto run = [&] { return wallet.LoginToWallet("a", "b", t.data(), 8, i.data(), 8); };
        expectEnding(c.ends, run);
        EXPECT_STREQ(wallet.LastError(), c.lastError);
        // The buffer's bytes are added to the message so that a failure shows what was written.
        EXPECT_TRUE(t.untouched()) << t.bytes();
        EXPECT_TRUE(i.untouched()) << i.bytes();
    }
}

// The buffers are refused in the table over every operation
// (RequestProcedureTest); the texts are this operation's own.
TEST_F(LoginTest, NullTextsAreRefusedBeforeAnythingIsSent) {
    // Each row has one null text next to a valid one, so the message must name the right argument.
    const struct {
        const char* name;
        const char* login;
        const char* password;
        const char* lastError;
    } cases[] = {
        {"null login", nullptr, "p",
         "Cannot login to the wallet. Invalid login: it is a null pointer"},
        {"null password", "a", nullptr,
         "Cannot login to the wallet. Invalid password: it is a null pointer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GuardedBuffer t(16), i(16);
        // A good reply is waiting, so if the check were dropped the call would reach the server
        // and succeed instead of failing for lack of an answer.
        server.enqueue(Reply::json(R"({"token":"t","id":"i"})"));
        EXPECT_FALSE(client.LoginToWallet(c.login, c.password, t.data(), 8, i.data(), 8));
        EXPECT_STREQ(client.LastError(), c.lastError);
        EXPECT_EQ(client.LastFailure(), Failure::InvalidArgument);
        EXPECT_TRUE(t.untouched());
        EXPECT_TRUE(i.untouched());
    }
    // Counted once after the loop on the shared server, which covers both cases.
    EXPECT_EQ(server.requestCount(), 0u);
}

}  // namespace
}  // namespace testing
}  // namespace vantrel
