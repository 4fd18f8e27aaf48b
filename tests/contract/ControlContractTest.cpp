// The emulator's control endpoints through Prism against their own document.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "BeastHttpClient.h"
#include "ContractService.h"
#include "E2eSupport.h"

#ifndef VANTREL_CONTROL_DOCUMENT
#error "VANTREL_CONTROL_DOCUMENT must name api/emulator-control.yaml"
#endif

namespace vantrel::testing {
namespace {

// Borrows only the emulator of the shared service. The calls go through a second Prism started on
// the control document, because the shared one validates against the services' document.
TEST(ControlContract, EveryControlEndpointAnswersAsDocumented) {
    ContractService& shared = sharedContractService(e2eEmulatorArgs());
    shared.freshBaseUrl();
    // Talks to the emulator directly, so these wallet requests do not reach the Prism whose log
    // must stay empty.
    WalletRestApiClient wallet(shared.emulator().baseUrl().c_str());
    createAndLogIn(wallet);  // a wallet, a token and a transaction in the state and journal

    PrismProxy prism(VANTREL_CONTROL_DOCUMENT, shared.emulator().baseUrl());
    BeastHttpClient http(prism.baseUrl());
    const HttpHeaders json = {{"Content-Type", "application/json"}};
    // One rule has a times member and the other has none, and their fault kinds differ, so the
    // document must allow both shapes.
    const std::string rule =
        R"([{"method":"GET","path":"/wallet","times":1,"fault":{"kind":"status","status":503}},)"
        R"({"method":"GET","path":"/transaction","fault":{"kind":"trickle","bytes":5,"ms":0}}])";
    struct Call {
        const char* method;
        const char* path;
        std::string body;
    };
    // The order matters: state and journal are read while they still have content, the rules are
    // listed between being posted and deleted, and the reset, which empties the emulator, comes
    // last.
    const Call calls[] = {
        {"GET", "/_emulator/health", ""},      {"GET", "/_emulator/state", ""},
        {"GET", "/_emulator/requests", ""},    {"POST", "/_emulator/faults", rule},
        {"GET", "/_emulator/faults", ""},      {"DELETE", "/_emulator/faults", ""},
        {"DELETE", "/_emulator/requests", ""}, {"GET", "/_emulator/openapi.yaml", ""},
        {"POST", "/_emulator/reset", ""},
    };
    for (const Call& call : calls) {
        SCOPED_TRACE(std::string(call.method) + " " + call.path);
        // Content-Type is sent only along with a body.
        const HttpResponse answer = http.request(
            call.method, call.path, call.body.empty() ? HttpHeaders{} : json, call.body);
        EXPECT_EQ(answer.status, 200) << answer.body;
        EXPECT_TRUE(answer.header("sl-violations").empty()) << answer.header("sl-violations");
    }
    // A rule the emulator refuses (a control path never takes a fault): its 400 and error
    // object are documented too.
    const HttpResponse refused = http.request(
        "POST", "/_emulator/faults", json,
        R"([{"method":"GET","path":"/_emulator/health","fault":{"kind":"status","status":503}}])");
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_TRUE(refused.header("sl-violations").empty()) << refused.header("sl-violations");

    // The log is settled and the proxy stopped before violations() is read, so that late reports
    // are included.
    prism.settleLog("/_emulator/health", {});
    prism.stop();
    std::string reported;
    for (const std::string& line : prism.violations()) {
        reported += line + '\n';
    }
    EXPECT_TRUE(reported.empty()) << "Prism reported:\n" << reported;
}

}  // namespace
}  // namespace vantrel::testing
