// What every operation of both classes shares: the request on the wire, the
// status test, transport failures, and the refusal of arguments that would
// change the request beyond their own field.
#include <cpprest/json.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iterator>

#include "Operations.h"
#include "ScriptedServer.h"

namespace vantrel {
namespace testing {
namespace {

// Runs the operation table against scripted servers and checks the rules that the operations
// share: the exact request, the fixed error texts and the refusals made before sending. Loops give
// each call a server of its own, so counts and onlyRequest concern a single call; the fixture's
// server is for tests that hold a client directly. Failures come back as false with a text in
// LastError, except for a body that is not JSON, which leaves as an exception. Refusal loops still
// queue a valid answer, so that a request sent by mistake would succeed and be noticed.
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
            // The whole vector is compared, so a header sent twice fails as well as a wrong value.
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
            // The joined target has one slash between the parts: /api/ and /api both give
            // /api/wallet for the path /wallet.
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
    const Case cases[] = {{201, "{}"},
                          {204, ""},
                          {301, ""},
                          {302, ""},
                          {401, "{\"error\":\"no\"}"},
                          {404, "not json at all"},
                          {500, "{"}};
    for (const auto& operation : allOperations()) {
        // The status decides even when the body is one the operation accepts.
        std::vector<Case> withValidBody(std::begin(cases), std::end(cases));
        withValidBody.push_back({201, operation.validAnswer});
        withValidBody.push_back({401, operation.validAnswer});
        for (const Case& c : withValidBody) {
            SCOPED_TRACE(std::string(operation.name) + " status " + std::to_string(c.status) +
                         " body " + c.body);
            ScriptedServer local;
            // Location goes with every status here and points back to the same server, so
            // following it would raise the request count past the 1 expected below.
            local.enqueue(Reply::status(c.status, c.body, "application/json",
                                        "Location: " + local.baseUrl("/elsewhere") + "\r\n"));
            const Outcome outcome = operation.run(local.baseUrl(), kToken);
            EXPECT_FALSE(outcome.result);
            // Only a JSON object's "error" or "message" text is repeated.
            const std::string said =
                c.body == std::string("{\"error\":\"no\"}") ? "; the service says: no" : "";
            // For GetServerRegions and 401 with the error body this is "Cannot get regions list.
            // Status code: 401; the service says: no"; a 401 with the valid answer ends after the
            // number.
            EXPECT_EQ(outcome.lastError, operation.statusPrefix + std::to_string(c.status) + said);
            EXPECT_TRUE(outcome.outputsAtEntry);
            EXPECT_EQ(local.requestCount(), 1u);
        }
    }
}

TEST_F(RequestProcedureTest, RedirectNeverCarriesTheTokenToAnotherHost) {
    for (const auto& operation : operationsWithToken()) {
        SCOPED_TRACE(operation.name);
        ScriptedServer local, elsewhere;
        // A usable answer waits at the target, so a client that followed the redirect would
        // succeed and show up in the count.
        elsewhere.enqueue(Reply::json(operation.validAnswer));
        local.enqueue(
            Reply::status(302, "", "", "Location: " + elsewhere.baseUrl(operation.path) + "\r\n"));
        const Outcome outcome = operation.run(local.baseUrl(), kToken);
        EXPECT_FALSE(outcome.result);
        EXPECT_EQ(outcome.lastError, std::string(operation.statusPrefix) + "302");
        EXPECT_EQ(elsewhere.requestCount(), 0u);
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
        // An array that lists the required keys holds none of them.
        web::json::value keyNames = web::json::value::array();
        for (const std::string& key : operation.requiredKeys) {
            keyNames[keyNames.size()] = web::json::value::string(key);
        }
        std::vector<std::string> bodies{"5", "\"text\"", "null", "true", "{}"};
        if (!operation.requiredKeys.empty()) bodies.push_back(keyNames.serialize());
        for (const std::string& body : bodies) {
            SCOPED_TRACE(std::string(operation.name) + " body " + body);
            ScriptedServer local;
            local.enqueue(Reply::json(body));
            const Outcome outcome = operation.run(local.baseUrl(), kToken);
            EXPECT_FALSE(outcome.result);
            const bool history = operation.path == std::string("/transaction");
            std::vector<std::string> texts;
            if (history) {
                texts = {"the answer is not an array"};
            } else if (body == "{}") {
                // The first member the answer is documented with, and that
                // the operation writes first.
                texts = {"no member \"" + operation.requiredKeys.front() + "\""};
            } else {
                texts = {"the answer is not an object"};
            }
            const std::string prefix = "Incoming JSON parsing failed: ";
            ASSERT_EQ(outcome.lastError.rfind(prefix, 0), 0u) << outcome.lastError;
            EXPECT_NE(
                std::find(texts.begin(), texts.end(), outcome.lastError.substr(prefix.size())),
                texts.end())
                << outcome.lastError;
            EXPECT_TRUE(outcome.outputsAtEntry);
        }
    }
}

// Removing any one key that an operation needs fails its presence check,
// whichever key it is; so does the key in another letter case.
TEST_F(RequestProcedureTest, EveryRequiredKeyMissingAloneFailsThePresenceCheck) {
    for (const auto& operation : allOperations()) {
        for (const std::string& key : operation.requiredKeys) {
            for (const bool otherCase : {false, true}) {
                std::string renamed = key;
                // Turns token into Token. The cast to unsigned char is needed since toupper is
                // undefined for negative values other than EOF. A key that starts with a capital
                // stays as it is.
                renamed[0] =
                    static_cast<char>(std::toupper(static_cast<unsigned char>(renamed[0])));
                SCOPED_TRACE(std::string(operation.name) + " without " + key +
                             (otherCase ? ", with " + renamed : std::string()));
                web::json::value answer = web::json::value::parse(operation.validAnswer);
                ASSERT_TRUE(answer.has_field(key));
                const web::json::value member = answer.at(key);  // copied: [] may move it
                // The renamed copy goes in before the key is erased. For a key that already starts
                // with a capital both names are the same, and the other order would put back the
                // member that has to be missing.
                if (otherCase) answer[renamed] = member;
                answer.erase(key);
                ScriptedServer local;
                local.enqueue(Reply::json(answer.serialize()));
                const Outcome outcome = operation.run(local.baseUrl(), kToken);
                EXPECT_FALSE(outcome.result);
                // The text names the member, the one missing in either case.
                EXPECT_EQ(outcome.lastError,
                          "Incoming JSON parsing failed: no member \"" + key + "\"");
                EXPECT_TRUE(outcome.outputsAtEntry);
            }
        }
    }
}

// The failure phrase of an operation: its status prefix without "Status code: ".
std::string failurePhrase(const Operation& operation) {
    // From "Cannot get regions list. Status code: " the last 13 characters go, leaving "Cannot get
    // regions list. " with its space for the text that follows. The prefix must end in those 13
    // characters; a shorter one would wrap the unsigned subtraction.
    std::string phrase = operation.statusPrefix;
    phrase.resize(phrase.size() - std::string("Status code: ").size());
    return phrase;
}

// Every buffer of every operation: a null pointer or a negative capacity is
// refused before anything is sent, and nothing is written.
TEST_F(RequestProcedureTest, BadBuffersAreRefusedBeforeAnythingIsSent) {
    // The lowest int is written as -2147483647 - 1 because 2147483648 does not fit a 32-bit int,
    // so a minus in front of it would act on a wider type.
    const struct {
        const char* name;
        bool null;
        int capacity;
        std::string problem;
    } cases[] = {
        {"null", true, 8, "it is a null pointer"},
        {"capacity -1", false, -1, "its capacity -1 is negative"},
        {"capacity -3", false, -3, "its capacity -3 is negative"},
        {"capacity INT_MIN", false, -2147483647 - 1, "its capacity -2147483648 is negative"},
    };
    for (const auto& operation : allOperations()) {
        // index links three lists: the name in operation.buffers, its pointer in buffers.data and
        // its size in buffers.capacity. One buffer is spoiled per call, so the error must name
        // that one.
        for (std::size_t index = 0; index < operation.buffers.size(); ++index) {
            for (const auto& c : cases) {
                SCOPED_TRACE(std::string(operation.name) + " " + operation.buffers[index] + " " +
                             c.name);
                ScriptedServer local;
                local.enqueue(Reply::json(operation.validAnswer));
                Handles handles(local.baseUrl());
                Buffers buffers;
                if (c.null) {
                    buffers.data[index] = nullptr;
                } else {
                    buffers.capacity[index] = c.capacity;
                }
                const Outcome outcome = operation.callWith(handles, kToken, buffers);
                EXPECT_FALSE(outcome.result);
                EXPECT_EQ(outcome.lastError, failurePhrase(operation) + "Invalid " +
                                                 operation.buffers[index] + ": " + c.problem);
                EXPECT_TRUE(outcome.outputsAtEntry);
                EXPECT_EQ(local.requestCount(), 0u) << "nothing may be sent";
            }
        }
    }
}

TEST_F(RequestProcedureTest, TokenThatWouldAddAHeaderLineIsRefusedBeforeSending) {
    // CR and LF are tried together and alone, as one of them is enough for a refusal. 8193 is the
    // bound of 8192 plus one, and 64u << 20 is 67108864 bytes.
    const struct {
        const char* name;
        std::string token;
        const char* problem;
    } cases[] = {
        {"CR LF", "abc\r\nX-Injected: 1", "it contains a line break"},
        {"bare LF", "abc\nX-Injected: 1", "it contains a line break"},
        {"bare CR", "abc\rX", "it contains a line break"},
        {"one byte past the bound", std::string(8193, 't'), "it is longer than 8192 bytes"},
        {"64 MiB", std::string(64u << 20, 't'), "it is longer than 8192 bytes"},
    };
    for (const auto& operation : operationsWithToken()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(operation.name) + ": " + c.name);
            ScriptedServer local;
            local.enqueue(Reply::json(operation.validAnswer));
            const Outcome outcome = operation.run(local.baseUrl(), c.token);
            EXPECT_FALSE(outcome.result);
            EXPECT_EQ(outcome.lastError, failurePhrase(operation) + "Invalid token: " + c.problem);
            EXPECT_TRUE(outcome.outputsAtEntry);
            EXPECT_EQ(local.requestCount(), 0u) << "nothing may be sent";
        }
    }
}

TEST_F(RequestProcedureTest, ATokenOfExactlyTheBoundIsSent) {
    // Together with the refused 8193 bytes this pins the bound as inclusive: 8192 bytes pass and
    // arrive unshortened.
    const std::string token(8192, 't');
    for (const auto& operation : operationsWithToken()) {
        SCOPED_TRACE(operation.name);
        ScriptedServer local;
        local.enqueue(Reply::json(operation.validAnswer));
        const Outcome outcome = operation.run(local.baseUrl(), token);
        EXPECT_TRUE(outcome.result) << outcome.lastError;
        EXPECT_EQ(local.onlyRequest().header("Authorization"), token);
    }
}

TEST_F(RequestProcedureTest, TokenWithANulByteIsRefused) {
    // Only the std::string token can carry a NUL byte past the C API.
    WalletRestApiClient client(server.baseUrl().c_str());
    // Nonzero start values, so the zeros below prove that a refused call writes its outputs.
    double balance = 5, earning = 5;
    // The length 7 counts abc, the NUL and def; without it the string would end after abc.
    EXPECT_FALSE(client.GetWalletStatus(std::string("abc\0def", 7), balance, earning));
    EXPECT_STREQ(client.LastError(),
                 "Cannot get the wallet status. Invalid token: it contains a NUL byte");
    EXPECT_EQ(balance, 0.0);
    EXPECT_EQ(earning, 0.0);
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(RequestProcedureTest, NullTokenIsRefusedBeforeSending) {
    VpnRestApiClient vpn(server.baseUrl().c_str());
    // Filled beforehand, so an empty vector after the call shows that the refusal cleared it.
    std::vector<std::pair<std::string, int>> regions{{"old", 1}};
    EXPECT_FALSE(vpn.GetServerRegions(nullptr, regions));
    EXPECT_STREQ(vpn.LastError(), "Cannot get regions list. Invalid token: it is a null pointer");
    EXPECT_TRUE(regions.empty());

    WalletRestApiClient wallet(server.baseUrl().c_str());
    std::vector<WalletRestApiClient::TransactionsHistory> history(1);
    EXPECT_FALSE(wallet.GetTransactionsHistory(nullptr, history));
    EXPECT_TRUE(history.empty());
    EXPECT_FALSE(wallet.SetNewPassword(nullptr, "x"));
    // The token is not null here, so the refusal read below comes from the password.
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
    // Pasted in without escapes, the password would close its own string and add a member x.
    // Escaped, its quotes stay inside the one value. The capacities of 7 leave one byte of each
    // 8-byte array for a terminating NUL.
    ASSERT_TRUE(client.LoginToWallet("a\"b\\c\r\n", "\",\"x\":\"", token, 7, id, 7));
    EXPECT_EQ(server.onlyRequest().body, R"({"login":"a\"b\\c\r\n","password":"\",\"x\":\""})");
}

TEST_F(RequestProcedureTest, OnlyTheLastFailureShowsAndSuccessClearsIt) {
    VpnRestApiClient client(server.baseUrl().c_str());
    std::vector<std::pair<std::string, int>> regions;
    server.enqueue(Reply::status(500));
    server.enqueue(Reply::status(404));
    // Relies on position 1 of the table holding an answer that GetServerRegions accepts, so
    // reordering the table can break this test.
    server.enqueue(Reply::json(allOperations()[1].validAnswer));
    EXPECT_FALSE(client.GetServerRegions(kToken, regions));
    // This 404 replaces the 500 before it; LastError keeps no list.
    EXPECT_FALSE(client.GetServerRegions(kToken, regions));
    EXPECT_STREQ(client.LastError(), "Cannot get regions list. Status code: 404");
    EXPECT_TRUE(client.GetServerRegions(kToken, regions));
    EXPECT_STREQ(client.LastError(), "");
}

}  // namespace
}  // namespace testing
}  // namespace vantrel
