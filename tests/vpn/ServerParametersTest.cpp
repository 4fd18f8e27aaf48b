// GetServerParameters: what it writes, in which order, after each ending.
#include <VantrelRestApiClient/VpnRestApiClient.h>
#include <cpprest/json.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "Ending.h"
#include "GuardedBuffer.h"
#include "ScriptedServer.h"

namespace vantrel {
namespace testing {
namespace {

// Each test queues a reply on a scripted server, calls GetServerParameters through a client
// pointed at it, and then inspects three outputs: the server text, the port and the password. The
// outputs start with known contents, so a test can tell a value that was written from one left
// alone. Taken together the tests pin the order of the writes: the port becomes -1 first, then the
// server text, the port and finally the password are filled in.
class ServerParametersTest : public ::testing::Test {
protected:
    ScriptedServer server;
    // Members are initialised in declaration order, so the server has to stay above the client,
    // which needs its address.
    VpnRestApiClient client{server.baseUrl().c_str()};
    // Both buffers are larger than the default capacity of 16, which leaves bytes behind the
    // permitted area where a write too far would show.
    GuardedBuffer serverText{32};
    GuardedBuffer password{32};
    // Differs from both the -1 a failed call leaves and the ports in the replies, so a call that
    // never stored a port is noticed.
    int port = 12345;

    // The port and both buffers belong to the fixture, so a second call in the same test sees what
    // the first one left there.
    bool call(int serverCapacity = 16, int passwordCapacity = 16, const char* region = "LONDON") {
        return client.GetServerParameters("tok", region, serverText.data(), serverCapacity, port,
                                          password.data(), passwordCapacity);
    }
};

TEST_F(ServerParametersTest, WritesServerExactPortAndZeroFilledPassword) {
    // The members come in another order than the outputs are written, with an unknown one added:
    // values are found by key, and extra keys do no harm.
    server.enqueue(Reply::json(R"({"password":"hello","port":443,"server":"abc","extra":1})"));
    ASSERT_TRUE(call());
    EXPECT_STREQ(client.LastError(), "");
    // The length is given because a std::string built from the bare literal would end before the
    // NUL that is to be compared.
    EXPECT_EQ(serverText.bytes().substr(0, 4), std::string("abc\0", 4));
    EXPECT_TRUE(serverText.untouchedFrom(4));
    EXPECT_EQ(port, 443);
    // Unlike the server text, the password is padded with zeros up to its capacity: 5 letters and
    // 11 zeros make 16 bytes, and byte 16 stays untouched.
    EXPECT_EQ(password.bytes().substr(0, 16), std::string("hello") + std::string(11, '\0'));
    EXPECT_TRUE(password.untouchedFrom(16));
}

TEST_F(ServerParametersTest, CapacitiesCutTheTexts) {
    // A capacity counts characters without the closing NUL. With 4, "abcdef" becomes "abcd" plus a
    // NUL at index 4, five bytes in all, so a caller's buffer needs one byte more than the
    // capacity it passes. Capacity zero still writes that one NUL.
    const struct {
        const char* name;
        int serverCapacity, passwordCapacity;
        std::string serverBytes, passwordBytes;
    } cases[] = {
        {"both cut", 4, 3, std::string("abcd\0", 5), std::string("pas\0", 4)},
        {"capacity zero", 0, 0, std::string("\0", 1), std::string("\0", 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer local;
        VpnRestApiClient vpn(local.baseUrl().c_str());
        // Fresh buffers for each case, because bytes written by an earlier case would make the
        // untouched checks fail.
        GuardedBuffer s(16), p(16);
        int value = 0;
        local.enqueue(Reply::json(R"({"server":"abcdef","port":1,"password":"password"})"));
        ASSERT_TRUE(vpn.GetServerParameters("t", "r", s.data(), c.serverCapacity, value, p.data(),
                                            c.passwordCapacity));
        EXPECT_EQ(s.bytes().substr(0, c.serverBytes.size()), c.serverBytes);
        EXPECT_TRUE(s.untouchedFrom(c.serverBytes.size()));
        EXPECT_EQ(p.bytes().substr(0, c.passwordBytes.size()), c.passwordBytes);
        EXPECT_TRUE(p.untouchedFrom(c.passwordBytes.size()));
    }
}

TEST_F(ServerParametersTest, TextsKeepEscapesAndPortsAreStoredUnchanged) {
    const struct {
        const char* body;
        const char* server;
        int port;
        const char* password;
    } cases[] = {
        {R"({"server":"a\"b","port":-5,"password":"p\\q"})", R"(a\"b)", -5, R"(p\\q)"},
        {R"({"server":"","port":70000,"password":"x"})", "", 70000, "x"},
        {R"({"server":"1234","port":0,"password":"null"})", "1234", 0, "null"},
        {R"({"server":"a\/b\u0041","port":2147483647,"password":"x"})", "a/bA", 2147483647, "x"},
        {R"({"server":"h","port":-2147483648,"password":"x"})", "h", -2147483647 - 1, "x"},
        {R"({"server":"h","port":-2147483648.9,"password":"x"})", "h", -2147483647 - 1, "x"},
        {R"({"server":"h","port":443.9,"password":"x"})", "h", 443, "x"},
        {R"({"server":"h","port":8388.9,"password":"\u00e9"})", "h", 8388, "\xC3\xA9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        server.enqueue(Reply::json(c.body));
        ASSERT_TRUE(call());
        EXPECT_EQ(serverText.text(), c.server);
        EXPECT_EQ(port, c.port);
        EXPECT_EQ(password.text(), c.password);
    }
}

// How far the writes got when each kind of failure struck. A status, a
// missing key, a document of the wrong shape or a transport failure writes
// nothing for any operation (RequestProcedureTest, TransportFaultsTest).
TEST_F(ServerParametersTest, FailuresLeaveExactlyTheOutputsWrittenBeforeThem) {
    // The rows follow the order of the writes: a bad server leaves nothing but port -1, a bad port
    // leaves the server text too, and a bad password also leaves port 9. The large ports are
    // chosen for what wrapping to 32 bits would make of them: 4294967297 would become 1 and
    // 4294975684 would become 8388.
    const struct {
        const char* name;
        Reply reply;
        Ends ends;
        const char* lastError;
        bool serverWritten;
        int port;
    } cases[] = {
        {"not JSON", Reply::json("<html>"), Ends::JsonException, "", false, -1},
        // A text is taken only from a JSON string, whatever its serialised form.
        {"one-digit server", Reply::json(R"({"server":7,"port":1,"password":"p"})"),
         Ends::JsonException, "", false, -1},
        {"server as a number", Reply::json(R"({"server":12345,"port":1,"password":"p"})"),
         Ends::JsonException, "", false, -1},
        {"server as a huge number", Reply::json(R"({"server":1e300,"port":1,"password":"p"})"),
         Ends::JsonException, "", false, -1},
        {"server null", Reply::json(R"({"server":null,"port":1,"password":"p"})"),
         Ends::JsonException, "", false, -1},
        {"server true", Reply::json(R"({"server":true,"port":1,"password":"p"})"),
         Ends::JsonException, "", false, -1},
        {"server an object", Reply::json(R"({"server":{"k":"v"},"port":1,"password":"p"})"),
         Ends::JsonException, "", false, -1},
        // A port outside int is refused, never wrapped into a plausible one.
        {"port 1e20", Reply::json(R"({"server":"s","port":1e20,"password":"p"})"),
         Ends::JsonException, "", true, -1},
        {"port 2^32 + 1", Reply::json(R"({"server":"s","port":4294967297,"password":"p"})"),
         Ends::JsonException, "", true, -1},
        {"port 2^32 + 8388", Reply::json(R"({"server":"s","port":4294975684,"password":"p"})"),
         Ends::JsonException, "", true, -1},
        {"port 2^31", Reply::json(R"({"server":"s","port":2147483648,"password":"p"})"),
         Ends::JsonException, "", true, -1},
        {"port -2^31 - 1", Reply::json(R"({"server":"s","port":-2147483649,"password":"p"})"),
         Ends::JsonException, "", true, -1},
        {"port 2147483648.0", Reply::json(R"({"server":"s","port":2147483648.0,"password":"p"})"),
         Ends::JsonException, "", true, -1},
        {"port as string", Reply::json(R"({"server":"s","port":"443","password":"p"})"),
         Ends::JsonException, "", true, -1},
        {"one-digit password", Reply::json(R"({"server":"s","port":9,"password":0})"),
         Ends::JsonException, "", true, 9},
        {"password null", Reply::json(R"({"server":"s","port":9,"password":null})"),
         Ends::JsonException, "", true, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer local;
        VpnRestApiClient vpn(local.baseUrl().c_str());
        GuardedBuffer s(16), p(16);
        // Neither -1 nor 9, so the port column also proves that the call resets the port before it
        // fails.
        int value = 77;
        local.enqueue(c.reply);
        // The call is passed on as a lambda so that expectEnding can run it and judge an exception
        // as well as a returned value.
        auto run = [&] {
            return vpn.GetServerParameters("t", "r", s.data(), 8, value, p.data(), 8);
        };
        expectEnding(c.ends, run);
        // The JSON exception is the whole report of these failures; the error text stays empty.
        EXPECT_STREQ(vpn.LastError(), c.lastError);
        EXPECT_EQ(value, c.port);
        if (c.serverWritten) {
            EXPECT_EQ(s.text(), "s");
        } else {
            EXPECT_TRUE(s.untouched());
        }
        EXPECT_TRUE(p.untouched()) << "the password buffer is written last";
    }
}

// Its buffers are refused in the table over every operation
// (RequestProcedureTest); the region is its own.
TEST_F(ServerParametersTest, NullRegionIsRefusedBeforeAnythingIsSent) {
    EXPECT_FALSE(
        client.GetServerParameters("t", nullptr, serverText.data(), 8, port, password.data(), 8));
    EXPECT_STREQ(client.LastError(),
                 "Cannot get server credentials. Invalid region: it is a null pointer");
    // The port is reset even when an argument is refused, although no request was made.
    EXPECT_EQ(port, -1);
    EXPECT_TRUE(serverText.untouched());
    EXPECT_TRUE(password.untouched());
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(ServerParametersTest, RegionIsSentAsGivenWithoutCheckingIt) {
    server.enqueue(Reply::json(R"({"server":"s","port":1,"password":"p"})"));
    ASSERT_TRUE(call(16, 16, "mars \"base\" \xC3\xA9"));
    // The quotes are escaped for JSON, the two UTF-8 bytes go out unchanged, and the token does
    // not appear in the body.
    EXPECT_EQ(server.onlyRequest().body, "{\"region\":\"mars \\\"base\\\" \xC3\xA9\"}");
}

}  // namespace
}  // namespace testing
}  // namespace vantrel
