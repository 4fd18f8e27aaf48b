// What a synchronous operation throws for an answer that the JSON library
// cannot read: still web::json::json_exception, with a text that names the
// operation and the member (or, for a body that is not JSON, its content
// type and first bytes), and LastFailure() MalformedAnswer with LastError()
// empty.
#include <cpprest/json.h>
#include <gtest/gtest.h>

#include <string>

#include "Operations.h"
#include "ScriptedServer.h"

namespace vantrel {
namespace testing {
namespace {

const char* const kToken = "t";

// The operation's failure as its handle reports it after the throw.
Failure lastFailureOf(const Operation& operation, Handles& handles) {
    return std::string(operation.name).rfind("GetServer", 0) == 0 ? handles.vpn.LastFailure()
                                                                  : handles.wallet.LastFailure();
}
std::string lastErrorOf(const Operation& operation, Handles& handles) {
    return std::string(operation.name).rfind("GetServer", 0) == 0 ? handles.vpn.LastError()
                                                                  : handles.wallet.LastError();
}

// The text of what `answer` makes the operation throw; "" when it throws
// nothing of the JSON library's.
std::string thrownText(const Operation& operation, const Reply& answer, Failure& failure,
                       std::string& lastError) {
    ScriptedServer server;
    server.enqueue(answer);
    Handles handles(server.baseUrl());
    std::string text;
    try {
        operation.call(handles, kToken);
    } catch (const web::json::json_exception& error) {
        text = error.what();
    }
    failure = lastFailureOf(operation, handles);
    lastError = lastErrorOf(operation, handles);
    return text;
}

TEST(MalformedAnswer, AWronglyTypedMemberIsNamedWithItsOperation) {
    const struct {
        const char* operation;
        const char* body;
        const char* text;
    } cases[] = {
        {"GetServerParameters", R"({"server":"s","port":"443","password":"p"})",
         R"(GetServerParameters: member "port" is not a number)"},
        {"GetServerRegions",
         R"({"USA-EAST":1,"SINGAPORE":2,"FRANKFURT":3,"LONDON":true,"USA-WEST":5})",
         R"(GetServerRegions: member "LONDON" is not a number)"},
        {"LoginToWallet", R"({"token":7,"id":"i"})",
         R"(LoginToWallet: member "token" is not a string)"},
        {"GetWalletStatus", R"({"address":"a","balance":"1.5","earningBalance":2})",
         R"(GetWalletStatus: member "balance" is not a number)"},
        {"SetNewPassword", R"({"ok":"yes"})", R"(SetNewPassword: member "ok" is not a boolean)"},
        {"GetTransactionsHistory",
         R"([{"_id":"i","walletFrom":"a","walletTo":"b","amount":"1","isExternal":false,)"
         R"("time":"t","createdAt":"c","updatedAt":"u"}])",
         R"(GetTransactionsHistory: member "amount" of element 0 is not a number)"},
        {"GetServerParameters", R"({"server":"s","port":3000000000,"password":"p"})",
         R"(GetServerParameters: member "port": the number is outside the range of int)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        for (const Operation& operation : allOperations()) {
            if (operation.name != std::string(c.operation)) continue;
            Failure failure = Failure::None;
            std::string lastError = "unset";
            EXPECT_EQ(thrownText(operation, Reply::json(c.body), failure, lastError), c.text);
            EXPECT_EQ(failure, Failure::MalformedAnswer);
            EXPECT_EQ(lastError, "");
        }
    }
}

TEST(MalformedAnswer, ABodyThatIsNotJsonShowsItsTypeAndStart) {
    for (const Operation& operation : allOperations()) {
        SCOPED_TRACE(operation.name);
        const std::string page = "<html><body>Bad gateway \x1b[31m, try again later</body></html>";
        Reply html = Reply::raw("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                    std::to_string(page.size()) + "\r\n\r\n" + page,
                                false);
        Failure failure = Failure::None;
        std::string lastError = "unset";
        EXPECT_EQ(thrownText(operation, html, failure, lastError),
                  std::string(operation.name) +
                      ": the answer is not JSON (text/html, starts with \"<html><body>Bad "
                      "gateway \\x1b[31m, try ag...\")");
        EXPECT_EQ(failure, Failure::MalformedAnswer);
        EXPECT_EQ(lastError, "");
    }
}

}  // namespace
}  // namespace testing
}  // namespace vantrel
