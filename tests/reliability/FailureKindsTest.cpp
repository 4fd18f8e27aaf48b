// The failure kinds that the transport table does not produce, for every
// operation they apply to: refusals before sending, TLS, the deadline, an
// answer without its members, the service's refusal and a malformed answer.
// Each row states the kind, the status and how the text starts; the
// handles' copies share all three.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "Operations.h"
#include "ScriptedServer.h"

namespace vantrel {
namespace testing {
namespace {

bool isVpn(const Operation& operation) {
    return operation.path == std::string("/get_shadowsocks") ||
           operation.path == std::string("/activeClients");
}

struct Seen {
    Failure kind = Failure::None;
    int status = 0;
    std::string lastError;
    bool threw = false;
};

// Runs the operation on handles for `url` and reads what its handle says
// afterwards, whether it returned or threw.
Seen runOn(const Operation& operation, const std::string& url, const std::string& token,
           Buffers& buffers, std::chrono::milliseconds timeout = std::chrono::milliseconds(0)) {
    Handles handles(url);
    handles.vpn.SetTimeout(timeout);
    handles.wallet.SetTimeout(timeout);
    Seen seen;
    try {
        operation.callWith(handles, token, buffers);
    } catch (const std::exception&) {
        seen.threw = true;
    }
    if (isVpn(operation)) {
        seen = {handles.vpn.LastFailure(), handles.vpn.LastStatusCode(), handles.vpn.LastError(),
                seen.threw};
    } else {
        seen = {handles.wallet.LastFailure(), handles.wallet.LastStatusCode(),
                handles.wallet.LastError(), seen.threw};
    }
    return seen;
}

Seen runOn(const Operation& operation, const std::string& url) {
    Buffers buffers;
    return runOn(operation, url, kToken, buffers);
}

// Writes a plain HTTP answer to whoever connects, before reading anything:
// a TLS client gets it in reply to its first handshake message.
class EagerPlainServer {
public:
    EagerPlainServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            throw std::runtime_error("cannot listen");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] {
            for (;;) {
                const int connection = ::accept(listener_, nullptr, nullptr);
                if (connection < 0) return;
                const char answer[] = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
                static_cast<void>(::send(connection, answer, sizeof answer - 1, MSG_NOSIGNAL));
                ::close(connection);
            }
        });
    }
    ~EagerPlainServer() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    std::string httpsUrl() const { return "https://127.0.0.1:" + std::to_string(port_); }

private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

enum class Text { Empty, Refusal, ExceptionPrefix, JsonParsingFailed };

struct Row {
    const char* name;
    Failure kind;
    int status;  // -1: not checked (it depends on how far the answer came)
    Text text;
    bool throws;  // the JSON library's exception leaves the operation
    std::function<bool(const Operation&)> appliesTo;
    std::function<Seen(const Operation&, ScriptedServer&)> run;
};

const auto kEvery = [](const Operation&) { return true; };

// A server that takes seconds to send any answer, a byte at a time.
Reply trickle(const std::string& answer) {
    Reply reply = Reply::json(answer + std::string(200, ' '));
    reply.chunkSize = 1;
    reply.chunkPause = std::chrono::milliseconds(20);
    return reply;
}

const Row kRows[] = {
    {"negative capacity", Failure::InvalidArgument, 0, Text::Refusal, false,
     [](const Operation& operation) { return !operation.buffers.empty(); },
     [](const Operation& operation, ScriptedServer& server) {
         Buffers buffers;
         buffers.capacity[0] = -1;
         return runOn(operation, server.baseUrl(), kToken, buffers);
     }},
    {"line break in the token", Failure::InvalidArgument, 0, Text::Refusal, false,
     [](const Operation& operation) { return operation.sendsAuthorization; },
     [](const Operation& operation, ScriptedServer& server) {
         Buffers buffers;
         return runOn(operation, server.baseUrl(), "t\r\nX-Injected: 1", buffers);
     }},
    // A TLS handshake that meets a plain HTTP server.
    {"https to a plain server", Failure::Tls, 0, Text::ExceptionPrefix, false, kEvery,
     [](const Operation& operation, ScriptedServer&) {
         EagerPlainServer plain;
         return runOn(operation, plain.httpsUrl());
     }},
    {"deadline, silent server", Failure::Timeout, 0, Text::ExceptionPrefix, false, kEvery,
     [](const Operation& operation, ScriptedServer& server) {
         Reply silence;
         silence.neverAnswer = true;
         server.enqueue(silence);
         Buffers buffers;
         return runOn(operation, server.baseUrl(), kToken, buffers, std::chrono::milliseconds(300));
     }},
    // The inactivity timer never fires while bytes arrive; the deadline does.
    {"deadline, trickling server", Failure::Timeout, -1, Text::ExceptionPrefix, false, kEvery,
     [](const Operation& operation, ScriptedServer& server) {
         server.enqueue(trickle(operation.validAnswer));
         Buffers buffers;
         return runOn(operation, server.baseUrl(), kToken, buffers, std::chrono::milliseconds(500));
     }},
    {"unresolvable proxy", Failure::Resolve, 0, Text::ExceptionPrefix, false, kEvery,
     [](const Operation& operation, ScriptedServer& server) {
         Handles handles(server.baseUrl());
         EXPECT_TRUE(handles.vpn.SetProxy("http://proxy.invalid:3128"));
         EXPECT_TRUE(handles.wallet.SetProxy("http://proxy.invalid:3128"));
         Buffers buffers;
         operation.callWith(handles, kToken, buffers);
         return isVpn(operation)
                    ? Seen{handles.vpn.LastFailure(), handles.vpn.LastStatusCode(),
                           handles.vpn.LastError(), false}
                    : Seen{handles.wallet.LastFailure(), handles.wallet.LastStatusCode(),
                           handles.wallet.LastError(), false};
     }},
    {"answer without its members", Failure::MissingMember, 200, Text::JsonParsingFailed, false,
     [](const Operation& operation) { return operation.checksKeys; },
     [](const Operation& operation, ScriptedServer& server) {
         server.enqueue(Reply::json("5"));
         return runOn(operation, server.baseUrl());
     }},
    {"answer that is not JSON", Failure::MalformedAnswer, 200, Text::Empty, true, kEvery,
     [](const Operation& operation, ScriptedServer& server) {
         server.enqueue(Reply::json("{\"server\": nope"));
         return runOn(operation, server.baseUrl());
     }},
    {"a region missing", Failure::MalformedAnswer, 200, Text::Empty, true,
     [](const Operation& operation) { return operation.path == std::string("/activeClients"); },
     [](const Operation& operation, ScriptedServer& server) {
         server.enqueue(Reply::json(R"({"USA-EAST":1})"));
         return runOn(operation, server.baseUrl());
     }},
    {"the service refuses the password", Failure::Refused, 200, Text::Empty, false,
     [](const Operation& operation) { return operation.path == std::string("/setUserPassword"); },
     [](const Operation& operation, ScriptedServer& server) {
         server.enqueue(Reply::json(R"({"ok":false})"));
         return runOn(operation, server.baseUrl());
     }},
};

class FailureKinds : public ::testing::TestWithParam<Operation> {};

TEST_P(FailureKinds, EachKindIsReportedWhereItArises) {
    const Operation& operation = GetParam();
    for (const Row& row : kRows) {
        if (!row.appliesTo(operation)) continue;
        SCOPED_TRACE(std::string(operation.name) + ": " + row.name);
        ScriptedServer server;
        const Seen seen = row.run(operation, server);
        EXPECT_EQ(seen.kind, row.kind) << seen.lastError;
        if (row.status >= 0) {
            EXPECT_EQ(seen.status, row.status);
        }
        EXPECT_EQ(seen.threw, row.throws);
        // The refusal phrase is the status prefix without "Status code: ".
        const std::string statusPrefix = operation.statusPrefix;
        const std::string refusal =
            statusPrefix.substr(0, statusPrefix.size() - std::strlen("Status code: ")) + "Invalid ";
        switch (row.text) {
            case Text::Empty:
                EXPECT_EQ(seen.lastError, "");
                break;
            case Text::Refusal:
                EXPECT_EQ(seen.lastError.rfind(refusal, 0), 0u) << seen.lastError;
                EXPECT_EQ(server.requestCount(), 0u) << "a refused call reached the server";
                break;
            case Text::ExceptionPrefix:
                EXPECT_EQ(seen.lastError.rfind(operation.exceptionPrefix, 0), 0u) << seen.lastError;
                EXPECT_GT(seen.lastError.size(), std::strlen(operation.exceptionPrefix));
                break;
            case Text::JsonParsingFailed:
                EXPECT_EQ(seen.lastError.rfind("Incoming JSON parsing failed: ", 0), 0u)
                    << seen.lastError;
                break;
        }
    }
}

// A call refused before sending had no answer: whatever status the call
// before it got, it reports none, with its own kind and text.
TEST_P(FailureKinds, ARefusedCallAfterAnAnswerReportsNoStatus) {
    const Operation& operation = GetParam();
    ScriptedServer server;
    server.enqueue(Reply::status(500, R"({"error":"down"})"));
    Handles handles(server.baseUrl());
    const Outcome answered = operation.call(handles, kToken);
    ASSERT_EQ(answered.status, 500) << answered.lastError;

    // A negative capacity where the operation has buffers, else a token that
    // would add a header line.
    Buffers buffers;
    std::string token = kToken;
    if (operation.buffers.empty()) {
        token = "t\r\nX-Injected: 1";
    } else {
        buffers.capacity[0] = -1;
    }
    const Outcome refused = operation.callWith(handles, token, buffers);
    EXPECT_FALSE(refused.result);
    EXPECT_EQ(refused.failure, Failure::InvalidArgument) << refused.lastError;
    EXPECT_EQ(refused.status, 0);
    const std::string statusPrefix = operation.statusPrefix;
    const std::string refusal =
        statusPrefix.substr(0, statusPrefix.size() - std::strlen("Status code: ")) + "Invalid ";
    EXPECT_EQ(refused.lastError.rfind(refusal, 0), 0u) << refused.lastError;
    EXPECT_EQ(server.requestCount(), 1u) << "the refused call reached the server";
}

INSTANTIATE_TEST_SUITE_P(AllOperations, FailureKinds, ::testing::ValuesIn(allOperations()),
                         [](const ::testing::TestParamInfo<Operation>& info) {
                             return std::string(info.param.name);
                         });

// Copies share the kind, the status and the deadline; a success clears the
// kind and gives the status 200.
TEST(FailureKindsShared, CopiesShareTheKindTheStatusAndTheDeadline) {
    ScriptedServer server;
    WalletRestApiClient original(server.baseUrl().c_str());
    WalletRestApiClient copy = original;
    EXPECT_EQ(copy.LastFailure(), Failure::None);
    EXPECT_EQ(copy.LastStatusCode(), 0);

    double balance = 0, earning = 0;
    server.enqueue(Reply::status(401, "{}"));
    EXPECT_FALSE(original.GetWalletStatus("t", balance, earning));
    EXPECT_EQ(copy.LastFailure(), Failure::Status);
    EXPECT_EQ(copy.LastStatusCode(), 401);

    server.enqueue(Reply::json(R"({"address":"a","balance":1,"earningBalance":2})"));
    EXPECT_TRUE(copy.GetWalletStatus("t", balance, earning)) << copy.LastError();
    EXPECT_EQ(original.LastFailure(), Failure::None);
    EXPECT_EQ(original.LastStatusCode(), 200);

    // The deadline set through the copy holds for the original.
    copy.SetTimeout(std::chrono::milliseconds(300));
    Reply silence;
    silence.neverAnswer = true;
    server.enqueue(silence);
    EXPECT_FALSE(original.GetWalletStatus("t", balance, earning));
    EXPECT_EQ(original.LastFailure(), Failure::Timeout);
    EXPECT_EQ(copy.LastStatusCode(), 0);

    // Zero restores the default; the next answer, a second late, is read.
    original.SetTimeout(std::chrono::milliseconds(0));
    Reply late = Reply::json(R"({"address":"a","balance":1,"earningBalance":2})");
    late.delay = std::chrono::milliseconds(1000);
    server.enqueue(late);
    EXPECT_TRUE(copy.GetWalletStatus("t", balance, earning)) << copy.LastError();
}

}  // namespace
}  // namespace testing
}  // namespace vantrel
