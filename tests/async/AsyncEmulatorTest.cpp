// The asynchronous forms against the emulator: each operation in both forms
// succeeds on a wallet it holds, and meets the emulator's injected faults
// with the kinds the synchronous forms report.
#include <gtest/gtest.h>

#include <string>

#include "../faults/FaultSupport.h"
#include "AsyncSupport.h"

namespace vantrel {
namespace testing {
namespace {

// What each operation is given: the login takes the wallet's id.
std::string entryFor(const AsyncOperation& operation) {
    // The name is compared as a std::string, since comparing two char pointers would compare
    // addresses.
    return std::string(operation.name) == "LoginToWallet" ? "alice" : kToken;
}

// One emulator and one pair of handles serve the whole run, so an operation meets whatever the
// earlier ones changed.
TEST(AsyncAgainstEmulator, EveryOperationInBothForms) {
    FixtureFile fixture;
    EmulatorProcess emulator({"--state", fixture.path()});
    VpnRestApiClient vpn(emulator.baseUrl().c_str());
    WalletRestApiClient wallet(emulator.baseUrl().c_str());
    // Both forms of an operation before the next: the password changes last.
    for (const AsyncOperation& operation : asyncOperations()) {
        for (const Form form : {Form::Future, Form::Callback}) {
            SCOPED_TRACE(std::string(operation.name) + ", " + nameOf(form));
            // Both handles go in because the list mixes VPN and wallet operations.
            const Ended ended = operation.run(vpn, wallet, form, entryFor(operation));
            EXPECT_TRUE(ended.ok) << ended.error;
            EXPECT_EQ(ended.status, 200);
            EXPECT_FALSE(ended.value.empty());
        }
    }
}

// Each fault is tried on each operation, in the future form only.
TEST(AsyncAgainstEmulator, InjectedFaults) {
    FixtureFile fixture;
    const struct {
        const char* name;
        json fault;
        Failure kind;
        // The status expected is 200 where the head arrived before the fault showed, as with a
        // body cut after 5 bytes, and 0 where no head came in at all.
        int status;
    } cases[] = {
        {"status 503", {{"kind", "status"}, {"status", 503}}, Failure::Status, 503},
        {"drop before the answer",
         {{"kind", "drop-before-answer"}, {"apply", false}},
         Failure::Transport,
         0},
        {"body cut short", {{"kind", "truncate-body"}, {"bytes", 5}}, Failure::Transport, 200},
        {"body that is not JSON", {{"kind", "malformed-body"}}, Failure::MalformedAnswer, 200},
        {"a delay past the deadline", {{"kind", "delay"}, {"ms", 2000}}, Failure::Timeout, 0},
    };
    for (const auto& c : cases) {
        for (const AsyncOperation& operation : asyncOperations()) {
            SCOPED_TRACE(std::string(c.name) + ", " + operation.name);
            // A new emulator for each pair of fault and operation, so that no rule or changed
            // wallet carries over to the next.
            EmulatorProcess emulator({"--state", fixture.path()});
            // The rule matches on method and path together. The three paths named are read with
            // GET, the others are posted to; a new operation that uses GET has to be added here,
            // or its fault would not be met.
            addFaultRules(
                emulator.baseUrl(),
                json::array({{{"method", std::string(operation.path) == "/wallet" ||
                                                 std::string(operation.path) == "/transaction" ||
                                                 std::string(operation.path) == "/activeClients"
                                             ? "GET"
                                             : "POST"},
                              {"path", operation.path},
                              {"fault", c.fault}}}));
            VpnRestApiClient vpn(emulator.baseUrl().c_str());
            WalletRestApiClient wallet(emulator.baseUrl().c_str());
            // 500 ms lies well below the 2000 ms of the delay fault, so that case ends in Timeout,
            // while the other faults have time to show as themselves.
            vpn.SetTimeout(std::chrono::milliseconds(500));
            wallet.SetTimeout(std::chrono::milliseconds(500));
            const Ended ended = operation.run(vpn, wallet, Form::Future, entryFor(operation));
            EXPECT_EQ(ended.failure, c.kind) << ended.error;
            EXPECT_EQ(ended.status, c.status) << ended.error;
        }
    }
}

}  // namespace
}  // namespace testing
}  // namespace vantrel
