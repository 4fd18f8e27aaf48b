// The running emulator's fault delivery on the wire, its start-up files, --idle-timeout
// and --version.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <thread>

#include "EmulatorTestSupport.h"
#include "LoopbackPorts.h"

namespace vantrel::testing {
namespace {

using Clock = std::chrono::steady_clock;

// One raw connection, for answers that no HTTP client would accept.
class RawConnection {
public:
    // The 5 is the number of seconds a later read waits in silence before it gives up, so a server
    // that never answers cannot hang a test.
    explicit RawConnection(unsigned short port) { fd_ = connectOnLoopback(port, 5); }
    ~RawConnection() { ::close(fd_); }

    // MSG_NOSIGNAL turns a write to a connection the server has already closed into an error
    // return; a SIGPIPE would end the whole test program. The result is ignored because a lost
    // request shows itself as a missing answer.
    void send(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // Until `enough` bytes came or the server closed (or stayed silent 5 s).
    std::string receive(std::size_t enough = std::string::npos) {
        // The default bound is the largest size_t, so the loop then ends only when a read yields
        // nothing. With a smaller bound the answer may still be longer than asked for, since one
        // read takes up to 4096 bytes.
        std::string answer;
        char chunk[4096];
        while (answer.size() < enough) {
            const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
            // Zero is an orderly close and a negative value is an error or the read timeout. Both
            // set closed_, so a test that must tell a real close from silence has to measure the
            // time as well.
            if (got <= 0) {
                closed_ = true;
                break;
            }
            answer.append(chunk, static_cast<std::size_t>(got));
        }
        return answer;
    }
    bool closed() const { return closed_; }

private:
    int fd_ = -1;
    bool closed_ = false;
};

// The stated length of 0 lets a POST go out without a body. Text given as extra must be whole
// header lines, each with its own CRLF, because the blank line that ends the header follows it
// directly.
std::string request(const std::string& method, const std::string& path,
                    const std::string& extra = "") {
    return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n" + extra +
           "\r\n";
}

// The file exists as long as the object does, so the object must outlive the start of the emulator
// that reads it.
class TempFile {
public:
    explicit TempFile(const std::string& text) {
        // A writable array, because mkstemp replaces the six X characters in place.
        char name[] = "/tmp/vantrel-emulator-file-XXXXXX";
        const int fd = ::mkstemp(name);
        ::close(fd);
        path_ = name;
        // The stream is a temporary that is destroyed at the end of this statement, which flushes
        // and closes it: the text is on disk before the constructor returns.
        std::ofstream(path_) << text;
    }
    ~TempFile() { ::unlink(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The endpoint takes a list, so the single rule is wrapped in an array. A failed ASSERT leaves
// only this helper; the calling test records the failure and goes on.
void addRule(BeastHttpClient& client, const json& rule) {
    const HttpResponse response = client.post("/_emulator/faults", json::array({rule}).dump());
    ASSERT_EQ(response.status, 200) << response.body;
}

// Each step adds a rule that counts for one request and then sends exactly one, so no fault
// reaches the next step. Keep that pairing and the order, because the journal is checked by
// position at the end.
TEST_F(EmulatorTest, DeliveryFaultsOnTheWire) {
    addRule(client_, {{"method", "POST"},
                      {"path", "/createWallet"},
                      {"times", 1},
                      {"fault", {{"kind", "drop-before-answer"}, {"apply", false}}}});
    {
        RawConnection connection(emulator_.port());
        connection.send(request("POST", "/createWallet"));
        EXPECT_EQ(connection.receive(), "") << "closed without a byte of answer";
        EXPECT_TRUE(connection.closed());
    }

    addRule(client_, {{"method", "POST"},
                      {"path", "/createWallet"},
                      {"times", 1},
                      {"fault", {{"kind", "truncate-body"}, {"bytes", 5}}}});
    {
        RawConnection connection(emulator_.port());
        connection.send(request("POST", "/createWallet"));
        const std::string answer = connection.receive();
        EXPECT_TRUE(connection.closed());
        // The blank line divides header from body; the body begins 4 characters after its start,
        // past the two CRLF pairs.
        const auto bodyStart = answer.find("\r\n\r\n");
        ASSERT_NE(bodyStart, std::string::npos) << answer;
        EXPECT_EQ(answer.rfind("HTTP/1.1 200 ", 0), 0u);
        EXPECT_EQ(answer.substr(bodyStart + 4), "{\"aut") << "five bytes of the body";
        EXPECT_NE(answer.find("Content-Length: "), std::string::npos)
            << "the header still promises the whole body";
    }

    addRule(client_, {{"method", "POST"},
                      {"path", "/createWallet"},
                      {"times", 1},
                      {"fault", {{"kind", "trickle"}, {"bytes", 16}, {"ms", 5}}}});
    {
        // Only a lower bound is checked, so a slow machine cannot fail this. Eleven pieces have
        // ten pauses of 5 ms between them, which gives the 50 ms.
        const auto start = Clock::now();
        const HttpResponse trickled = client_.post("/createWallet");
        EXPECT_EQ(trickled.status, 200);
        EXPECT_TRUE(bodyOf(trickled).contains("walletId")) << "the whole answer, in pieces";
        // More than ten pieces of 16 bytes, with a pause between each two.
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(50));
        EXPECT_EQ(client_.get("/_emulator/health").status, 200) << "and the connection goes on";
    }

    addRule(client_, {{"method", "POST"},
                      {"path", "/createWallet"},
                      {"times", 1},
                      {"fault", {{"kind", "delay"}, {"ms", 300}}}});
    {
        const auto start = Clock::now();
        EXPECT_EQ(client_.post("/createWallet").status, 200);
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(300));
    }
    // Requests to the emulator's own paths are not in the journal: rules were posted and the
    // health path was read, yet only the four wallet requests count.
    const json journal = bodyOf(client_.get("/_emulator/requests"));
    ASSERT_EQ(journal.size(), 4u) << journal.dump();
    EXPECT_EQ(journal[0]["fault"], "drop-before-answer");
    // No answer was sent, so there is no status to record.
    EXPECT_TRUE(journal[0]["status"].is_null());
    EXPECT_EQ(journal[1]["fault"], "truncate-body");
    EXPECT_EQ(journal[2]["fault"], "trickle");
    EXPECT_EQ(journal[3]["fault"], "delay");
    // Four requests were made and the first was dropped unapplied. The truncated, trickled and
    // delayed ones each created their wallet, which leaves 3.
    EXPECT_EQ(bodyOf(client_.get("/_emulator/state"))["wallets"].size(), 3u)
        << "only the drop that was not applied left the state alone";
}

// HTTP gives these no body: the answer is the header alone, and the connection goes on.
TEST_F(EmulatorTest, StatusFaultsWithoutABodyAreAnsweredAndJournaled) {
    for (const int status : {204, 304}) {
        SCOPED_TRACE(status);
        addRule(client_, {{"method", "GET"},
                          {"path", "/wallet"},
                          {"times", 1},
                          {"fault", {{"kind", "status"}, {"status", status}}}});
        RawConnection connection(emulator_.port());
        // Both requests go out in one write on one connection. The second asks for a close, so
        // receive() ends with the server's close and does not sit out the 5 s. A stray body after
        // the first answer would stand in front of the second status line.
        connection.send(request("GET", "/wallet") +
                        request("GET", "/_emulator/health", "Connection: close\r\n"));
        const std::string answers = connection.receive();
        // Without a blank line, find gives npos, and npos + 4 wraps round to 3; the head is then
        // three characters long and the status check below fails.
        const std::string head = answers.substr(0, answers.find("\r\n\r\n") + 4);
        EXPECT_EQ(head.rfind("HTTP/1.1 " + std::to_string(status) + " ", 0), 0u) << answers;
        EXPECT_EQ(head.find("Content-Length"), std::string::npos) << head;
        EXPECT_EQ(answers.substr(head.size()).rfind("HTTP/1.1 200 ", 0), 0u)
            << "no body bytes, then the next answer: " << answers;
        const json journal = bodyOf(client_.get("/_emulator/requests"));
        // The journal grows over both rounds, so the last entry is the one of this round.
        EXPECT_EQ(journal.back()["status"], status);
    }
    const HttpResponse withBody = client_.post(
        "/_emulator/faults",
        json::array(
            {{{"method", "GET"},
              {"path", "/wallet"},
              {"fault", {{"kind", "status"}, {"status", 204}, {"body", {{"error", "x"}}}}}}})
            .dump());
    EXPECT_EQ(withBody.status, 400) << "a rule asking for a body on a 204 is refused";
}

TEST(EmulatorStartFilesTest, FaultsAndStateFromFiles) {
    // The rule counts once: the first read of the wallet gets the 503 and the second reaches the
    // state loaded from the other file.
    const TempFile faults(json::array({{{"method", "GET"},
                                        {"path", "/wallet"},
                                        {"times", 1},
                                        {"fault", {{"kind", "status"}, {"status", 503}}}}})
                              .dump());
    const TempFile state(
        json{{"wallets", {{{"id", "w1"}, {"password", "fixture-pw"}, {"balance", 7}}}},
             {"tokens", {{{"token", "fixture-token"}, {"walletId", "w1"}}}}}
            .dump());
    // Declared outside the block, because the text must survive the first emulator, which is gone
    // before the second one starts.
    std::string saved;
    {
        EmulatorProcess emulator({"--faults", faults.path(), "--state", state.path()});
        BeastHttpClient client(emulator.baseUrl());
        EXPECT_EQ(client.get("/wallet", auth("fixture-token")).status, 503);
        const HttpResponse wallet = client.get("/wallet", auth("fixture-token"));
        EXPECT_EQ(wallet.status, 200);
        EXPECT_EQ(bodyOf(wallet)["balance"], 7.0);
        EXPECT_EQ(login(client, "w1", "fixture-pw").status, 200);
        // Saved after the login, so that whatever the login changed is part of what must load
        // back.
        saved = client.get("/_emulator/state").body;
    }
    const TempFile savedFile(saved);
    EmulatorProcess again({"--state", savedFile.path()});
    BeastHttpClient client(again.baseUrl());
    // Compares the text itself, not the parsed values, so member order and number format must
    // survive the round trip too.
    EXPECT_EQ(client.get("/_emulator/state").body, saved) << "a saved state loads back unchanged";
    EXPECT_EQ(login(client, "w1", "fixture-pw").status, 200);
}

TEST(EmulatorStartFilesTest, UnusableFilesExitWithStatus2) {
    const TempFile badJson("{");
    const TempFile badRule(R"([{"method":"GET","path":"/wallet","fault":{"kind":"nope"}}])");
    // Valid JSON, but the wallet has no password and no balance. The message counts from 1, so the
    // first entry is "wallet 1".
    const TempFile badState(R"({"wallets":[{"id":"w"}]})");
    // A member without its enclosing braces, so that the two files below can each join it to their
    // own transactions.
    const std::string wallets = R"("wallets":[{"id":"w","password":"p","balance":1}])";
    const std::string funding =
        R"({"_id":"t1","walletFrom":"external","walletTo":"w","amount":1,"isExternal":true,)"
        R"("time":"2026-02-03T00:00:00.000Z"})";
    // The same transaction twice: the first is accepted and the second is the one reported, hence
    // "transaction 2".
    const TempFile twiceId("{" + wallets + R"(,"transactions":[)" + funding + "," + funding + "]}");
    const TempFile toItself("{" + wallets + R"(,"transactions":[{"_id":"t1","walletFrom":"w",)" +
                            R"("walletTo":"w","amount":1,"isExternal":false,)" +
                            R"("time":"2026-02-03T00:00:00.000Z"}]})");
    const std::string directory = "/tmp";
    struct Case {
        std::vector<std::string> args;
        std::string mentions;  // the problem, beside the file's name
    };
    for (const Case& c : std::vector<Case>{
             {{"--state", "/nonexistent/state.json"}, "No such file"},
             {{"--state", directory}, "directory"},
             {{"--state", badJson.path()}, "not valid JSON"},
             {{"--state", badState.path()}, "wallet 1"},
             {{"--state", twiceId.path()}, "transaction 2: the \"_id\" \"t1\" is given twice"},
             {{"--state", toItself.path()},
              "transaction 1: \"walletFrom\" and \"walletTo\" are the same wallet"},
             {{"--faults", directory}, "directory"},
             {{"--faults", badJson.path()}, "not valid JSON"},
             {{"--faults", badRule.path()}, "rule 1"},
         }) {
        const std::vector<std::string>& args = c.args;
        SCOPED_TRACE(args[0] + " " + args[1]);
        // Port 0 lets the system choose a free port, so a port in use cannot be what makes the
        // start fail.
        std::vector<std::string> all = {"--port", "0"};
        all.insert(all.end(), args.begin(), args.end());
        const ProcessResult result = runEmulator(all);
        EXPECT_EQ(result.exitStatus, 2) << result.err;
        EXPECT_NE(result.err.find(args[1]), std::string::npos) << "names the file: " << result.err;
        EXPECT_NE(result.err.find(c.mentions), std::string::npos) << result.err;
        // The files must be refused before the emulator announces that it is listening, since
        // whoever waits for that line would take it as ready.
        EXPECT_EQ(result.out.find("Listening"), std::string::npos);
    }
}

TEST(EmulatorIdleTimeoutTest, IdleKeptAliveConnectionsAreClosed) {
    EmulatorProcess emulator({"--idle-timeout", "200"});
    RawConnection connection(emulator.port());
    connection.send(request("GET", "/_emulator/health"));
    // Returns once the 12 characters of the status line's start are there, so that the clock below
    // starts close to the moment the connection falls idle.
    const std::string answer = connection.receive(std::string("HTTP/1.1 200").size());
    EXPECT_EQ(answer.rfind("HTTP/1.1 200", 0), 0u);
    const auto start = Clock::now();
    connection.receive();  // the rest of the answer, then the close
    EXPECT_TRUE(connection.closed());
    const auto waited = Clock::now() - start;
    // Less than the 200 ms of the option, because the emulator's idle time may begin a little
    // before this clock does.
    EXPECT_GE(waited, std::chrono::milliseconds(150));
    EXPECT_LT(waited, std::chrono::seconds(4)) << "closed by the idle timeout, not the 5 s wait";
}

TEST(EmulatorCommandLineTest, VersionPrintsTheProjectVersion) {
    // The regular expression must match the whole output, as in "vantrel-emulator 1.2.3" and a
    // newline, so any further line printed would fail the test.
    const ProcessResult result = runEmulator({"--version"});
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_TRUE(std::regex_match(result.out, std::regex(R"(vantrel-emulator \d+\.\d+\.\d+\n)")))
        << result.out;
}

}  // namespace
}  // namespace vantrel::testing
