// Each fault the emulator can inject, met by an operation of the library: the
// documented result, the start of LastError, what the outputs hold afterwards, and
// the fault named in the emulator's journal. How every operation meets a status or a
// transport failure is the request procedure's, tested once for all of them
// (RequestProcedureTest, TransportFaultsTest); here each fault meets one operation,
// and each operation meets at least one fault. Only a member of the wrong type
// differs by operation, so that fault meets all of them. Each case runs on a fresh
// handle against a fresh emulator, so no connection is reused.
#include <cpprest/json.h>
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "FaultSupport.h"

namespace vantrel {
namespace testing {
namespace {

enum class Result {
    Succeeds,       // true, LastError empty
    StatusText,     // false, LastError the status prefix and the injected status
    TransportText,  // false, LastError the exception prefix and the transport's text
    JsonException,  // web::json::json_exception leaves the operation
};

struct FaultCase {
    const char* name;
    const char* operation;  // the name of the operation that meets it
    json fault;
    Result result;
    int status = 0;         // for StatusText
    const char* said = "";  // for StatusText: what follows the status
};

const std::vector<FaultCase>& faultCases() {
    static const std::vector<FaultCase> cases = {
        {"status 503",
         "GetWalletStatus",
         {{"kind", "status"}, {"status", 503}},
         Result::StatusText,
         503,
         "; the service says: injected fault"},
        {"status 404 with a body",
         "GetServerRegions",
         {{"kind", "status"}, {"status", 404}, {"body", {{"error", "gone"}}}},
         Result::StatusText,
         404,
         "; the service says: gone"},
        // The body is one the operation would accept with a 200.
        {"status 500 with a valid-looking body",
         "SetNewPassword",
         {{"kind", "status"}, {"status", 500}, {"body", {{"ok", true}}}},
         Result::StatusText,
         500},
        {"drop before answer, not applied",
         "LoginToWallet",
         {{"kind", "drop-before-answer"}, {"apply", false}},
         Result::TransportText},
        {"drop before answer, applied",
         "GetServerParameters",
         {{"kind", "drop-before-answer"}, {"apply", true}},
         Result::TransportText},
        {"body cut after 5 bytes",
         "GetTransactionsHistory",
         {{"kind", "truncate-body"}, {"bytes", 5}},
         Result::TransportText},
        {"body cut before its first byte",
         "CreateWallet",
         {{"kind", "truncate-body"}, {"bytes", 0}},
         Result::TransportText},
        {"body that is not JSON",
         "GetServerParameters",
         {{"kind", "malformed-body"}},
         Result::JsonException},
        {"delay of 300 ms", "CreateWallet", {{"kind", "delay"}, {"ms", 300}}, Result::Succeeds},
        {"answer trickled 7 bytes at a time",
         "GetTransactionsHistory",
         {{"kind", "trickle"}, {"bytes", 7}, {"ms", 2}},
         Result::Succeeds},
        // For each operation, a member of its answer that it reads as one JSON type (the
        // text members are read only from JSON strings).
        {"walletId of the wrong type",
         "CreateWallet",
         {{"kind", "malformed-body"}, {"member", "walletId"}},
         Result::JsonException},
        {"port of the wrong type",
         "GetServerParameters",
         {{"kind", "malformed-body"}, {"member", "port"}},
         Result::JsonException},
        {"LONDON of the wrong type",
         "GetServerRegions",
         {{"kind", "malformed-body"}, {"member", "LONDON"}},
         Result::JsonException},
        {"token of the wrong type",
         "LoginToWallet",
         {{"kind", "malformed-body"}, {"member", "token"}},
         Result::JsonException},
        {"balance of the wrong type",
         "GetWalletStatus",
         {{"kind", "malformed-body"}, {"member", "balance"}},
         Result::JsonException},
        {"ok of the wrong type",
         "SetNewPassword",
         {{"kind", "malformed-body"}, {"member", "ok"}},
         Result::JsonException},
        {"amount of the wrong type",
         "GetTransactionsHistory",
         {{"kind", "malformed-body"}, {"member", "amount"}},
         Result::JsonException},
    };
    return cases;
}

const Operation& operationNamed(const std::string& name) {
    for (const Operation& operation : allOperations()) {
        if (operation.name == name) return operation;
    }
    throw std::invalid_argument("no operation " + name);
}

TEST(FaultTableTest, EachFaultMeetsAnOperationAsDocumented) {
    const FixtureFile fixture;
    for (const FaultCase& c : faultCases()) {
        const Operation& operation = operationNamed(c.operation);
        const json& fault = c.fault;
        const std::string name = std::string(operation.name) + " x " + c.name;
        SCOPED_TRACE(name);
        testing::EmulatorProcess emulator({"--state", fixture.path()});
        addFaultRules(
            emulator.baseUrl(),
            json::array(
                {{{"method", operation.method}, {"path", operation.path}, {"fault", fault}}}));
        if (c.result == Result::JsonException) {
            EXPECT_THROW(operation.run(emulator.baseUrl(), kToken), web::json::json_exception)
                << name;
        } else {
            const Outcome outcome = operation.run(emulator.baseUrl(), kToken);
            switch (c.result) {
                case Result::Succeeds:
                    EXPECT_TRUE(outcome.result) << name << ": " << outcome.lastError;
                    EXPECT_EQ(outcome.lastError, "") << name;
                    break;
                case Result::StatusText:
                    EXPECT_FALSE(outcome.result) << name;
                    EXPECT_EQ(outcome.lastError,
                              operation.statusPrefix + std::to_string(c.status) + c.said)
                        << name;
                    EXPECT_TRUE(outcome.outputsAtEntry) << name << ": outputs changed";
                    break;
                case Result::TransportText:
                    EXPECT_FALSE(outcome.result) << name;
                    // The emulator closed the connection: a transport failure
                    // at once, not the stall rule's Timeout of a connection
                    // left open.
                    EXPECT_EQ(outcome.failure, Failure::Transport)
                        << name << ": " << outcome.lastError;
                    EXPECT_EQ(outcome.lastError.rfind(operation.exceptionPrefix, 0), 0u)
                        << name << ": " << outcome.lastError;
                    EXPECT_GT(outcome.lastError.size(),
                              std::string(operation.exceptionPrefix).size())
                        << name << ": the transport's own text follows the prefix";
                    EXPECT_TRUE(outcome.outputsAtEntry) << name << ": outputs changed";
                    break;
                case Result::JsonException:
                    break;
            }
        }
        const json journal = json::parse(
            testing::BeastHttpClient(emulator.baseUrl()).get("/_emulator/requests").body);
        ASSERT_FALSE(journal.empty()) << name;
        EXPECT_EQ(journal.back()["fault"], fault["kind"]) << name;
    }
}

// The one POST that must never be repeated: the wallet is created, the answer is lost,
// and the call fails; a second attempt would make a second wallet.
TEST(FaultTableTest, CreateWalletWhoseAnswerIsLostCreatesExactlyOneWalletAndFails) {
    testing::EmulatorProcess emulator;
    // No count: a repeated request would meet the same fault and make another wallet.
    addFaultRules(emulator.baseUrl(),
                  json::array({{{"method", "POST"},
                                {"path", "/createWallet"},
                                {"fault", {{"kind", "drop-before-answer"}, {"apply", true}}}}}));
    WalletRestApiClient client(emulator.baseUrl().c_str());
    char id[64] = "untouched";
    char password[64] = "untouched";
    EXPECT_FALSE(client.CreateWallet(id, sizeof id, password, sizeof password));
    EXPECT_EQ(std::string(client.LastError()).rfind("Exception by creating wallet. Message: ", 0),
              0u)
        << client.LastError();
    EXPECT_STREQ(id, "untouched");
    EXPECT_STREQ(password, "untouched");
    EXPECT_EQ(emulatorState(emulator.baseUrl())["wallets"].size(), 1u) << "one wallet, never two";
    const json journal =
        json::parse(testing::BeastHttpClient(emulator.baseUrl()).get("/_emulator/requests").body);
    EXPECT_EQ(journal.size(), 1u) << "sent once: " << journal.dump();
}

// An application test's way to meet one failure and then the service back to normal.
TEST(FaultTableTest, CountedRuleFailsOnceThenTheServiceAnswers) {
    const FixtureFile fixture;
    testing::EmulatorProcess emulator({"--state", fixture.path()});
    addFaultRules(emulator.baseUrl(),
                  json::array({{{"method", "GET"},
                                {"path", "/wallet"},
                                {"times", 1},
                                {"fault", {{"kind", "status"}, {"status", 503}}}}}));
    WalletRestApiClient client(emulator.baseUrl().c_str());
    double balance = -1, earning = -1;
    EXPECT_FALSE(client.GetWalletStatus(kToken, balance, earning));
    EXPECT_STREQ(
        client.LastError(),
        "Cannot get the wallet status. Status code: 503; the service says: injected fault");
    EXPECT_TRUE(client.GetWalletStatus(kToken, balance, earning)) << client.LastError();
    EXPECT_EQ(balance, 90.0);
}

}  // namespace
}  // namespace testing
}  // namespace vantrel
