// Through Prism: the fault answers the library meets pass the services' document, and
// answers or requests that break it are reported.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "BeastHttpClient.h"
#include "ContractService.h"
#include "E2eSupport.h"
#include "FaultSupport.h"
#include "Operations.h"

namespace vantrel {
namespace testing {
namespace {

using json = nlohmann::json;

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        text += line + '\n';
    }
    return text;
}

HttpHeaders vpnTokenHeader() { return {{"Authorization", e2eVpnToken()}}; }

// After the last test: stops the shared Prism, which completes its log, and fails the
// run if it reported anything. A violation also shows at once as Prism's own answer
// (--errors), which the test that met it sees as a wrong status.
class SharedPrismLogIsClean : public ::testing::Environment {
public:
    void TearDown() override {
        auto& service = contractServiceSlot();
        if (!service) {
            return;
        }
        service->prism().settleLog("/activeClients", vpnTokenHeader());
        service->prism().stop();
        const std::vector<std::string> violations = service->prism().violations();
        EXPECT_TRUE(violations.empty()) << "Prism reported:\n" << joined(violations);
        service.reset();
    }
};

[[maybe_unused]] ::testing::Environment* const kCleanLog =
    ::testing::AddGlobalTestEnvironment(new SharedPrismLogIsClean);

const Operation& operationNamed(const std::string& name) {
    for (const Operation& operation : allOperations()) {
        if (operation.name == name) {
            return operation;
        }
    }
    throw std::logic_error("no operation " + name);
}

// Every status a service may refuse with, injected before the emulator routes the
// request, so the library's fixed arguments (token, login, region) need no state.
class StatusFaultsThroughPrism : public ::testing::TestWithParam<std::tuple<Operation, int>> {};

TEST_P(StatusFaultsThroughPrism, ReachTheLibraryAsTheirStatus) {
    const auto& [operation, status] = GetParam();
    ContractService& service = sharedContractService(e2eEmulatorArgs());
    const std::string url = service.freshBaseUrl();
    addFaultRules(service.emulator().baseUrl(),
                  json::array({{{"method", operation.method},
                                {"path", operation.path},
                                {"times", 1},
                                {"fault", {{"kind", "status"}, {"status", status}}}}}));

    const Outcome outcome = operation.run(url, kToken);
    EXPECT_FALSE(outcome.result);
    EXPECT_EQ(outcome.failure, Failure::Status);
    EXPECT_EQ(outcome.status, status) << "a status other than the injected one is Prism's";
    // The emulator's default fault body is the error object, which the text repeats.
    EXPECT_EQ(outcome.lastError, operation.statusPrefix + std::to_string(status) +
                                     "; the service says: injected fault");
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, StatusFaultsThroughPrism,
                         ::testing::Combine(::testing::ValuesIn(allOperations()),
                                            ::testing::Values(401, 404, 409, 500, 503, 507)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::to_string(std::get<1>(info.param));
                         });

// A trickled answer is the same answer: Prism sees it whole.
TEST(AnswersInPieces, PassTheContract) {
    ContractService& service = sharedContractService(e2eEmulatorArgs());
    const std::string url = service.freshBaseUrl();
    addFaultRules(service.emulator().baseUrl(),
                  json::array({{{"method", "POST"},
                                {"path", "/get_shadowsocks"},
                                {"times", 1},
                                {"fault", {{"kind", "trickle"}, {"bytes", 7}, {"ms", 0}}}}}));
    VpnRestApiClient vpn(url.c_str());
    char server[64], password[64];
    int port = 0;
    EXPECT_TRUE(
        vpn.GetServerParameters(e2eVpnToken().c_str(), "SINGAPORE", server, 63, port, password, 63))
        << vpn.LastError();
    EXPECT_EQ(port, 8389);
}

// Breaks of the contract on purpose, each of which Prism must report: its answer is its
// own (500 for a broken answer, 422 for a broken request) and its log names the path.
struct ContractBreak {
    const char* name;
    json rules;  // fault rules that break the emulator's answer
    const char* method;
    const char* path;
    HttpHeaders headers;
    std::string body;
    int prismStatus;
    const char* namedMember;  // what Prism's report names
    const char* libraryCall;  // the operation that meets the same break, or nullptr
};

std::vector<ContractBreak> contractBreaks() {
    const HttpHeaders vpnToken = {{"Authorization", e2eVpnToken()},
                                  {"Content-Type", "application/json"}};
    return {
        {"answer with a member renamed",
         json::array({{{"method", "POST"},
                       {"path", "/createWallet"},
                       {"times", 2},
                       {"fault",
                        {{"kind", "status"},
                         {"status", 200},
                         {"body", {{"walletID", "0123"}, {"autogeneratedPassword", "p"}}}}}}}),
         "POST",
         "/createWallet",
         {},
         "",
         500,
         "walletId",
         "CreateWallet"},
        {"answer with a member of another type",
         json::array({{{"method", "POST"},
                       {"path", "/get_shadowsocks"},
                       {"times", 1},
                       {"fault", {{"kind", "malformed-body"}, {"member", "port"}}}}}),
         "POST", "/get_shadowsocks", vpnToken, R"({"region":"LONDON"})", 500, "port", nullptr},
        {"history element without its time",
         json::array({{{"method", "GET"},
                       {"path", "/transaction"},
                       {"times", 1},
                       {"fault",
                        {{"kind", "status"},
                         {"status", 200},
                         {"body", json::array({{{"_id", "t1"},
                                                {"walletFrom", "a"},
                                                {"walletTo", "b"},
                                                {"amount", 1},
                                                {"isExternal", false},
                                                {"createdAt", "2026-12-22T17:42:21.123Z"},
                                                {"updatedAt", "2026-12-22T17:42:21.123Z"}}})}}}}}),
         "GET",
         "/transaction",
         {{"Authorization", "token"}},
         "",
         500,
         "time",
         nullptr},
        {"request with a member renamed",
         json::array(),
         "POST",
         "/login",
         {{"Content-Type", "application/json"}},
         R"({"user":"alice","password":"secret"})",
         422,
         "login",
         nullptr},
    };
}

TEST(ContractBreaks, AreReportedByPrism) {
    ContractService& shared = sharedContractService(e2eEmulatorArgs());
    shared.freshBaseUrl();
    // A Prism of its own, so that the shared one's log stays clean.
    PrismProxy prism(VANTREL_SERVICES_DOCUMENT, shared.emulator().baseUrl());
    BeastHttpClient http(prism.baseUrl());
    const std::vector<ContractBreak> breaks = contractBreaks();
    for (const ContractBreak& broken : breaks) {
        SCOPED_TRACE(broken.name);
        if (!broken.rules.empty()) {
            addFaultRules(shared.emulator().baseUrl(), broken.rules);
        }
        const HttpResponse answer =
            http.request(broken.method, broken.path, broken.headers, broken.body);
        EXPECT_EQ(answer.status, broken.prismStatus) << answer.body;
        // The answer's violations travel in sl-violations, the request's in the body.
        const std::string report =
            broken.prismStatus == 500 ? answer.header("sl-violations") : answer.body;
        EXPECT_NE(report.find(broken.namedMember), std::string::npos) << report;
        if (broken.libraryCall != nullptr) {
            const Outcome outcome = operationNamed(broken.libraryCall).run(prism.baseUrl(), kToken);
            EXPECT_FALSE(outcome.result);
            EXPECT_EQ(outcome.status, broken.prismStatus);
        }
    }
    prism.settleLog("/activeClients", vpnTokenHeader());
    prism.stop();
    const std::string log = joined(prism.violations());
    for (const ContractBreak& broken : breaks) {
        EXPECT_NE(log.find(broken.path), std::string::npos)
            << broken.name << ": not in Prism's log:\n"
            << prism.log();
    }
}

}  // namespace
}  // namespace testing
}  // namespace vantrel
