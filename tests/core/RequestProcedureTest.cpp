// What every operation of both classes shares: the request on the wire, the
// status test, transport failures, and the refusal of arguments that would
// change the request beyond their own field.
#include <cpprest/json.h>
#include <gtest/gtest.h>

#include "Operations.h"
#include "ScriptedServer.h"

namespace vantrel {
namespace testing {
namespace {

class RequestProcedureTest : public ::testing::Test {
protected:
    ScriptedServer server;
};

TEST_F(RequestProcedureTest, EachOperationSendsItsMethodPathHeadersAndBody) {
    for (const auto& operation : allOperations()) {
        SCOPED_TRACE(operation.name);
        ScriptedServer local;
        local.enqueue(Reply::json(operation.validAnswer));
        const Outcome outcome = operation.run(local.baseUrl(), kToken);
        EXPECT_TRUE(outcome.result) << outcome.lastError;
        EXPECT_EQ(outcome.lastError, "");

        const RecordedRequest request = local.onlyRequest();
        EXPECT_EQ(request.method, operation.method);
        EXPECT_EQ(request.target, operation.path);
        EXPECT_EQ(request.body, operation.body);
        if (operation.sendsContentType) {
            EXPECT_EQ(request.headerValues("Content-Type"),
                      std::vector<std::string>{"application/json"});
        } else {
            EXPECT_FALSE(request.hasHeader("Content-Type"));
        }
        if (operation.sendsAuthorization) {
            // The token goes out as it is: no scheme word in front of it.
            EXPECT_EQ(request.headerValues("Authorization"), std::vector<std::string>{kToken});
        } else {
            EXPECT_FALSE(request.hasHeader("Authorization"));
        }
    }
}

TEST_F(RequestProcedureTest, BaseUrlPathIsKeptAsPrefixOfTheOperationPath) {
    for (const char* base : {"/api", "/api/", "/a/b/v1"}) {
        for (const auto& operation : allOperations()) {
            SCOPED_TRACE(std::string(operation.name) + " with base path " + base);
            ScriptedServer local;
            local.enqueue(Reply::json(operation.validAnswer));
            EXPECT_TRUE(operation.run(local.baseUrl(base), kToken).result);
            std::string expected = base;
            if (expected.back() == '/') expected.pop_back();
            EXPECT_EQ(local.onlyRequest().target, expected + operation.path);
        }
    }
}

TEST_F(RequestProcedureTest, AnyStatusButTwoHundredFailsWithThePrefixAndTheCode) {
    struct Case {
        int status;
        const char* body;
    };
    // A redirect is not followed: it is a status like any other.
    const Case cases[] = {{201, "{}"}, {204, ""}, {301, ""}, {302, ""},
                          {401, "{\"error\":\"no\"}"}, {404, "not json at all"}, {500, "{"}};
    for (const auto& operation : allOperations()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(operation.name) + " status " + std::to_string(c.status));
            ScriptedServer local;
            local.enqueue(Reply::status(c.status, c.body, "application/json",
                                        "Location: " + local.baseUrl("/elsewhere") + "\r\n"));
            const Outcome outcome = operation.run(local.baseUrl(), kToken);
            EXPECT_FALSE(outcome.result);
            EXPECT_EQ(outcome.lastError, operation.statusPrefix + std::to_string(c.status));
            EXPECT_TRUE(outcome.outputsAtEntry);
            EXPECT_EQ(local.requestCount(), 1u);
        }
    }
}

TEST_F(RequestProcedureTest, RedirectNeverCarriesTheTokenToAnotherHost) {
    for (const auto& operation : operationsWithToken()) {
        SCOPED_TRACE(operation.name);
        ScriptedServer local, elsewhere;
        elsewhere.enqueue(Reply::json(operation.validAnswer));
        local.enqueue(Reply::status(302, "", "",
                                    "Location: " + elsewhere.baseUrl(operation.path) + "\r\n"));
        const Outcome outcome = operation.run(local.baseUrl(), kToken);
        EXPECT_FALSE(outcome.result);
        EXPECT_EQ(outcome.lastError, std::string(operation.statusPrefix) + "302");
        EXPECT_EQ(elsewhere.requestCount(), 0u);
    }
}

TEST_F(RequestProcedureTest, TransportFailuresGiveTheExceptionPrefix) {
    struct Case {
        const char* name;
        std::function<std::string(ScriptedServer&)> prepare;  // returns the base URL
    };
    const Case cases[] = {
        {"closed port",
         [](ScriptedServer& local) {
             const std::string url = local.baseUrl();
             local.stop();
             return url;
         }},
        {"closed without answering",
         [](ScriptedServer& local) {
             local.enqueue(Reply::closeWithoutAnswer());
             return local.baseUrl();
         }},
        {"closed in the middle of the body",
         [](ScriptedServer& local) {
             local.enqueue(Reply::raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"a\":"));
             return local.baseUrl();
         }},
        {"malformed status line",
         [](ScriptedServer& local) {
             local.enqueue(Reply::raw("HTTP/1.1 abc\r\nContent-Length: 2\r\n\r\n{}"));
             return local.baseUrl();
         }},
    };
    for (const auto& operation : allOperations()) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(operation.name) + ": " + c.name);
            ScriptedServer local;
            const std::string url = c.prepare(local);
            const Outcome outcome = operation.run(url, kToken);
            EXPECT_FALSE(outcome.result);
            const std::string prefix = operation.exceptionPrefix;
            EXPECT_EQ(outcome.lastError.substr(0, prefix.size()), prefix) << outcome.lastError;
            EXPECT_GT(outcome.lastError.size(), prefix.size()) << "the transport's text is missing";
        }
    }
}

TEST_F(RequestProcedureTest, BodyThatIsNotJsonLeavesAsTheJsonLibrarysException) {
    for (const auto& operation : allOperations()) {
        // The surrogates: a high one followed by an escape that is no low one.
        for (const char* body : {"", "{", "not json", "{\"a\":1}}", "{\"a\":\"\\ud800\\u0041\"}",
                                 "[\"\\ud83d\\uda00\"]"}) {
            SCOPED_TRACE(std::string(operation.name) + " body '" + body + "'");
            ScriptedServer local;
            local.enqueue(Reply::json(body));
            EXPECT_THROW(operation.run(local.baseUrl(), kToken), web::json::json_exception);
        }
    }
}

TEST_F(RequestProcedureTest, DocumentOfTheWrongShapeFailsTheCheck) {
    for (const auto& operation : allOperations()) {
        if (!operation.checksKeys) continue;
        for (const char* body : {"5", "\"text\"", "null", "true", "{}"}) {
            SCOPED_TRACE(std::string(operation.name) + " body " + body);
            ScriptedServer local;
            local.enqueue(Reply::json(body));
            const Outcome outcome = operation.run(local.baseUrl(), kToken);
            EXPECT_FALSE(outcome.result);
            EXPECT_EQ(outcome.lastError, "Incoming JSON parsing failed");
            EXPECT_TRUE(outcome.outputsAtEntry);
        }
    }
}

TEST_F(RequestProcedureTest, TokenThatWouldAddAHeaderLineIsRefusedBeforeSending) {
    const struct {
        const char* name;
        std::string token;
        const char* problem;
    } cases[] = {
        {"CR LF", "abc\r\nX-Injected: 1", "it contains a line break"},
        {"bare LF", "abc\nX-Injected: 1", "it contains a line break"},
        {"bare CR", "abc\rX", "it contains a line break"},
    };
    for (const auto& operation : operationsWithToken()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(operation.name) + ": " + c.name);
            ScriptedServer local;
            local.enqueue(Reply::json(operation.validAnswer));
            const Outcome outcome = operation.run(local.baseUrl(), c.token);
            EXPECT_FALSE(outcome.result);
            std::string expected = operation.statusPrefix;
            expected.resize(expected.size() - std::string("Status code: ").size());
            EXPECT_EQ(outcome.lastError, expected + "Invalid token: " + c.problem);
            EXPECT_TRUE(outcome.outputsAtEntry);
            EXPECT_EQ(local.requestCount(), 0u) << "nothing may be sent";
        }
    }
}

TEST_F(RequestProcedureTest, TokenWithANulByteIsRefused) {
    // Only the std::string token can carry a NUL byte past the C API.
    WalletRestApiClient client(server.baseUrl().c_str());
    double balance = 5, earning = 5;
    EXPECT_FALSE(client.GetWalletStatus(std::string("abc\0def", 7), balance, earning));
    EXPECT_STREQ(client.LastError(),
                 "Cannot get the wallet status. Invalid token: it contains a NUL byte");
    EXPECT_EQ(balance, 0.0);
    EXPECT_EQ(earning, 0.0);
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(RequestProcedureTest, NullTokenIsRefusedBeforeSending) {
    VpnRestApiClient vpn(server.baseUrl().c_str());
    std::vector<std::pair<std::string, int>> regions{{"old", 1}};
    EXPECT_FALSE(vpn.GetServerRegions(nullptr, regions));
    EXPECT_STREQ(vpn.LastError(), "Cannot get regions list. Invalid token: it is a null pointer");
    EXPECT_TRUE(regions.empty());

    WalletRestApiClient wallet(server.baseUrl().c_str());
    std::vector<WalletRestApiClient::TransactionsHistory> history(1);
    EXPECT_FALSE(wallet.GetTransactionsHistory(nullptr, history));
    EXPECT_TRUE(history.empty());
    EXPECT_FALSE(wallet.SetNewPassword(nullptr, "x"));
    EXPECT_FALSE(wallet.SetNewPassword("t", nullptr));
    EXPECT_STREQ(wallet.LastError(),
                 "Cannot change password for the wallet. Invalid new password: it is a null "
                 "pointer");
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(RequestProcedureTest, TextsInTheBodyCannotLeaveTheirField) {
    server.enqueue(Reply::json(R"({"token":"t","id":"i"})"));
    WalletRestApiClient client(server.baseUrl().c_str());
    char token[8], id[8];
    ASSERT_TRUE(client.LoginToWallet("a\"b\\c\r\n", "\",\"x\":\"", token, 7, id, 7));
    EXPECT_EQ(server.onlyRequest().body, R"({"login":"a\"b\\c\r\n","password":"\",\"x\":\""})");
}

TEST_F(RequestProcedureTest, OnlyTheLastFailureShowsAndSuccessClearsIt) {
    VpnRestApiClient client(server.baseUrl().c_str());
    std::vector<std::pair<std::string, int>> regions;
    server.enqueue(Reply::status(500));
    server.enqueue(Reply::status(404));
    server.enqueue(Reply::json(allOperations()[1].validAnswer));
    EXPECT_FALSE(client.GetServerRegions(kToken, regions));
    EXPECT_FALSE(client.GetServerRegions(kToken, regions));
    EXPECT_STREQ(client.LastError(), "Cannot get regions list. Status code: 404");
    EXPECT_TRUE(client.GetServerRegions(kToken, regions));
    EXPECT_STREQ(client.LastError(), "");
}

}  // namespace
}  // namespace testing
}  // namespace vantrel
