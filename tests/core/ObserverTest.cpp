// The observer of exchanges: one report per exchange, on the calling thread,
// each field what the scripted server saw; and the User-Agent on the wire.
#include <VantrelRestApiClient/Version.h>
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackPorts.h"
#include "Operations.h"
#include "ScriptedServer.h"

namespace vantrel {
namespace testing {
namespace {

// Checks what the exchange observer is told, against what a scripted server recorded. observe
// installs one callback on both clients of a Handles, which appends to a Seen; the parameterized
// tests make calls, then read the collected reports by index, in call order. They run for the
// operations in allOperations, while the plain tests cover a large body, transport failures, a
// throwing or removed observer and the User-Agent setting. A Seen must outlive the calls made
// through the handles, because the callback holds a reference to it.
struct Seen {
    std::vector<Exchange> exchanges;
    std::vector<std::thread::id> threads;
};

void observe(Handles& handles, Seen& seen) {
    // The exchange is copied here and read after the call has returned, so its operation, method
    // and path texts have to stay readable beyond the callback.
    const Observer observer = [&seen](const Exchange& exchange) {
        seen.exchanges.push_back(exchange);
        seen.threads.push_back(std::this_thread::get_id());
    };
    handles.vpn.SetObserver(observer);
    handles.wallet.SetObserver(observer);
}

// A second call to /createWallet is expected to open a new connection, while the other operations
// go out on the first one's. The std::string makes this a comparison of text, not of pointers.
bool reusesConnections(const Operation& operation) {
    return operation.path != std::string("/createWallet");
}

// Phases are compared as offsets from a common start, so a later one may equal an earlier one but
// not precede it. The handshake is checked against the first byte alone, which lets it stay at
// zero when there was no TLS.
void expectOrderedTimes(const Exchange& exchange) {
    EXPECT_GT(exchange.total.count(), 0);
    EXPECT_LE(exchange.nameLookup, exchange.connect);
    EXPECT_LE(exchange.firstByte, exchange.total);
    EXPECT_LE(exchange.tlsHandshake, exchange.firstByte);
}

class Observed : public ::testing::TestWithParam<Operation> {};

TEST_P(Observed, EachExchangeIsReportedAsTheServerSawIt) {
    const Operation& operation = GetParam();
    ScriptedServer server;
    const Reply answer = Reply::json(operation.validAnswer);
    const Reply refusal = Reply::status(404, R"({"error":"gone"})");
    server.enqueue(answer);
    server.enqueue(refusal);
    // One Handles serves both calls; with a new one per call the second could not go out on the
    // connection of the first.
    Handles handles(server.baseUrl());
    Seen seen;
    observe(handles, seen);

    EXPECT_TRUE(operation.call(handles, kToken).result);
    EXPECT_FALSE(operation.call(handles, kToken).result);
    ASSERT_EQ(seen.exchanges.size(), 2u);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const Exchange& exchange = seen.exchanges[i];
        EXPECT_STREQ(exchange.operation, operation.name);
        EXPECT_STREQ(exchange.method, operation.method);
        EXPECT_STREQ(exchange.path, operation.path);
        EXPECT_EQ(seen.threads[i], std::this_thread::get_id());
        // The request line, the headers and the body, as they arrived.
        std::size_t sent = requests[i].requestLine.size() + 2 + 2 + requests[i].body.size();
        // A header line costs name, ": ", value and CRLF: Host with the value a takes 4 + 2 + 1 +
        // 2 = 9 bytes. The two separate 2s above are the CRLF after the request line and the one
        // of the blank line before the body.
        for (const auto& header : requests[i].headers) {
            sent += header.first.size() + 2 + header.second.size() + 2;
        }
        EXPECT_EQ(exchange.bytesSent, static_cast<long long>(sent));
        EXPECT_EQ(exchange.bytesReceived,
                  static_cast<long long>((i == 0 ? answer : refusal).bytes.size()));
        EXPECT_FALSE(exchange.resent);
        // A second call goes out on the first one's connection.
        const bool reused = i == 1 && reusesConnections(operation);
        EXPECT_EQ(exchange.reusedConnection, reused);
        // Connections count from 1: the first call gives 1, a reusing second call 1 again, and a
        // second /createWallet call 1 + 1 = 2.
        EXPECT_EQ(requests[i].connection, reused ? 1u : i + 1);
        expectOrderedTimes(exchange);
    }
    EXPECT_EQ(seen.exchanges[0].status, 200);
    EXPECT_EQ(seen.exchanges[0].failure, Failure::None);
    EXPECT_EQ(seen.exchanges[1].status, 404);
    EXPECT_EQ(seen.exchanges[1].failure, Failure::Status);
}

// The answer's Content-Type and body as they came, for a checker of the contract; none
// when no answer came.
TEST_P(Observed, TheAnswersTypeAndBodyAreShown) {
    const Operation& operation = GetParam();
    ScriptedServer server;
    server.enqueue(Reply::json(operation.validAnswer));
    server.enqueue(Reply::status(503, "<html>busy</html>", "text/html; charset=utf-8"));
    Handles handles(server.baseUrl());
    const ReservedPort nobody;
    Handles unanswered(nobody.url());
    struct Answer {
        bool typed;
        std::string type;
        bool bodied;
        std::string body;
    };
    std::vector<Answer> answers;
    const Observer observer = [&answers](const Exchange& exchange) {
        answers.push_back({exchange.contentType != nullptr,
                           exchange.contentType ? exchange.contentType : "",
                           exchange.body != nullptr,
                           exchange.body ? std::string(exchange.body, exchange.bodySize) : ""});
    };
    for (Handles* each : {&handles, &unanswered}) {
        each->vpn.SetObserver(observer);
        each->wallet.SetObserver(observer);
    }
    operation.call(handles, kToken);
    operation.call(handles, kToken);
    operation.call(unanswered, kToken);
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].type, "application/json");
    EXPECT_EQ(answers[0].body, operation.validAnswer);
    EXPECT_EQ(answers[1].type, "text/html; charset=utf-8");
    EXPECT_EQ(answers[1].body, "<html>busy</html>");
    EXPECT_FALSE(answers[2].typed);
    EXPECT_FALSE(answers[2].bodied);
}

// A body past 64 KiB goes out apart from the head; it is counted once too.
TEST(ObserverCounts, ALargeBodyIsCountedOnce) {
    ScriptedServer server;
    server.enqueue(Reply::json(R"({"ok":true})"));
    WalletRestApiClient wallet(server.baseUrl().c_str());
    long long sent = 0;
    wallet.SetObserver([&sent](const Exchange& exchange) { sent = exchange.bytesSent; });
    const std::string password(100000, 'p');
    EXPECT_TRUE(wallet.SetNewPassword(kToken, password.c_str())) << wallet.LastError();
    const RecordedRequest request = server.onlyRequest();
    // The 4 is two CRLFs, one after the request line and one for the blank line. The 100000-byte
    // password takes the body past 65536 bytes, and counting that body twice would overshoot by
    // more than 100000.
    std::size_t expected = request.requestLine.size() + 4 + request.body.size();
    for (const auto& header : request.headers) {
        expected += header.first.size() + 2 + header.second.size() + 2;
    }
    EXPECT_EQ(sent, static_cast<long long>(expected));
}

// A request that meets a reused connection that the service dropped is sent
// again by libcurl: one report, marked as resent, on a new connection.
TEST_P(Observed, AResendIsReportedOnce) {
    const Operation& operation = GetParam();
    if (!reusesConnections(operation)) GTEST_SKIP() << "never on a reused connection";
    ScriptedServer server;
    server.enqueue(Reply::json(operation.validAnswer));
    server.enqueue(Reply::closeReusedWithoutAnswer(Reply::json(operation.validAnswer)));
    server.enqueue(Reply::json(operation.validAnswer));  // for the request sent again
    Handles handles(server.baseUrl());
    Seen seen;
    observe(handles, seen);
    ASSERT_TRUE(operation.call(handles, kToken).result);
    const Outcome second = operation.call(handles, kToken);
    ASSERT_TRUE(second.result) << second.lastError;
    // Proves that the drop took place, so the checks below speak of a resent request and not of a
    // plain second call.
    ASSERT_EQ(server.reusedConnectionsDropped(), 1u);
    ASSERT_EQ(seen.exchanges.size(), 2u);
    EXPECT_TRUE(seen.exchanges[1].resent);
    // The flag describes the connection that carried the answer, not the dropped one tried first.
    EXPECT_FALSE(seen.exchanges[1].reusedConnection);
    EXPECT_EQ(seen.exchanges[1].status, 200);
}

// GoogleTest builds test names from these, so an operation's name must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(AllOperations, Observed, ::testing::ValuesIn(allOperations()),
                         [](const ::testing::TestParamInfo<Operation>& info) {
                             return std::string(info.param.name);
                         });

// The exchange's own failures reach the observer with their kind.
TEST(ObserverFailures, TransportKindsAreReported) {
    Seen seen;
    {
        Handles handles(refusingLoopbackUrl());
        observe(handles, seen);
        double balance = 0, earning = 0;
        EXPECT_FALSE(handles.wallet.GetWalletStatus(kToken, balance, earning));
    }
    {
        ScriptedServer server;
        Reply silent;
        silent.neverAnswer = true;
        server.enqueue(silent);
        Handles handles(server.baseUrl());
        handles.wallet.SetTimeout(std::chrono::milliseconds(200));
        observe(handles, seen);
        double balance = 0, earning = 0;
        EXPECT_FALSE(handles.wallet.GetWalletStatus(kToken, balance, earning));
    }
    ASSERT_EQ(seen.exchanges.size(), 2u);
    EXPECT_EQ(seen.exchanges[0].failure, Failure::Connect);
    EXPECT_FALSE(seen.exchanges[0].reusedConnection) << "a refused connect reused nothing";
    EXPECT_EQ(seen.exchanges[0].status, 0);
    EXPECT_EQ(seen.exchanges[1].failure, Failure::Timeout);
    EXPECT_EQ(seen.exchanges[1].status, 0);
    EXPECT_GE(seen.exchanges[1].total, std::chrono::milliseconds(200));
}

// An observer that makes a call of its own, on a copy of the handle (a
// success, on the same thread), leaves the outer call's result, kind, status
// and text as they were without it.
TEST(ObserverRules, ACallInsideTheObserverChangesNotTheOuterOutcome) {
    const std::string connectText =
        "Exception by getting the wallet status. Message: Failed to connect";
    const struct {
        const char* name;
        std::function<void(ScriptedServer&)> script;  // the outer call's answer
        bool refused;                                 // nothing listens
        Failure kind;
        int status;
        std::string text;  // the outer call's text starts with this
    } cases[] = {
        {"connect failure", nullptr, true, Failure::Connect, 0, connectText},
        {"status", [](ScriptedServer& s) { s.enqueue(Reply::status(503, R"({"error":"busy"})")); },
         false, Failure::Status, 503,
         "Cannot get the wallet status. Status code: 503; the service says: busy"},
        {"malformed answer", [](ScriptedServer& s) { s.enqueue(Reply::json("{\"address\":")); },
         false, Failure::MalformedAnswer, 200, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer inner;
        inner.answerAlways("/wallet",
                           Reply::json(R"({"address":"a","balance":1,"earningBalance":2})"));
        ScriptedServer outer;
        const std::string url = outer.baseUrl();
        if (c.refused) outer.stop();
        if (c.script) c.script(outer);
        WalletRestApiClient wallet(url.c_str());
        WalletRestApiClient elsewhere(inner.baseUrl().c_str());
        int observed = 0;
        wallet.SetObserver([&](const Exchange&) {
            ++observed;
            // The inner call is a copy of `elsewhere`, whose own observer is none.
            WalletRestApiClient copy(elsewhere);
            double b = 0, e = 0;
            EXPECT_TRUE(copy.GetWalletStatus(kToken, b, e)) << copy.LastError();
            // And a call on a copy of the outer handle itself, which fails
            // otherwise; its observer call is not followed further.
            if (observed == 1) {
                WalletRestApiClient self(wallet);
                EXPECT_FALSE(self.GetWalletStatus("line\nbreak", b, e));
            }
        });
        double balance = 0, earning = 0;
        bool result = true;
        try {
            result = wallet.GetWalletStatus(kToken, balance, earning);
        } catch (const std::exception&) {
            result = false;  // the malformed answer's JSON exception
        }
        EXPECT_FALSE(result);
        EXPECT_EQ(observed, 1);
        EXPECT_EQ(wallet.LastFailure(), c.kind) << wallet.LastError();
        EXPECT_EQ(wallet.LastStatusCode(), c.status);
        const std::string text = wallet.LastError();
        if (c.text.empty()) {
            EXPECT_EQ(text, "");
        } else {
            EXPECT_EQ(text.compare(0, c.text.size(), c.text), 0) << text;
        }
    }
}

// A refusal before sending is no exchange; an observer that throws does not
// change the call; copies share the observer, and an empty one removes it.
TEST(ObserverRules, RefusalsThrowingObserversCopiesAndRemoval) {
    ScriptedServer server;
    server.answerAlways("/wallet",
                        Reply::json(R"({"address":"a","balance":1,"earningBalance":2})"));
    WalletRestApiClient wallet(server.baseUrl().c_str());
    int calls = 0;
    wallet.SetObserver([&calls](const Exchange&) {
        // Counted before the throw, so the count shows that the observer ran although it did not
        // return normally.
        ++calls;
        throw std::runtime_error("the observer's own failure");
    });
    double balance = 0, earning = 0;
    EXPECT_FALSE(wallet.GetWalletStatus("line\nbreak", balance, earning));
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(wallet.GetWalletStatus(kToken, balance, earning)) << wallet.LastError();
    EXPECT_EQ(earning, 2.0);
    EXPECT_STREQ(wallet.LastError(), "");
    WalletRestApiClient copy(wallet);
    EXPECT_TRUE(copy.GetWalletStatus(kToken, balance, earning));
    EXPECT_EQ(calls, 2);
    // Removing through the copy must silence the original too: the call below leaves the count at
    // 2, one from wallet and one from copy.
    copy.SetObserver(nullptr);
    EXPECT_TRUE(wallet.GetWalletStatus(kToken, balance, earning));
    EXPECT_EQ(calls, 2);
}

TEST(UserAgent, TheDefaultNamesBothVersionsAndCanBeChanged) {
    ScriptedServer server;
    server.answerAlways("/wallet",
                        Reply::json(R"({"address":"a","balance":1,"earningBalance":2})"));
    WalletRestApiClient wallet(server.baseUrl().c_str());
    double balance = 0, earning = 0;
    // Sends a real request at each use and returns the User-Agent values of the newest one, so an
    // empty vector means that the header was absent.
    const auto lastAgent = [&] {
        EXPECT_TRUE(wallet.GetWalletStatus(kToken, balance, earning)) << wallet.LastError();
        return server.requests().back().headerValues("User-Agent");
    };
    const std::string prefix =
        std::string("VantrelRestApiClient/") + VANTREL_REST_API_CLIENT_VERSION_STRING + " libcurl/";
    auto agents = lastAgent();
    ASSERT_EQ(agents.size(), 1u);
    EXPECT_EQ(agents[0].rfind(prefix, 0), 0u) << agents[0];
    EXPECT_GT(agents[0].size(), prefix.size());

    EXPECT_TRUE(wallet.SetUserAgent("inventory-service/4.2"));
    EXPECT_EQ(lastAgent(), std::vector<std::string>{"inventory-service/4.2"});
    EXPECT_TRUE(wallet.SetUserAgent(""));
    EXPECT_TRUE(lastAgent().empty());
    EXPECT_FALSE(wallet.SetUserAgent("a\r\nX-Injected: 1"));
    EXPECT_EQ(wallet.LastFailure(), Failure::InvalidArgument);
    EXPECT_STREQ(wallet.LastError(), "Invalid User-Agent: it contains a line break");
    EXPECT_TRUE(lastAgent().empty()) << "a refused setting changed the handle";
    EXPECT_TRUE(wallet.SetUserAgent(nullptr));
    EXPECT_EQ(lastAgent().at(0).rfind(prefix, 0), 0u);
}

}  // namespace
}  // namespace testing
}  // namespace vantrel
