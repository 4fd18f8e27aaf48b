// vantrel check against the emulator (with faults) and against nginx: one report line per
// operation, the failure kind of each, the kept-alive connection, and writes only when
// asked for.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "BeastHttpClient.h"
#include "CliTestSupport.h"
#ifdef VANTREL_CHECK_WITH_NGINX
#include "NginxPeer.h"
#endif

namespace vantrel::testing {
namespace {

using json = nlohmann::json;

// The order counts: the readable report is compared with these names line by line. Each must equal
// the `operation` text of its probe exactly.
const std::vector<std::string> kReadOnlyProbes = {"vpn credentials USA-EAST", "vpn regions",
                                                  "wallet status", "wallet history"};

// Indexes the probes by their `operation`, so that a test does not depend on their order in the
// report. A name reported twice keeps its last entry.
std::map<std::string, json> probesByName(const json& report) {
    std::map<std::string, json> byName;
    for (const json& probe : report.at("probes")) {
        byName[probe.at("operation").get<std::string>()] = probe;
    }
    return byName;
}

// Gives the emulator's request log as "METHOD path" texts, for example "GET /wallet". Repeated
// requests stay separate entries, so a test can count them.
std::vector<std::string> servicePaths(const std::string& url) {
    std::vector<std::string> seen;
    for (const json& entry : json::parse(BeastHttpClient(url).get("/_emulator/requests").body)) {
        seen.push_back(entry.at("method").get<std::string>() + " " +
                       entry.at("path").get<std::string>());
    }
    return seen;
}

// The emulator is shared by the whole suite, and faults and logged requests would carry over from
// one test to the next. Each test therefore starts with both cleared and with the token of a
// wallet of its own.
class CheckCommand : public CliTest {
protected:
    void SetUp() override {
        BeastHttpClient control(url());
        // Faults go first, since one left by an earlier test could hit the wallet creation or the
        // login below.
        ASSERT_EQ(control.request("DELETE", "/_emulator/faults").status, 200);
        token = login(createWallet());
        // The log is cleared last: creating the wallet and logging in are requests too, and would
        // add to those that a test counts.
        ASSERT_EQ(control.request("DELETE", "/_emulator/requests").status, 200);
    }
    std::string token;
};

TEST_F(CheckCommand, ReadOnlyProbesWorkTwiceOnAKeptConnectionAndWriteNothing) {
    const CliRun run = vantrel({"check", "--json", "--token", token});
    ASSERT_EQ(run.exitStatus, 0) << describe({"check"}, run);
    const json report = onlyJsonObject(run.out);
    EXPECT_EQ(report.at("ok"), true);
    EXPECT_TRUE(report.at("wrote").is_null());
    const auto probes = probesByName(report);
    // Equal sizes, together with the lookup of each name below, mean that the report holds these
    // four operations and no other.
    ASSERT_EQ(probes.size(), kReadOnlyProbes.size()) << run.out;
    for (const std::string& name : kReadOnlyProbes) {
        SCOPED_TRACE(name);
        const json& probe = probes.at(name);
        EXPECT_EQ(probe.at("result"), "ok");
        EXPECT_EQ(probe.at("kind"), "none");
        EXPECT_EQ(probe.at("status"), 200);
        EXPECT_EQ(probe.at("ms").size(), 2u);
        EXPECT_EQ(probe.at("reused"), true) << "the emulator keeps connections alive";
    }
    // Each operation twice, and nothing that changes a wallet.
    const std::vector<std::string> seen = servicePaths(url());
    // Four operations with two attempts each make 4 * 2 = 8 requests.
    EXPECT_EQ(seen.size(), 8u);
    for (const std::string& request : seen) {
        // `rfind` with position 0 can match only at the start, so this is a prefix test. The
        // credentials are the one read-only operation sent as a POST, hence the exception.
        EXPECT_TRUE(request.rfind("GET ", 0) == 0 || request == "POST /get_shadowsocks") << request;
    }
}

TEST_F(CheckCommand, ReadableReportHasOneLinePerOperation) {
    const CliRun run = vantrel({"check", "--token", token});
    ASSERT_EQ(run.exitStatus, 0) << describe({"check"}, run);
    std::istringstream lines(run.out);
    std::string header;
    std::getline(lines, header);
    EXPECT_TRUE(contains(header, "RESULT") && contains(header, "REUSED")) << header;
    for (const std::string& name : kReadOnlyProbes) {
        std::string line;
        // Lines are taken in the order of kReadOnlyProbes; a missing one ends the test, as the
        // checks after it would look at an empty line.
        ASSERT_TRUE(std::getline(lines, line)) << run.out;
        EXPECT_EQ(line.rfind(name, 0), 0u) << line;
        // The spaces are part of the search: they make " ok " match a column of its own and not
        // letters inside a longer word.
        EXPECT_TRUE(contains(line, " ok ") && contains(line, " 200 ") && contains(line, " yes "))
            << line;
    }
    std::string rest;
    // Nothing may follow the four lines, so an operation too many fails here.
    EXPECT_FALSE(std::getline(lines, rest)) << rest;
}

// A fault on one attempt of one operation fails that probe alone, with the library's kind.
TEST_F(CheckCommand, FaultsShowAsTheKindTheLibraryReports) {
    // `name` labels the trace and `rule` is the fault given to the emulator; the rest is what the
    // probe named in `probe` must report.
    struct Case {
        const char* name;
        json rule;
        const char* probe;
        const char* kind;
        int status;
    };
    // The status is the one received, whatever the failure: an answer of 200 still fails when its
    // body is wrong, as with the object sent in place of the history's array. The dropped
    // connection has 0, since no answer came.
    const std::vector<Case> cases = {
        {"status",
         {{"method", "GET"}, {"path", "/wallet"}, {"fault", {{"kind", "status"}, {"status", 503}}}},
         "wallet status",
         "status",
         503},
        {"member of another type",
         {{"method", "POST"},
          {"path", "/get_shadowsocks"},
          {"fault", {{"kind", "malformed-body"}, {"member", "port"}}}},
         "vpn credentials USA-EAST",
         "malformed-answer",
         200},
        {"not a list",
         {{"method", "GET"},
          {"path", "/transaction"},
          {"fault", {{"kind", "status"}, {"status", 200}, {"body", json::object()}}}},
         "wallet history",
         "missing-member",
         200},
        {"connection dropped",
         {{"method", "GET"},
          {"path", "/activeClients"},
          {"fault", {{"kind", "drop-before-answer"}, {"apply", false}}}},
         "vpn regions",
         "transport",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json rule = c.rule;
        rule["times"] = 1;  // the first attempt only: the second one's success must not hide it
        BeastHttpClient control(url());
        // The endpoint takes an array, even for one rule. The run below uses the rule up, so the
        // next case starts without a fault although nothing is deleted in between.
        ASSERT_EQ(control.post("/_emulator/faults", json::array({rule}).dump()).status, 200);
        const CliRun run = vantrel({"check", "--json", "--token", token});
        // One failed probe is enough for exit status 1, but it does not stop the run: the other
        // three must still report ok.
        EXPECT_EQ(run.exitStatus, 1) << run.out << run.err;
        for (const auto& [name, probe] : probesByName(onlyJsonObject(run.out))) {
            if (name != c.probe) {
                EXPECT_EQ(probe.at("result"), "ok") << name;
                continue;
            }
            EXPECT_EQ(probe.at("result"), "failed");
            EXPECT_EQ(probe.at("kind"), c.kind);
            EXPECT_EQ(probe.at("status"), c.status);
            EXPECT_FALSE(probe.at("detail").get<std::string>().empty());
        }
    }
}

TEST_F(CheckCommand, WriteCreatesAWalletLogsInAndChangesItsPasswordAndSaysSo) {
    // No token is passed. The read-only probes have to work with the one that the run gets by
    // logging in to the wallet it creates.
    const CliRun run = vantrel({"check", "--json", "--write"});
    ASSERT_EQ(run.exitStatus, 0) << describe({"check", "--write"}, run);
    const json report = onlyJsonObject(run.out);
    const std::string created = report.at("wrote").at("walletId").get<std::string>();
    EXPECT_FALSE(created.empty());
    const auto probes = probesByName(report);
    for (const char* write : {"wallet create", "wallet login", "wallet set-password"}) {
        ASSERT_EQ(probes.count(write), 1u) << write;
        EXPECT_EQ(probes.at(write).at("result"), "ok") << write;
        EXPECT_TRUE(probes.at(write).at("reused").is_null()) << "run once: nothing to compare";
    }
    for (const std::string& name : kReadOnlyProbes) {
        EXPECT_EQ(probes.at(name).at("result"), "ok") << name << ": with the new wallet's token";
    }
    // The log is read before the second run with `--write` below, which creates another wallet and
    // would raise the first count to 2.
    const std::vector<std::string> seen = servicePaths(url());
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "POST /createWallet"), 1);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "POST /setUserPassword"), 1);

    // A given token does not keep `--write` from creating a wallet, and the readable report has to
    // say so as well.
    const CliRun readable = vantrel({"check", "--write", "--token", token});
    EXPECT_EQ(readable.exitStatus, 0) << readable.err;
    EXPECT_TRUE(contains(readable.out, "Wrote to the service: created wallet ")) << readable.out;
}

// A refused command line gives exit status 2 and no report. A service that cannot be reached is a
// finding of the check instead: exit status 1, with a report in which the probes name the kind.
TEST_F(CheckCommand, UsageErrorsAndAnAbsentService) {
    const std::vector<std::vector<std::string>> usage = {
        {"check"},                                               // no token, no --write
        {"check", "--token", "a", "--token-file", "/dev/null"},  // two tokens
        {"check", "--token", "a", "--bogus"},
    };
    for (const auto& args : usage) {
        const CliRun run = vantrel(args);
        EXPECT_EQ(run.exitStatus, 2) << describe(args, run);
        EXPECT_TRUE(run.out.empty()) << run.out;
    }
    // runVantrel is called directly because `vantrel` would append the emulator's address as a
    // second `--url`.
    const CliRun absent =
        runVantrel({"check", "--json", "--url", "http://127.0.0.1:1", "--token", "t"});
    EXPECT_EQ(absent.exitStatus, 1) << absent.err;
    for (const auto& [name, probe] : probesByName(onlyJsonObject(absent.out))) {
        EXPECT_EQ(probe.at("kind"), "connect") << name;
        EXPECT_EQ(probe.at("status"), 0) << name;
    }
}

#ifdef VANTREL_CHECK_WITH_NGINX
// nginx in front: its own keep-alive, and an answer short of a member the library needs.
TEST(CheckCommandBehindNginx, ReportsTheKeptConnectionAndTheMissingMember) {
    // The `/wallet` answer has no `earningBalance`, one of the keys that getWalletStatus requires,
    // so that operation alone must fail. The empty array is a valid history without records.
    NginxPeer nginx({{"/get_shadowsocks", R"({"server":"s.example","port":8388,"password":"p"})"},
                     {"/activeClients",
                      R"({"USA-EAST":1,"SINGAPORE":2,"FRANKFURT":3,"LONDON":4,"USA-WEST":5})"},
                     {"/wallet", R"({"address":"vtl1","balance":1})"},
                     {"/transaction", "[]"}},
                    std::chrono::seconds(30));
    const CliRun run = runVantrel({"check", "--json", "--url", nginx.httpUrl(), "--token", "t"});
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    for (const auto& [name, probe] : probesByName(onlyJsonObject(run.out))) {
        SCOPED_TRACE(name);
        // This holds for the failing operation too: the answer was complete as HTTP, so the
        // connection stays usable.
        EXPECT_EQ(probe.at("reused"), true);
        EXPECT_EQ(probe.at("status"), 200);
        EXPECT_EQ(probe.at("kind"), name == "wallet status" ? "missing-member" : "none");
    }
    // Again 4 * 2 = 8 requests: the operation that fails on its first attempt is still tried a
    // second time.
    EXPECT_EQ(nginx.accessLog().size(), 8u);
}
#endif

}  // namespace
}  // namespace vantrel::testing
