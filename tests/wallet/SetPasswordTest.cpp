// SetNewPassword: token and new password each in their own place, and the
// service's "ok" as the result.
#include <VantrelRestApiClient/WalletRestApiClient.h>
#include <cpprest/json.h>
#include <gtest/gtest.h>

#include <string>

#include "Ending.h"
#include "ScriptedServer.h"

namespace vantrel {
namespace testing {
namespace {

class SetPasswordTest : public ::testing::Test {
protected:
    ScriptedServer server;
    WalletRestApiClient client{server.baseUrl().c_str()};
};

TEST_F(SetPasswordTest, SendsTheTokenAsAuthorizationAndThePasswordInTheBody) {
    const struct {
        const char* name;
        const char* token;
        const char* newPassword;
        const char* body;
    } cases[] = {
        {"plain", "token-of-alice", "new-pw-1", R"({"userPassword":"new-pw-1"})"},
        {"empty password", "tok", "", R"({"userPassword":""})"},
        {"escapes", "tok", "q\"b\\s/", R"({"userPassword":"q\"b\\s/"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer local;
        WalletRestApiClient wallet(local.baseUrl().c_str());
        local.enqueue(Reply::json(R"({"ok":true})"));
        ASSERT_TRUE(wallet.SetNewPassword(c.token, c.newPassword));
        EXPECT_STREQ(wallet.LastError(), "");
        const RecordedRequest request = local.onlyRequest();
        EXPECT_EQ(request.headerValues("Authorization"), std::vector<std::string>{c.token});
        EXPECT_EQ(request.body, c.body);
    }
}

// A refusal by the service is a false with nothing to say, even right
// after a failure that did leave a text.
TEST_F(SetPasswordTest, RefusalByTheServiceIsFalseWithAnEmptyLastError) {
    server.enqueue(Reply::status(500));
    server.enqueue(Reply::json(R"({"ok":false,"reason":"too short"})"));
    EXPECT_FALSE(client.SetNewPassword("tok", "pw"));
    EXPECT_STREQ(client.LastError(), "Cannot change password for the wallet. Status code: 500");
    EXPECT_FALSE(client.SetNewPassword("tok", "pw"));
    EXPECT_STREQ(client.LastError(), "");
    EXPECT_EQ(server.requestCount(), 2u);
}

// A missing "ok" fails the presence check of every operation
// (RequestProcedureTest); only a boolean is read.
TEST_F(SetPasswordTest, OkThatIsNotABooleanFails) {
    const struct {
        const char* body;
        Ends ends;
        const char* lastError;
    } cases[] = {
        {R"({"ok":1})", Ends::JsonException, ""},
        {R"({"ok":"true"})", Ends::JsonException, ""},
        {R"({"ok":null})", Ends::JsonException, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        server.enqueue(Reply::json(c.body));
        auto run = [&] { return client.SetNewPassword("tok", "pw"); };
        expectEnding(c.ends, run);
        EXPECT_STREQ(client.LastError(), c.lastError);
    }
}

}  // namespace
}  // namespace testing
}  // namespace vantrel
