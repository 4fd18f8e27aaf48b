// What a caller gets when the network or the server misbehaves, for
// operations of both classes: a documented result, outputs at their entry
// values on failure, no crash and no hang.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "Operations.h"
#include "ScriptedServer.h"

namespace vantrel {
namespace testing {
namespace {

enum class Expect { Success, TransportFailure };

struct Fault {
    const char* name;
    Expect expect;
    // The HTTP library's own text after the exception prefix, the same as a
    // raw cpprestsdk exchange reading its body with read_to_end gives.
    const char* message;
    // Scripts the server for an operation whose valid answer is given; returns
    // the base URL to call.
    std::function<std::string(ScriptedServer&, const std::string& validAnswer)> prepare;
};

std::string chunked(const std::string& body, std::size_t piece) {
    std::string bytes =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
        "Transfer-Encoding: chunked\r\n\r\n";
    for (std::size_t at = 0; at < body.size(); at += piece) {
        const std::string part = body.substr(at, piece);
        char size[16];
        std::snprintf(size, sizeof size, "%zx\r\n", part.size());
        bytes += size + part + "\r\n";
    }
    return bytes + "0\r\n\r\n";
}

const Fault kFaults[] = {
    {"connection refused", Expect::TransportFailure, "Failed to connect to any resolved endpoint",
     [](ScriptedServer& server, const std::string&) {
         const std::string url = server.baseUrl();
         server.stop();
         return url;
     }},
    {"closed before answering", Expect::TransportFailure, "Failed to read HTTP status line",
     [](ScriptedServer& server, const std::string&) {
         server.enqueue(Reply::closeWithoutAnswer());
         return server.baseUrl();
     }},
    {"closed in the middle of the body", Expect::TransportFailure, "Failed to read response body",
     [](ScriptedServer& server, const std::string& answer) {
         server.enqueue(Reply::raw("HTTP/1.1 200 OK\r\nContent-Length: " +
                                   std::to_string(answer.size() + 50) + "\r\n\r\n" + answer));
         return server.baseUrl();
     }},
    {"malformed status line", Expect::TransportFailure, "Invalid HTTP status line",
     [](ScriptedServer& server, const std::string& answer) {
         server.enqueue(Reply::raw("HTTP/1.1 two hundred OK\r\nContent-Length: " +
                                   std::to_string(answer.size()) + "\r\n\r\n" + answer));
         return server.baseUrl();
     }},
    {"closed in the middle of a short body", Expect::TransportFailure,
     "Failed to read response body",
     [](ScriptedServer& server, const std::string&) {
         server.enqueue(Reply::raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"a\":"));
         return server.baseUrl();
     }},
    {"status line without a number", Expect::TransportFailure, "Invalid HTTP status line",
     [](ScriptedServer& server, const std::string&) {
         server.enqueue(Reply::raw("HTTP/1.1 abc\r\nContent-Length: 2\r\n\r\n{}"));
         return server.baseUrl();
     }},
    {"not HTTP at all", Expect::TransportFailure, "Failed to read HTTP status line",
     [](ScriptedServer& server, const std::string&) {
         server.enqueue(Reply::raw("SSH-2.0-OpenSSH_9.2\r\n"));
         return server.baseUrl();
     }},
    // A header line without a colon is skipped by the HTTP library; the
    // answer itself is intact, so the call succeeds.
    {"malformed header line", Expect::Success, "",
     [](ScriptedServer& server, const std::string& answer) {
         server.enqueue(Reply::raw("HTTP/1.1 200 OK\r\nthis is no header\r\nContent-Length: " +
                                   std::to_string(answer.size()) + "\r\n\r\n" + answer));
         return server.baseUrl();
     }},
    {"chunked body", Expect::Success, "",
     [](ScriptedServer& server, const std::string& answer) {
         server.enqueue(Reply::raw(chunked(answer, 3), false));
         return server.baseUrl();
     }},
    {"answer after two seconds", Expect::Success, "",
     [](ScriptedServer& server, const std::string& answer) {
         Reply reply = Reply::json(answer);
         reply.delay = std::chrono::milliseconds(2000);
         server.enqueue(reply);
         return server.baseUrl();
     }},
    {"answer trickling in small pieces", Expect::Success, "",
     [](ScriptedServer& server, const std::string& answer) {
         Reply reply = Reply::json(answer);
         reply.chunkSize = 7;
         reply.chunkPause = std::chrono::milliseconds(5);
         server.enqueue(reply);
         return server.baseUrl();
     }},
};

class TransportFaults : public ::testing::TestWithParam<Operation> {};

TEST_P(TransportFaults, EachFaultEndsAsDocumented) {
    const Operation& operation = GetParam();
    for (const Fault& fault : kFaults) {
        SCOPED_TRACE(std::string(operation.name) + ": " + fault.name);
        ScriptedServer server;
        const std::string url = fault.prepare(server, operation.validAnswer);
        const Outcome outcome = operation.run(url, kToken);
        if (fault.expect == Expect::Success) {
            EXPECT_TRUE(outcome.result) << outcome.lastError;
            EXPECT_EQ(outcome.lastError, "");
        } else {
            EXPECT_FALSE(outcome.result);
            const std::string prefix = operation.exceptionPrefix;
            EXPECT_EQ(outcome.lastError.compare(0, prefix.size(), prefix), 0) << outcome.lastError;
            EXPECT_GT(outcome.lastError.size(), prefix.size()) << "the transport's text is missing";
            EXPECT_EQ(outcome.lastError, prefix + fault.message);
            EXPECT_TRUE(outcome.outputsAtEntry);
        }
    }
}

// One CTest case per operation, so that the slow faults run in parallel.
INSTANTIATE_TEST_SUITE_P(AllOperations, TransportFaults, ::testing::ValuesIn(allOperations()),
                         [](const ::testing::TestParamInfo<Operation>& info) {
                             return std::string(info.param.name);
                         });

// Bodies up to the bound are read whole: 16 MiB for a single object, 1 GiB
// for the history.
TEST(LargeBodies, BodiesWithinTheBoundAreRead) {
    const std::string big(15u << 20, 'x');
    {
        ScriptedServer server;
        server.enqueue(Reply::json(R"({"server":")" + big + R"(","port":8388,"password":"p"})"));
        VpnRestApiClient client(server.baseUrl().c_str());
        char serverText[17], password[17];
        int port = 0;
        ASSERT_TRUE(client.GetServerParameters("t", "LONDON", serverText, 16, port, password, 16))
            << client.LastError();
        EXPECT_EQ(std::string(serverText), big.substr(0, 16));
        EXPECT_EQ(port, 8388);
    }
    {
        ScriptedServer server;
        server.enqueue(
            Reply::json(R"({"address":")" + big + R"(","balance":12.5,"earningBalance":1})"));
        WalletRestApiClient client(server.baseUrl().c_str());
        double balance = 0, earning = 0;
        ASSERT_TRUE(client.GetWalletStatus("t", balance, earning)) << client.LastError();
        EXPECT_EQ(balance, 12.5);
        EXPECT_EQ(earning, 1.0);
    }
    {
        const std::string record =
            R"({"_id":"i","walletFrom":"a","walletTo":"b","amount":1.5,"isExternal":false,)"
            R"("time":"t","createdAt":"c","updatedAt":"u","note":")" +
            std::string(1u << 20, 'n') + "\"}";
        std::string body = "[" + record;
        for (int i = 1; i < 50; ++i) body += "," + record;
        body += "]";
        ScriptedServer server;
        server.enqueue(Reply::json(body));
        WalletRestApiClient client(server.baseUrl().c_str());
        std::vector<WalletRestApiClient::TransactionsHistory> history;
        ASSERT_TRUE(client.GetTransactionsHistory("t", history)) << client.LastError();
        EXPECT_EQ(history.size(), 50u);
    }
}

// The bound counts the body's bytes: exactly 16 MiB is read, one more is not.
TEST(LargeBodies, TheBoundIsExact) {
    const std::size_t bound = 16u << 20;
    const std::string head = R"({"address":")";
    const std::string tail = R"(","balance":1,"earningBalance":2})";
    for (const std::size_t size : {bound, bound + 1}) {
        SCOPED_TRACE(size);
        ScriptedServer server;
        server.enqueue(
            Reply::json(head + std::string(size - head.size() - tail.size(), 'a') + tail));
        WalletRestApiClient client(server.baseUrl().c_str());
        double balance = 0, earning = 0;
        const bool result = client.GetWalletStatus("t", balance, earning);
        if (size == bound) {
            EXPECT_TRUE(result) << client.LastError();
            EXPECT_EQ(earning, 2.0);
        } else {
            EXPECT_FALSE(result);
            EXPECT_STREQ(client.LastError(),
                         "Exception by getting the wallet status. Message: the response body "
                         "exceeds 16777216 bytes");
            EXPECT_EQ(balance, 0.0);
        }
    }
}

// Resident memory of this process at its peak since the last reset.
std::size_t peakResidentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
    }
    return 0;
}

std::size_t residentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
    }
    return 0;
}

bool resetPeakResident() {
    return static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5");
}

class EndlessBody : public ::testing::TestWithParam<Operation> {};

// A 200 answer whose body never ends: the call stops reading at the bound,
// drops the connection and fails, instead of growing without end (the
// inactivity timer never fires while bytes arrive).
TEST_P(EndlessBody, StopsAtTheBoundAndDropsTheConnection) {
    const Operation& operation = GetParam();
    const std::size_t bound = operation.path == std::string("/transaction") ? 1u << 30 : 16u << 20;
    ScriptedServer server;
    server.enqueue(Reply::endless());
    const bool measured = resetPeakResident();
    const std::size_t before = residentBytes();
    const Outcome outcome = operation.run(server.baseUrl(), kToken);
    const std::size_t growth = peakResidentBytes() - before;

    EXPECT_FALSE(outcome.result);
    EXPECT_EQ(outcome.lastError, std::string(operation.exceptionPrefix) +
                                     "the response body exceeds " + std::to_string(bound) +
                                     " bytes");
    EXPECT_TRUE(outcome.outputsAtEntry);
    for (int i = 0; i < 500 && server.endlessAnswersDropped() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(server.endlessAnswersDropped(), 1u) << "the connection was kept reading";
    std::printf("[ measured ] %s: peak resident growth %.1f MiB for a bound of %.0f MiB\n",
                operation.name, growth / 1048576.0, bound / 1048576.0);
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' allocator keeps freed memory in quarantine: no figure.
    static_cast<void>(measured);
#else
    // The body never costs more than the bound and the HTTP library's buffers.
    if (measured) {
        EXPECT_LE(growth, bound + (32u << 20));
    }
#endif
}

INSTANTIATE_TEST_SUITE_P(AllOperations, EndlessBody, ::testing::ValuesIn(allOperations()),
                         [](const ::testing::TestParamInfo<Operation>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace testing
}  // namespace vantrel
