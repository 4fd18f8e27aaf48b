// The transport table: what a caller gets for every framing and fault that a
// real server or network produces, for every operation: the result, the
// failure kind and status, the text, the outputs, what reached the server,
// and (for the framings a peer could use to make a caller hold memory) the
// caller's peak memory growth.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>

#include "AllocationCounter.h"
#include "LoopbackPorts.h"
#include "Operations.h"
#include "ScriptedServer.h"

namespace vantrel {
namespace testing {
namespace {

struct Row {
    const char* name;
    bool succeeds;
    Failure kind;          // LastFailure() afterwards
    int status;            // LastStatusCode() afterwards; -1: the operation's 200 on success
    const char* message;   // the start of the text after the exception prefix ("" for any)
    std::size_t requests;  // what reached the server
    bool measureMemory;    // a framing that could make the caller hold memory
    // Scripts the server for an operation whose valid answer is given;
    // returns the base URL to call.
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

std::string ok(const std::string& body) { return Reply::json(body).bytes; }

// An interim answer in a write of its own, then the final one.
Reply interimThen(const std::string& interim, const std::string& final) {
    Reply reply = Reply::raw(interim + final, false);
    reply.chunkSize = interim.size();
    reply.chunkPause = std::chrono::milliseconds(20);
    return reply;
}

std::function<std::string(ScriptedServer&, const std::string&)> replying(
    std::function<Reply(const std::string&)> make) {
    return [make](ScriptedServer& server, const std::string& answer) {
        server.enqueue(make(answer));
        return server.baseUrl();
    };
}

const char* const kLineTooLong = "a line of the answer's head is longer than 102400 bytes";

const char* const kChunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

const Row kRows[] = {
    // Faults of the connection.
    {"connection refused", false, Failure::Connect, 0, "Failed to connect", 0, false,
     [](ScriptedServer&, const std::string&) { return refusingLoopbackUrl(); }},
    {"host name that does not resolve", false, Failure::Resolve, 0, "Could not resolve host", 0,
     false,
     [](ScriptedServer&, const std::string&) { return std::string("http://nothing.invalid"); }},
    // A fresh connection that fails is never sent again.
    {"closed before answering", false, Failure::Transport, 0, "Empty reply from server", 1, false,
     replying([](const std::string&) { return Reply::closeWithoutAnswer(); })},
    {"not HTTP at all", false, Failure::Transport, 0, "", 1, false,
     replying([](const std::string&) { return Reply::raw("SSH-2.0-OpenSSH_9.2\r\n"); })},
    {"malformed status line", false, Failure::Transport, 0, "", 1, false,
     replying([](const std::string& answer) {
         return Reply::raw("HTTP/1.1 two hundred OK\r\nContent-Length: " +
                           std::to_string(answer.size()) + "\r\n\r\n" + answer);
     })},
    {"closed in the middle of the body", false, Failure::Transport, 200, "transfer closed", 1,
     false, replying([](const std::string& answer) {
         return Reply::raw("HTTP/1.1 200 OK\r\nContent-Length: " +
                           std::to_string(answer.size() + 50) + "\r\n\r\n" + answer);
     })},
    {"closed in the middle of a chunk", false, Failure::Transport, 200, "", 1, false,
     replying([](const std::string&) {
         return Reply::raw(std::string(kChunkedHead) + "40\r\n{\"a\":");
     })},
    // Answers that are not whole or not what was asked for: a failure at
    // once, never a success, a JSON exception or a stall.
    {"closed right after the status line", false, Failure::Transport, 200,
     "the answer ended before its header section was complete", 1, false,
     replying([](const std::string&) { return Reply::raw("HTTP/1.1 200 OK\r\n"); })},
    {"closed inside a header line", false, Failure::Transport, 200,
     "the answer ended before its header section was complete", 1, false,
     replying(
         [](const std::string&) { return Reply::raw("HTTP/1.1 200 OK\r\nContent-Type: applic"); })},
    {"two different Content-Length values", false, Failure::Transport, 200,
     "the answer has conflicting Content-Length values", 1, false,
     replying([](const std::string& answer) {
         const std::string length = std::to_string(answer.size());
         return Reply::raw("HTTP/1.1 200 OK\r\nContent-Length: " + length +
                               "\r\nContent-Length: 1" + length + "\r\n\r\n" + answer,
                           false);
     })},
    {"two different lengths listed in one line", false, Failure::Transport, 200,
     "the answer has conflicting Content-Length values", 1, false,
     replying([](const std::string& answer) {
         const std::string length = std::to_string(answer.size());
         return Reply::raw(
             "HTTP/1.1 200 OK\r\nContent-Length: " + length + ", 1" + length + "\r\n\r\n" + answer,
             false);
     })},
    {"a second length that differs behind a sign", false, Failure::Transport, 200,
     "the answer has conflicting Content-Length values", 1, false,
     replying([](const std::string& answer) {
         const std::string length = std::to_string(answer.size());
         return Reply::raw("HTTP/1.1 200 OK\r\nContent-Length: " + length +
                               "\r\nContent-Length: +1" + length + "\r\n\r\n" + answer,
                           false);
     })},
    {"an unasked 101 alone", false, Failure::Transport, 0,
     "the server switched protocols (101) unasked", 1, false, replying([](const std::string&) {
         return Reply::raw(
             "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
             "Upgrade\r\n\r\n",
             false);
     })},
    {"an unasked 101, then a 200", false, Failure::Transport, 0,
     "the server switched protocols (101) unasked", 1, false,
     replying([](const std::string& answer) {
         return Reply::raw("HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\n\r\n" + ok(answer),
                           false);
     })},
    // A status other than 200 wins over a body that then fails to arrive.
    {"404 whose body is cut", false, Failure::Status, 404, nullptr, 1, false,
     replying([](const std::string&) {
         return Reply::raw("HTTP/1.1 404 Not Found\r\nContent-Length: 100\r\n\r\n{\"e\":");
     })},
    // A service that refuses a request it did not read, and closes.
    {"413 and close", false, Failure::Status, 413, nullptr, 1, false,
     replying([](const std::string&) {
         return Reply::raw(
             "HTTP/1.1 413 Payload Too Large\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
     })},
    {"redirect to another server", false, Failure::Status, 302, nullptr, 1, false,
     replying([](const std::string&) {
         return Reply::raw(
             "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:9/elsewhere\r\n"
             "Content-Length: 0\r\n\r\n",
             false);
     })},

    // Framings that real servers use.
    {"chunked body", true, Failure::None, 200, nullptr, 1, false,
     replying([](const std::string& answer) { return Reply::raw(chunked(answer, 3), false); })},
    {"body until the connection closes", true, Failure::None, 200, nullptr, 1, false,
     replying([](const std::string& answer) {
         return Reply::raw("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + answer);
     })},
    {"the same Content-Length twice", true, Failure::None, 200, nullptr, 1, false,
     replying([](const std::string& answer) {
         const std::string length = std::to_string(answer.size());
         return Reply::raw("HTTP/1.1 200 OK\r\nContent-Length: " + length +
                               "\r\nContent-Length: " + length + "\r\n\r\n" + answer,
                           false);
     })},
    {"the same length listed twice in one line", true, Failure::None, 200, nullptr, 1, false,
     replying([](const std::string& answer) {
         const std::string length = std::to_string(answer.size());
         return Reply::raw(
             "HTTP/1.1 200 OK\r\nContent-Length: " + length + ", " + length + "\r\n\r\n" + answer,
             false);
     })},
    {"HTTP/1.0 answer", true, Failure::None, 200, nullptr, 1, false,
     replying([](const std::string& answer) {
         return Reply::raw("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(answer.size()) +
                           "\r\n\r\n" + answer);
     })},
    {"answer after two seconds", true, Failure::None, 200, nullptr, 1, false,
     replying([](const std::string& answer) {
         Reply reply = Reply::json(answer);
         reply.delay = std::chrono::milliseconds(2000);
         return reply;
     })},
    {"answer trickling in small pieces", true, Failure::None, 200, nullptr, 1, false,
     replying([](const std::string& answer) {
         Reply reply = Reply::json(answer);
         reply.chunkSize = 7;
         reply.chunkPause = std::chrono::milliseconds(5);
         return reply;
     })},
    {"103 Early Hints first", true, Failure::None, 200, nullptr, 1, false,
     replying([](const std::string& answer) {
         return interimThen("HTTP/1.1 103 Early Hints\r\nLink: </s.css>; rel=preload\r\n\r\n",
                            ok(answer));
     })},
    {"100 Continue first", true, Failure::None, 200, nullptr, 1, false,
     replying([](const std::string& answer) {
         return interimThen("HTTP/1.1 100 Continue\r\n\r\n", ok(answer));
     })},
    // An interim answer's own length frames nothing: the final one's counts.
    {"103 with a Content-Length of its own", true, Failure::None, 200, nullptr, 1, false,
     replying([](const std::string& answer) {
         return interimThen("HTTP/1.1 103 Early Hints\r\nContent-Length: 5\r\n\r\n", ok(answer));
     })},
    {"102 Processing twice, then 103", true, Failure::None, 200, nullptr, 1, false,
     replying([](const std::string& answer) {
         return interimThen(
             "HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n"
             "HTTP/1.1 103 Early Hints\r\n\r\n",
             ok(answer));
     })},

    // Framings that would make the caller hold memory without a bound.
    {"Content-Length past the bound", false, Failure::BodyTooLarge, 200,
     "the response body exceeds", 1, true, replying([](const std::string&) {
         return Reply::endlessAfter("HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n", 'x');
     })},
    {"endless chunked body", false, Failure::BodyTooLarge, 200, "the response body exceeds", 1,
     true, replying([](const std::string&) { return Reply::endless(); })},
    {"one huge chunk", false, Failure::BodyTooLarge, 200, "the response body exceeds", 1, true,
     replying([](const std::string&) {
         return Reply::endlessAfter(std::string(kChunkedHead) + "7fffffffffffffff\r\n", 'x');
     })},
    {"negative chunk size", false, Failure::Transport, 200, "", 1, false,
     replying([](const std::string&) {
         return Reply::raw(std::string(kChunkedHead) + "-5\r\nhello\r\n0\r\n\r\n");
     })},
    {"overlong chunk size", false, Failure::Transport, 200, "", 1, true,
     replying([](const std::string&) {
         return Reply::endlessAfter(std::string(kChunkedHead) + "1", '0');
     })},
    {"endless header line", false, Failure::Transport, 200, kLineTooLong, 1, true,
     replying([](const std::string&) {
         return Reply::endlessAfter("HTTP/1.1 200 OK\r\nX-Endless: ", 'h');
     })},
    {"a 300 KB header line", false, Failure::Transport, 200, kLineTooLong, 1, true,
     replying([](const std::string& answer) {
         return Reply::raw("HTTP/1.1 200 OK\r\nX-Long: " + std::string(300 << 10, 'h') +
                               "\r\nContent-Length: " + std::to_string(answer.size()) + "\r\n\r\n" +
                               answer,
                           false);
     })},
    {"endless status line", false, Failure::Transport, 0, kLineTooLong, 1, true,
     replying([](const std::string&) { return Reply::endlessAfter("HTTP/1.1 200 ", 's'); })},
    {"endless header lines", false, Failure::Transport, 200, "the response headers exceed 65536", 1,
     true, replying([](const std::string&) {
         std::string head = "HTTP/1.1 200 OK\r\n";
         for (int i = 0; i < 20000; ++i) head += "X-Header-" + std::to_string(i) + ": value\r\n";
         return Reply::raw(head);
     })},
    {"endless interim answers", false, Failure::Transport, 0, "the response headers exceed 65536",
     1, true, replying([](const std::string&) {
         std::string interim;
         for (int i = 0; i < 20000; ++i) interim += "HTTP/1.1 103 Early Hints\r\n\r\n";
         return Reply::raw(interim);
     })},
};

std::size_t boundOf(const Operation& operation) {
    return operation.path == std::string("/transaction") ? std::size_t{1} << 30
                                                         : std::size_t{16} << 20;
}

class TransportTable : public ::testing::TestWithParam<Operation> {};

TEST_P(TransportTable, EveryFramingEndsAsDocumented) {
    const Operation& operation = GetParam();
    for (const Row& row : kRows) {
        SCOPED_TRACE(std::string(operation.name) + ": " + row.name);
        ScriptedServer server;
        const std::string url = row.prepare(server, operation.validAnswer);
        Handles handles(url);
        resetPeakAllocatedBytes();
        const std::size_t before = liveAllocatedBytes();
        const Outcome outcome = operation.call(handles, kToken);
        const std::size_t growth = peakAllocatedBytes() - before;

        EXPECT_EQ(outcome.result, row.succeeds) << outcome.lastError;
        EXPECT_EQ(outcome.failure, row.kind) << outcome.lastError;
        EXPECT_EQ(outcome.status, row.status);
        if (row.succeeds) {
            EXPECT_EQ(outcome.lastError, "");
        } else {
            EXPECT_TRUE(outcome.outputsAtEntry);
            if (row.kind == Failure::Status) {
                EXPECT_EQ(outcome.lastError, operation.statusPrefix + std::to_string(row.status));
            } else {
                const std::string expected = std::string(operation.exceptionPrefix) + row.message;
                EXPECT_EQ(outcome.lastError.compare(0, expected.size(), expected), 0)
                    << outcome.lastError;
                EXPECT_GT(outcome.lastError.size(), std::strlen(operation.exceptionPrefix))
                    << "the transport's text is missing";
            }
        }
        EXPECT_EQ(server.requestCount(), row.requests);
        for (const RecordedRequest& request : server.requests()) {
            EXPECT_EQ(request.target, operation.path);
            EXPECT_EQ(request.body, operation.body);
        }
        // The caller never holds more than the body's bound (half as much
        // again while its room doubles) and a little besides; libcurl's own
        // buffers are of a fixed size.
        if (row.measureMemory && allocationsCounted()) {
            const std::size_t bound = boundOf(operation);
            const std::size_t most =
                row.kind == Failure::BodyTooLarge ? bound + bound / 2 + (1u << 20) : 1u << 20;
            EXPECT_LE(growth, most) << "peak growth " << growth / 1048576.0 << " MiB";
        }
    }
}

// One CTest case per operation, so that the slow rows run in parallel.
INSTANTIATE_TEST_SUITE_P(AllOperations, TransportTable, ::testing::ValuesIn(allOperations()),
                         [](const ::testing::TestParamInfo<Operation>& info) {
                             return std::string(info.param.name);
                         });

// After an interim answer, every answer reaches the call that asked for it:
// the next call on the same handle gets its own (a 404 here), not a
// leftover of the previous exchange.
TEST_P(TransportTable, AfterInterimAnswersTheNextCallGetsItsOwnAnswer) {
    const Operation& operation = GetParam();
    ScriptedServer server;
    server.enqueue(interimThen("HTTP/1.1 103 Early Hints\r\n\r\n", ok(operation.validAnswer)));
    server.enqueue(Reply::status(404, "{}"));
    Handles handles(server.baseUrl());
    const Outcome first = operation.call(handles, kToken);
    EXPECT_TRUE(first.result) << first.lastError;
    const Outcome second = operation.call(handles, kToken);
    EXPECT_FALSE(second.result);
    EXPECT_EQ(second.failure, Failure::Status);
    EXPECT_EQ(second.status, 404);
    EXPECT_EQ(server.requestCount(), 2u);
}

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

// The bound counts the body's bytes: exactly 16 MiB is read, one more is
// not, whether the length is announced or the body is chunked.
TEST(LargeBodies, TheBoundIsExact) {
    const std::size_t bound = 16u << 20;
    const std::string head = R"({"address":")";
    const std::string tail = R"(","balance":1,"earningBalance":2})";
    for (const bool isChunked : {false, true}) {
        for (const std::size_t size : {bound, bound + 1}) {
            SCOPED_TRACE(std::to_string(size) + (isChunked ? " chunked" : ""));
            const std::string body =
                head + std::string(size - head.size() - tail.size(), 'a') + tail;
            ScriptedServer server;
            server.enqueue(isChunked ? Reply::raw(chunked(body, 1u << 20), false)
                                     : Reply::json(body));
            WalletRestApiClient client(server.baseUrl().c_str());
            double balance = 0, earning = 0;
            const bool result = client.GetWalletStatus("t", balance, earning);
            if (size == bound) {
                EXPECT_TRUE(result) << client.LastError();
                EXPECT_EQ(earning, 2.0);
            } else {
                EXPECT_FALSE(result);
                EXPECT_EQ(client.LastFailure(), Failure::BodyTooLarge);
                EXPECT_STREQ(client.LastError(),
                             "Exception by getting the wallet status. Message: the response body "
                             "exceeds 16777216 bytes");
                EXPECT_EQ(balance, 0.0);
            }
        }
    }
}

// A body past the bound ends the call and its connection: the server sees
// the endless answer dropped instead of read on.
TEST(LargeBodies, AnEndlessBodyDropsTheConnection) {
    ScriptedServer server;
    server.enqueue(Reply::endless());
    WalletRestApiClient client(server.baseUrl().c_str());
    double balance = 0, earning = 0;
    EXPECT_FALSE(client.GetWalletStatus("t", balance, earning));
    EXPECT_EQ(client.LastFailure(), Failure::BodyTooLarge);
    for (int i = 0; i < 3000 && server.endlessAnswersDropped() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(server.endlessAnswersDropped(), 1u) << "the connection was kept reading";
}

// Another status's body is read only to keep the connection, and counts
// against the same bound: an endless one ends the call with the status once
// the bound's worth arrived, instead of being read for ever (the deadline
// only keeps a faulty build from hanging the test).
TEST(LargeBodies, AnEndlessBodyOfAnotherStatusEndsAtTheBound) {
    const struct {
        const char* name;
        Reply reply;
    } cases[] = {
        {"chunked",
         [] {
             Reply reply = Reply::raw(
                 "HTTP/1.1 500 Internal Server Error\r\nContent-Type: application/json\r\n"
                 "Transfer-Encoding: chunked\r\n\r\n",
                 false);
             reply.endlessChunks = true;
             return reply;
         }()},
        {"a length past the bound",
         Reply::endlessAfter(
             "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 99999999999\r\n\r\n", ' ')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server;
        server.enqueue(c.reply);
        WalletRestApiClient client(server.baseUrl().c_str());
        client.SetTimeout(std::chrono::seconds(20));
        long long received = 0;
        client.SetObserver(
            [&received](const Exchange& exchange) { received = exchange.bytesReceived; });
        resetPeakAllocatedBytes();
        const std::size_t before = liveAllocatedBytes();
        double balance = 0, earning = 0;
        EXPECT_FALSE(client.GetWalletStatus("t", balance, earning));
        EXPECT_EQ(client.LastFailure(), Failure::Status) << client.LastError();
        EXPECT_EQ(client.LastStatusCode(), 500);
        EXPECT_STREQ(client.LastError(), "Cannot get the wallet status. Status code: 500");
        EXPECT_LE(received, (16 << 20) + (1 << 20)) << "read past the bound";
        if (allocationsCounted()) {
            // Counted, not kept: only the start that a failure text may
            // quote, far below the 16 MiB bound.
            EXPECT_LT(peakAllocatedBytes() - before, std::size_t{8} << 20);
        }
        for (int i = 0; i < 3000 && server.endlessAnswersDropped() == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(server.endlessAnswersDropped(), 1u) << "the connection was kept reading";
    }
}

// A length announced and never sent makes the process hold nothing for it:
// room follows the bytes that came.
TEST(LargeBodies, AnAnnouncedLengthAloneIsNotMadeRoomFor) {
    if (!allocationsCounted()) GTEST_SKIP() << "allocations are not counted in this build";
    ScriptedServer server;
    server.enqueue(Reply::raw("HTTP/1.1 200 OK\r\nContent-Length: 1073741000\r\n\r\n[{", true));
    WalletRestApiClient client(server.baseUrl().c_str());
    std::vector<WalletRestApiClient::TransactionsHistory> history;
    resetPeakAllocatedBytes();
    const std::size_t before = liveAllocatedBytes();
    EXPECT_FALSE(client.GetTransactionsHistory("t", history));
    EXPECT_EQ(client.LastFailure(), Failure::Transport) << client.LastError();
    EXPECT_LT(peakAllocatedBytes() - before, std::size_t{1} << 20);
}

// An announced body is read into one buffer with room for the parser's
// padding: padding it for the history's parse moves nothing. Had the room
// been only the body's, the padding would double it and copy the body over:
// three bodies at the peak. The records are mostly blanks, which none keeps,
// so that the records read stay small beside the body.
TEST(LargeBodies, AnAnnouncedBodyIsHeldOnceWithItsPadding) {
    if (!allocationsCounted()) GTEST_SKIP() << "allocations are not counted in this build";
    const std::string record = R"({"_id":)" + std::string(64u << 10, ' ') +
                               R"("i","walletFrom":"a","walletTo":"b","amount":1.5,)"
                               R"("isExternal":false,"time":"t","createdAt":"c","updatedAt":"u"})";
    constexpr std::size_t kRecords = 512;
    std::string body = "[" + record;
    for (std::size_t i = 1; i < kRecords; ++i) body += "," + record;
    body += "]";
    const std::size_t size = body.size();
    ScriptedServer server;
    // A standing answer: the server's copy lives as long as the server, so
    // that its release does not offset what the call holds.
    server.answerAlways("/transaction", Reply::json(body));
    std::string().swap(body);
    WalletRestApiClient client(server.baseUrl().c_str());
    std::vector<WalletRestApiClient::TransactionsHistory> history;
    resetPeakAllocatedBytes();
    const std::size_t before = liveAllocatedBytes();
    ASSERT_TRUE(client.GetTransactionsHistory("t", history)) << client.LastError();
    const std::size_t growth = peakAllocatedBytes() - before;
    ASSERT_EQ(history.size(), kRecords);
    EXPECT_EQ(history.back().updatedAt, "u");
    EXPECT_LT(growth, 2 * size) << "peak growth " << growth / double(size) << " bodies";
}

}  // namespace
}  // namespace testing
}  // namespace vantrel
