// vantrel check against the emulator (with faults) and against nginx: one report line per
// operation with both calls, the failure kind of each, the kept-alive connection, each
// answer judged against the services' document, the URLs probed, a proxy that does not
// answer, and writes only when asked for.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "BeastHttpClient.h"
#include "CliTestSupport.h"
#include "Contract.h"
#include "LoopbackPorts.h"
#include "ScriptedServer.h"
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

// With --retries, a read that met a 503 once succeeds on its second attempt,
// and the report says how many attempts each call took.
TEST_F(CheckCommand, RetriesShowAsAttemptsPerCall) {
    BeastHttpClient control(url());
    const json rule = {{"method", "GET"},
                       {"path", "/wallet"},
                       {"times", 1},
                       {"fault", {{"kind", "status"}, {"status", 503}}}};
    ASSERT_EQ(control.post("/_emulator/faults", json::array({rule}).dump()).status, 200);
    const CliRun run = vantrel({"check", "--json", "--retries", "2", "--token", token});
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    for (const auto& [name, probe] : probesByName(onlyJsonObject(run.out))) {
        EXPECT_EQ(probe.at("calls"), json::array({"ok", "ok"})) << name;
        EXPECT_EQ(probe.at("attempts"),
                  name == "wallet status" ? json::array({2, 1}) : json::array({1, 1}))
            << name;
    }
    const CliRun table = vantrel({"check", "--token", token});
    EXPECT_TRUE(contains(table.out, "ATTEMPTS")) << table.out;
}

TEST_F(CheckCommand, ReadOnlyProbesWorkTwiceOnAKeptConnectionAndWriteNothing) {
    const CliRun run = vantrel({"check", "--json", "--token", token});
    ASSERT_EQ(run.exitStatus, 0) << describe({"check"}, run);
    const json report = onlyJsonObject(run.out);
    EXPECT_EQ(report.at("ok"), true);
    EXPECT_TRUE(report.at("wrote").is_null());
    const auto probes = probesByName(report);
    ASSERT_EQ(probes.size(), kReadOnlyProbes.size()) << run.out;
    for (const std::string& name : kReadOnlyProbes) {
        SCOPED_TRACE(name);
        const json& probe = probes.at(name);
        EXPECT_EQ(probe.at("result"), "ok");
        EXPECT_EQ(probe.at("kind"), "none");
        EXPECT_EQ(probe.at("status"), 200);
        EXPECT_EQ(probe.at("ms").size(), 2u);
        EXPECT_EQ(probe.at("reused"), true) << "the emulator keeps connections alive";
        EXPECT_EQ(probe.at("calls"), json::array({"ok", "ok"}));
        EXPECT_EQ(probe.at("contract"), json::array());
        EXPECT_EQ(probe.at("url"), url());
    }
    EXPECT_EQ(report.at("walletUrl"), url());
    EXPECT_EQ(report.at("vpnUrl"), url());
    // Each operation twice, and nothing that changes a wallet.
    const std::vector<std::string> seen = servicePaths(url());
    EXPECT_EQ(seen.size(), 8u);
    for (const std::string& request : seen) {
        EXPECT_TRUE(request.rfind("GET ", 0) == 0 || request == "POST /get_shadowsocks") << request;
    }
}

TEST_F(CheckCommand, ReadableReportHasOneLinePerOperation) {
    const CliRun run = vantrel({"check", "--token", token});
    ASSERT_EQ(run.exitStatus, 0) << describe({"check"}, run);
    EXPECT_EQ(readableField(run.out, "Wallet service"), url());
    EXPECT_EQ(readableField(run.out, "VPN service"), url());
    std::istringstream lines(run.out);
    std::string header;
    for (int skipped = 0; skipped < 3; ++skipped) std::getline(lines, header);  // the URLs
    EXPECT_TRUE(contains(header, "RESULT") && contains(header, "CALLS") &&
                contains(header, "REUSED"))
        << header;
    for (const std::string& name : kReadOnlyProbes) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line)) << run.out;
        EXPECT_EQ(line.rfind(name, 0), 0u) << line;
        EXPECT_TRUE(contains(line, " ok ") && contains(line, " ok, ok ") &&
                    contains(line, " 200 ") && contains(line, " yes "))
            << line;
    }
    std::string rest;
    EXPECT_FALSE(std::getline(lines, rest)) << rest;
}

// A fault on the first attempt of one operation fails that probe alone, with the
// library's kind, a detail that names the member, and the second call's success beside it.
TEST_F(CheckCommand, FaultsShowAsTheKindTheLibraryReports) {
    struct Case {
        const char* name;
        json rule;
        const char* probe;
        const char* kind;
        int status;
        const char* detail;  // how the detail begins
    };
    const std::vector<Case> cases = {
        {"status",
         {{"method", "GET"}, {"path", "/wallet"}, {"fault", {{"kind", "status"}, {"status", 503}}}},
         "wallet status",
         "status",
         503,
         "Cannot get the wallet status. Status code: 503; the service says: injected fault"},
        {"member of another type",
         {{"method", "POST"},
          {"path", "/get_shadowsocks"},
          {"fault", {{"kind", "malformed-body"}, {"member", "port"}}}},
         "vpn credentials USA-EAST",
         "malformed-answer",
         200,
         "port: a string, where the contract has number"},
        {"a region's count of another type",
         {{"method", "GET"},
          {"path", "/activeClients"},
          {"fault", {{"kind", "malformed-body"}, {"member", "LONDON"}}}},
         "vpn regions",
         "malformed-answer",
         200,
         "LONDON: "},
        {"a history element's member of another type",
         {{"method", "GET"},
          {"path", "/transaction"},
          {"fault", {{"kind", "malformed-body"}, {"member", "amount"}}}},
         "wallet history",
         "malformed-answer",
         200,
         "[0].amount: "},
        {"not JSON",
         {{"method", "GET"}, {"path", "/wallet"}, {"fault", {{"kind", "malformed-body"}}}},
         "wallet status",
         "malformed-answer",
         200,
         "the answer: not JSON (Content-Type application/json): it begins \""},
        {"not a list",
         {{"method", "GET"},
          {"path", "/transaction"},
          {"fault", {{"kind", "status"}, {"status", 200}, {"body", json::object()}}}},
         "wallet history",
         "missing-member",
         200,
         "the answer: an object, where the contract has array"},
        {"connection dropped",
         {{"method", "GET"},
          {"path", "/activeClients"},
          {"fault", {{"kind", "drop-before-answer"}, {"apply", false}}}},
         "vpn regions",
         "transport",
         0,
         "Exception by getting regions list. Message: "},
        {"body cut short",
         {{"method", "GET"},
          {"path", "/wallet"},
          {"fault", {{"kind", "truncate-body"}, {"bytes", 5}}}},
         "wallet status",
         "transport",
         200,
         "Exception by getting the wallet status. Message: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json rule = c.rule;
        rule["times"] = 1;  // the first attempt only: the second one's success must not hide it
        BeastHttpClient control(url());
        ASSERT_EQ(control.post("/_emulator/faults", json::array({rule}).dump()).status, 200);
        const CliRun run = vantrel({"check", "--json", "--token", token});
        EXPECT_EQ(run.exitStatus, 1) << run.out << run.err;
        for (const auto& [name, probe] : probesByName(onlyJsonObject(run.out))) {
            if (name != c.probe) {
                EXPECT_EQ(probe.at("result"), "ok") << name;
                continue;
            }
            EXPECT_EQ(probe.at("result"), "failed");
            EXPECT_EQ(probe.at("calls"), json::array({"failed", "ok"})) << "intermittent";
            EXPECT_EQ(probe.at("kind"), c.kind);
            EXPECT_EQ(probe.at("status"), c.status);
            EXPECT_EQ(probe.at("detail").get<std::string>().rfind(c.detail, 0), 0u)
                << probe.at("detail");
            // Only an answer that came whole is judged against the document.
            EXPECT_EQ(probe.at("contract").empty(),
                      c.kind == std::string("transport") || c.kind == std::string("status"))
                << probe.at("contract");
        }
    }
    // The readable row shows both calls.
    BeastHttpClient control(url());
    const json rule = {{"method", "GET"},
                       {"path", "/wallet"},
                       {"times", 1},
                       {"fault", {{"kind", "status"}, {"status", 503}}}};
    ASSERT_EQ(control.post("/_emulator/faults", json::array({rule}).dump()).status, 200);
    const CliRun readable = vantrel({"check", "--token", token});
    EXPECT_EQ(readable.exitStatus, 1);
    EXPECT_TRUE(contains(readable.out, " failed  failed, ok ")) << readable.out;
}

// Answers the library takes but the document forbids: "ok, but outside the contract",
// naming the members, and an exit status of 1.
TEST_F(CheckCommand, AnswersOutsideTheContractAreNamed) {
    const std::string longText(2000, 's');
    BeastHttpClient control(url());
    const json rule = {
        {"method", "POST"},
        {"path", "/get_shadowsocks"},
        {"fault",
         {{"kind", "status"},
          {"status", 200},
          {"body", {{"server", longText}, {"port", 8388}, {"password", longText}}}}}};
    ASSERT_EQ(control.post("/_emulator/faults", json::array({rule}).dump()).status, 200);
    const CliRun run = vantrel({"check", "--json", "--token", token});
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    const json report = onlyJsonObject(run.out);
    EXPECT_EQ(report.at("ok"), false);
    for (const auto& [name, probe] : probesByName(report)) {
        SCOPED_TRACE(name);
        if (name != "vpn credentials USA-EAST") {
            EXPECT_EQ(probe.at("result"), "ok");
            continue;
        }
        EXPECT_EQ(probe.at("result"), "outside-contract");
        EXPECT_EQ(probe.at("calls"), json::array({"outside-contract", "outside-contract"}));
        EXPECT_EQ(probe.at("kind"), "none") << "the library took the answer";
        const json expected =
            json::array({{{"member", "server"}, {"detail", "2000 characters, more than 1024"}},
                         {{"member", "password"}, {"detail", "2000 characters, more than 1024"}}});
        EXPECT_EQ(probe.at("contract"), expected);
    }
    const CliRun readable = vantrel({"check", "--token", token});
    EXPECT_TRUE(contains(readable.out, "ok, but outside the contract: server, password"))
        << readable.out;
}

// With a proxy where nothing listens, every probe names the proxy, not the service; and
// so does every other command.
TEST_F(CheckCommand, AProxyThatDoesNotAnswerIsNamed) {
    const ReservedPort dead;
    const std::string proxy = "http://user:secret@127.0.0.1:" + std::to_string(dead.port());
    const std::string shown = "http://***@127.0.0.1:" + std::to_string(dead.port());
    const CliRun run =
        vantrel({"check", "--json", "--token", token}, {{}, {{"VANTREL_PROXY", proxy}}});
    EXPECT_EQ(run.exitStatus, 1) << run.err;
    for (const auto& [name, probe] : probesByName(onlyJsonObject(run.out))) {
        SCOPED_TRACE(name);
        EXPECT_EQ(probe.at("kind"), "connect");
        EXPECT_EQ(probe.at("detail").get<std::string>().rfind(
                      "the proxy " + shown + " (from $VANTREL_PROXY) does not answer: ", 0),
                  0u)
            << probe.at("detail");
    }
    EXPECT_FALSE(contains(run.out, "secret")) << run.out;

    const CliRun status = vantrel({"wallet", "status", "--token", token, "--proxy", proxy});
    EXPECT_EQ(status.exitStatus, 1);
    EXPECT_TRUE(contains(status.err, "the proxy " + shown + " (from --proxy) does not answer"))
        << status.err;
    EXPECT_FALSE(contains(status.err, "no service answered")) << status.err;
}

// VANTREL_WALLET_URL and VANTREL_VPN_URL as the other commands read them: each probe goes
// to its own service, and the report says where.
TEST_F(CheckCommand, EachServiceAtTheUrlOfItsOwnVariable) {
    EmulatorProcess vpnService({"--host", "127.0.0.1", "--vpn-token", token});
    BeastHttpClient(vpnService.baseUrl()).request("DELETE", "/_emulator/requests");
    const CliRun run = runVantrel({"check", "--json", "--token", token},
                                  {{},
                                   {{"VANTREL_WALLET_URL", url()},
                                    {"VANTREL_VPN_URL", vpnService.baseUrl()},
                                    {"VANTREL_URL", "http://127.0.0.1:9"}}});
    ASSERT_EQ(run.exitStatus, 0) << describe({"check"}, run);
    const json report = onlyJsonObject(run.out);
    EXPECT_EQ(report.at("walletUrl"), url());
    EXPECT_EQ(report.at("vpnUrl"), vpnService.baseUrl());
    for (const auto& [name, probe] : probesByName(report)) {
        EXPECT_EQ(probe.at("url"), name.rfind("vpn ", 0) == 0 ? vpnService.baseUrl() : url())
            << name;
    }
    for (const std::string& request : servicePaths(url())) {
        EXPECT_TRUE(request == "GET /wallet" || request == "GET /transaction") << request;
    }
    for (const std::string& request : servicePaths(vpnService.baseUrl())) {
        EXPECT_TRUE(request == "POST /get_shadowsocks" || request == "GET /activeClients")
            << request;
    }
    EXPECT_EQ(servicePaths(vpnService.baseUrl()).size(), 4u);

    const CliRun readable = runVantrel(
        {"check", "--token", token},
        {{}, {{"VANTREL_WALLET_URL", url()}, {"VANTREL_VPN_URL", vpnService.baseUrl()}}});
    EXPECT_EQ(readableField(readable.out, "Wallet service"), url());
    EXPECT_EQ(readableField(readable.out, "VPN service"), vpnService.baseUrl());
    // --url names both.
    const CliRun both = vantrel({"check", "--json", "--token", token},
                                {{}, {{"VANTREL_VPN_URL", vpnService.baseUrl()}}});
    EXPECT_EQ(onlyJsonObject(both.out).at("vpnUrl"), url());
    EXPECT_EQ(vpnService.stop(), 0);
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
    const CliRun absent =
        runVantrel({"check", "--json", "--url", "http://127.0.0.1:1", "--token", "t"});
    EXPECT_EQ(absent.exitStatus, 1) << absent.err;
    for (const auto& [name, probe] : probesByName(onlyJsonObject(absent.out))) {
        EXPECT_EQ(probe.at("kind"), "connect") << name;
        EXPECT_EQ(probe.at("status"), 0) << name;
    }
}

// Holds every answer until a request of each service has come in: probes that ran one
// after another would wait for each other for ever; the asynchronous ones meet.
class ServicesMeet {
public:
    Reply answer(const RecordedRequest& request, const std::string& body) {
        std::unique_lock<std::mutex> lock(mutex_);
        arrived_.insert(request.target.rfind("/wallet", 0) == 0 ||
                                request.target.rfind("/transaction", 0) == 0
                            ? "wallet"
                            : "vpn");
        met_.notify_all();
        // The bound only ends a failing run before the library's stall rule would.
        if (!met_.wait_for(lock, std::chrono::seconds(20),
                           [this] { return arrived_.size() == 2; })) {
            return Reply::status(503, R"({"error":"the other service's probe never came"})");
        }
        return Reply::json(body);
    }

private:
    std::mutex mutex_;
    std::condition_variable met_;
    std::set<std::string> arrived_;
};

TEST(CheckCommandInFlight, TheProbesOfBothServicesRunAtOnce) {
    ScriptedServer server;
    auto meeting = std::make_shared<ServicesMeet>();
    const std::vector<std::pair<std::string, std::string>> answers = {
        {"/get_shadowsocks", R"({"server":"s.example","port":8388,"password":"p"})"},
        {"/activeClients", R"({"USA-EAST":1,"SINGAPORE":2,"FRANKFURT":3,"LONDON":4,"USA-WEST":5})"},
        {"/wallet", R"({"address":"vtl1","balance":1,"earningBalance":2})"},
        {"/transaction", "[]"}};
    for (const auto& [target, body] : answers) {
        server.answerWith(target, [meeting, body = body](const RecordedRequest& request) {
            return meeting->answer(request, body);
        });
    }
    const CliRun run = runVantrel({"check", "--json", "--url", server.baseUrl(), "--token", "t"});
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    const auto probes = probesByName(onlyJsonObject(run.out));
    ASSERT_EQ(probes.size(), kReadOnlyProbes.size()) << run.out;
    for (const auto& [name, probe] : probes) {
        SCOPED_TRACE(name);
        EXPECT_EQ(probe.at("calls"), json::array({"ok", "ok"}));
        // Each probe's calls still run one after the other, the second on the first's
        // connection.
        EXPECT_EQ(probe.at("reused"), true);
    }
    EXPECT_EQ(server.requestCount(), 8u);
}

// The judge of answers against the bundled document, at the edges that matter: the int
// bounds, characters against bytes, a missing member, a refusal's text, and answers
// that are not JSON or not of the declared type.
TEST(ContractJudge, NamesTheMemberAndWhatIsWrong) {
    struct Case {
        const char* name;
        const char* method;
        const char* path;
        int status;
        std::string contentType;
        std::string body;
        std::string breaches;  // joined with "; ", empty when it conforms
    };
    std::string twoByte;
    for (int i = 0; i < 1024; ++i) twoByte += "\xc3\xa9";
    const std::string server = R"({"password":"p","port":8388,"server":"s"})";
    const std::vector<Case> cases = {
        {"conforms", "POST", "/get_shadowsocks", 200, "application/json; charset=utf-8", server,
         ""},
        {"a port of any number that fits an int", "POST", "/get_shadowsocks", 200,
         "application/json", R"({"password":"p","port":-2147483648.5,"server":"s"})", ""},
        {"a port past an int", "POST", "/get_shadowsocks", 200, "application/json",
         R"({"password":"p","port":2147483648,"server":"s"})",
         "port: 2147483648, not less than 2147483648"},
        {"1024 two-byte characters", "POST", "/get_shadowsocks", 200, "application/json",
         R"({"password":"p","port":1,"server":")" + twoByte + R"("})", ""},
        {"1025 characters", "POST", "/get_shadowsocks", 200, "application/json",
         R"({"password":"p","port":1,"server":")" + twoByte + R"(x"})",
         "server: 1025 characters, more than 1024"},
        {"a count missing and one of another type", "GET", "/activeClients", 200,
         "application/json", R"({"USA-EAST":1,"SINGAPORE":"2","FRANKFURT":3,"LONDON":4})",
         "USA-WEST: missing; SINGAPORE: a string, where the contract has number"},
        {"any address, negative balances", "GET", "/wallet", 200, "application/json",
         R"({"address":null,"balance":-1,"earningBalance":-0.5})", ""},
        {"a history element", "GET", "/transaction", 200, "application/json",
         R"([{"_id":"1","walletFrom":"a","walletTo":"b","amount":0,"isExternal":true,"time":"t","createdAt":"c"}])",
         "[0].updatedAt: missing"},
        {"a refusal with the service's text", "GET", "/wallet", 401, "application/json",
         R"({"message":"no"})", ""},
        {"a refusal whose text is not a string", "GET", "/wallet", 401, "application/json",
         R"({"error":5})", "error: an integer, where the contract has string"},
        {"HTML", "GET", "/wallet", 200, "text/html", "<html>\x1b[31m" + std::string(100, 'x'),
         "the answer: not JSON (Content-Type text/html): it begins \"<html>\\x1b[31m" +
             std::string(53, 'x') + "\"..."},
        {"JSON under another type", "GET", "/wallet", 200, "text/plain",
         R"({"address":1,"balance":1,"earningBalance":1})",
         "the Content-Type: text/plain, which the contract does not give"},
        {"no body", "GET", "/wallet", 200, "", "", "the answer: an empty body (no Content-Type)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string joined;
        for (const cli::Breach& breach :
             cli::contractBreaches(c.method, c.path, c.status, c.contentType, c.body)) {
            joined += (joined.empty() ? "" : "; ") + cli::describe(breach);
        }
        EXPECT_EQ(joined, c.breaches);
    }
}

#ifdef VANTREL_CHECK_WITH_NGINX
// nginx in front: its own keep-alive, and an answer short of a member the library needs.
TEST(CheckCommandBehindNginx, ReportsTheKeptConnectionAndTheMissingMember) {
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
        EXPECT_EQ(probe.at("reused"), true);
        EXPECT_EQ(probe.at("status"), 200);
        EXPECT_EQ(probe.at("kind"), name == "wallet status" ? "missing-member" : "none");
    }
    EXPECT_EQ(nginx.accessLog().size(), 8u);
}
#endif

}  // namespace
}  // namespace vantrel::testing
