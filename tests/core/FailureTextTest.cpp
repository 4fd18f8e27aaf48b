// What a failure text says: the kinds' words, and the service's own words
// after a status other than 200.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Operations.h"
#include "ScriptedServer.h"

namespace vantrel {
namespace testing {
namespace {

TEST(FailureWords, EveryKindHasWordsOfItsOwn) {
    const struct {
        Failure kind;
        const char* words;
    } kinds[] = {
        {Failure::None, "none"},
        {Failure::InvalidArgument, "invalid-argument"},
        {Failure::Resolve, "resolve"},
        {Failure::Connect, "connect"},
        {Failure::Tls, "tls"},
        {Failure::Timeout, "timeout"},
        {Failure::Transport, "transport"},
        {Failure::BodyTooLarge, "body-too-large"},
        {Failure::Status, "status"},
        {Failure::MissingMember, "missing-member"},
        {Failure::Refused, "refused"},
        {Failure::MalformedAnswer, "malformed-answer"},
        {Failure::Cancelled, "cancelled"},
    };
    std::set<std::string> distinct;
    for (const auto& kind : kinds) {
        EXPECT_STREQ(to_string(kind.kind), kind.words);
        // One token, as a key=value trace or a JSON value carries it.
        EXPECT_EQ(
            std::string(to_string(kind.kind)).find_first_not_of("abcdefghijklmnopqrstuvwxyz-"),
            std::string::npos);
        distinct.insert(to_string(kind.kind));
    }
    EXPECT_EQ(distinct.size(), std::size(kinds));
    EXPECT_STREQ(to_string(static_cast<Failure>(999)), "unknown");
    static_assert(to_string(Failure::Timeout)[0] == 't', "usable at compile time");
}

TEST(ServiceWords, TheServicesErrorFollowsTheStatusBoundedAndEscaped) {
    const std::string longError(1u << 20, 'e');
    const struct {
        const char* name;
        std::string body;
        std::string said;  // what follows "Status code: 409"
    } cases[] = {
        {"error member", R"({"error":"the wallet is locked"})",
         "; the service says: the wallet is locked"},
        {"message member", R"({"message":"try later"})", "; the service says: try later"},
        {"error before message", R"({"message":"m","error":"e"})", "; the service says: e"},
        {"error that is not text", R"({"error":{"code":7},"message":"m"})",
         "; the service says: m"},
        {"a 1 MiB error", "{\"error\":\"" + longError + "\"}",
         "; the service says: " + std::string(200, 'e') + "..."},
        {"control characters", R"({"error":"a\u001b[31mb\td\u007f"})",
         "; the service says: a\\x1b[31mb\\x09d\\x7f"},
        {"bytes that are not UTF-8", "{\"error\":\"ok \xff\xfe end\"}",
         "; the service says: ok \\xff\\xfe end"},
        {"bidirectional and line-separator controls",
         R"({"error":"paid \u202egnp.exe\u2028next\u2029\u200f\u2066x\u2069\u0085"})",
         "; the service says: paid \\xe2\\x80\\xaegnp.exe\\xe2\\x80\\xa8next\\xe2\\x80\\xa9"
         "\\xe2\\x80\\x8f\\xe2\\x81\\xa6x\\xe2\\x81\\xa9\\xc2\\x85"},
        {"other characters kept", R"({"error":"caf\u00e9 \u2013 \u20ac"})",
         "; the service says: caf\xc3\xa9 \xe2\x80\x93 \xe2\x82\xac"},
        {"UTF-8 kept, not cut inside a character",
         "{\"error\":\"" + std::string(199, 'x') + "\xc3\xa9\"}",
         "; the service says: " + std::string(199, 'x') + "..."},
        {"not JSON", "<html>Conflict</html>", ""},
        {"an array", R"(["error"])", ""},
        {"no such member", R"({"detail":"d"})", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server;
        server.enqueue(Reply::status(409, c.body));
        WalletRestApiClient wallet(server.baseUrl().c_str());
        double balance = -1, earning = -1;
        EXPECT_FALSE(wallet.GetWalletStatus(kToken, balance, earning));
        EXPECT_EQ(wallet.LastFailure(), Failure::Status);
        EXPECT_EQ(wallet.LastError(), "Cannot get the wallet status. Status code: 409" + c.said);
        EXPECT_EQ(balance, 0.0);
    }
}

// A refused proxy URL is named without its user information, however the
// password is written.
TEST(SettingWords, AProxysCredentialsNeverAppear) {
    WalletRestApiClient wallet("http://127.0.0.1:1");
    for (const char* url :
         {"ftp://user:s3cret@proxy.example:3128", "http://user:s3cret@proxy.example:3128/path",
          "http://user:s3/cret@proxy.example:3128/path",
          "http://user:s3cret@proxy.example:3128\nX: y"}) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(wallet.SetProxy(url));
        EXPECT_EQ(wallet.LastFailure(), Failure::InvalidArgument);
        const std::string text = wallet.LastError();
        EXPECT_EQ(text.rfind("Invalid proxy \"", 0), 0u) << text;
        EXPECT_EQ(text.find("s3"), std::string::npos) << text;
        EXPECT_EQ(text.find("user"), std::string::npos) << text;
    }
}

}  // namespace
}  // namespace testing
}  // namespace vantrel
