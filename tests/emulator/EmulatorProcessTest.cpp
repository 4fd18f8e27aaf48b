// The emulator as a program: its command line, its signals, its log and its HTTP framing.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>

#include "EmulatorTestSupport.h"
#include "LoopbackPorts.h"
#include "SelfSignedCertificate.h"

namespace vantrel::testing {
namespace {

std::string exchangeRaw(unsigned short port, const std::string& bytes);
// Declared ahead because the README test uses it before its definition.
std::vector<std::string> linesOf(const std::string& text);

TEST(EmulatorCommandLineTest, BadArgumentsExitWithStatus2) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    // Besides single bad values, the last rows fix how options combine. A good --port does not
    // make up for a bad one before it, and --help or --version does not hide an unknown option.
    // The balances cover different limits: 1e999 is past what a double can hold, while 1e308 fits
    // a double and is still refused.
    const std::vector<Case> cases = {
        {"unknown option", {"--bogus"}},
        {"positional argument", {"8080"}},
        {"port without value", {"--port"}},
        {"port not a number", {"--port", "http"}},
        {"port too large", {"--port", "65536"}},
        {"negative port", {"--port", "-1"}},
        {"host not an address", {"--host", "no-such-host.invalid"}},
        {"negative balance", {"--initial-balance", "-1"}},
        {"balance not a number", {"--initial-balance", "ten"}},
        {"balance NaN", {"--initial-balance", "nan"}},
        {"balance overflows", {"--initial-balance", "1e999"}},
        {"balance not representable", {"--initial-balance", "1e308"}},
        {"balance past the largest", {"--initial-balance", "10000000.00000001"}},
        {"balance below one unit", {"--initial-balance", "1e-9"}},
        {"idle timeout zero", {"--idle-timeout", "0"}},
        {"idle timeout not a number", {"--idle-timeout", "5s"}},
        {"idle timeout past the largest", {"--idle-timeout", "1000000000"}},
        {"port with a sign", {"--port", "+80"}},
        {"port past any number", {"--port", "99999999999999999999999"}},
        {"cap zero", {"--max-wallets", "0"}},
        {"cap with a sign", {"--max-wallets", "+5"}},
        {"cap with a fraction", {"--max-tokens", "5.0"}},
        {"fault delay with a sign", {"--max-fault-delay", "-0"}},
        {"empty VPN token", {"--vpn-token="}},
        {"certificate without key", {"--tls-cert", "/dev/null"}},
        {"key without certificate", {"--tls-key", "/dev/null"}},
        {"unreadable certificate",
         {"--tls-cert", "/nonexistent.pem", "--tls-key", "/nonexistent.pem"}},
        {"quiet with a value", {"--quiet=yes"}},
        {"balance in hex", {"--initial-balance", "0x10"}},
        {"balance infinite", {"--initial-balance", "inf"}},
        {"balance with a space", {"--initial-balance", " 16"}},
        {"empty state file name", {"--state="}},
        {"empty faults file name", {"--faults="}},
        {"empty certificate names", {"--tls-cert=", "--tls-key="}},
        {"empty VPN token before an option", {"--vpn-token=", "--quiet"}},
        {"a wrong value before a good one", {"--port", "x", "--port", "0"}},
        {"help beside an unknown option", {"--help", "--bogus"}},
        {"version beside an unknown option", {"--version", "--bogus"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Comes before the case's own arguments. If a case were accepted by mistake, the emulator
        // would take a free port and the failure would not depend on what else runs on the
        // machine.
        std::vector<std::string> args = {"--port", "0"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessResult result = runEmulator(args);
        EXPECT_EQ(result.exitStatus, 2) << result.err;
        EXPECT_FALSE(result.err.empty());
        // The line that announces the address must be absent: bad arguments end the program before
        // it reports that it serves.
        EXPECT_EQ(result.out.find("Listening"), std::string::npos) << result.out;
    }
}

// A certificate that loads is still refused without its key, and says why.
TEST(EmulatorCommandLineTest, ACertificateNeedsItsKey) {
    // Both files come from one matching pair, so neither run can fail for a broken file; the
    // missing partner is the reason left.
    SelfSignedCertificate certificate;
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--port", "0", "--tls-cert", certificate.certPath()},
          std::vector<std::string>{"--port", "0", "--tls-key", certificate.keyPath()}}) {
        const ProcessResult result = runEmulator(args);
        EXPECT_EQ(result.exitStatus, 2) << result.err;
        // The exit status alone would not tell this refusal from any other bad argument, so the
        // message is checked too.
        EXPECT_NE(result.err.find("--tls-cert and --tls-key go together"), std::string::npos)
            << result.err;
    }
}

// Every option in the --name=value spelling (the tests start it with --name value), and
// -h: parsed, then --version or the help answers before anything is listened on or read.
TEST(EmulatorCommandLineTest, EveryOptionTakesTheInlineSpelling) {
    // The named files are absent on purpose: an attempt to load one would turn the expected status
    // 0 into a failure. --vpn-token appears twice because it may be repeated, and --quiet stands
    // alone because it takes no value.
    const std::vector<std::string> inlineSpelling = {"--host=::1",
                                                     "--port=0",
                                                     "--initial-balance=0.5",
                                                     "--vpn-token=a",
                                                     "--vpn-token=b",
                                                     "--tls-cert=absent.pem",
                                                     "--tls-key=absent.key",
                                                     "--state=absent.json",
                                                     "--faults=absent.json",
                                                     "--idle-timeout=200",
                                                     "--max-wallets=1",
                                                     "--max-transactions=2",
                                                     "--max-wallet-transactions=3",
                                                     "--max-tokens=4",
                                                     "--max-fault-delay=0",
                                                     "--quiet"};
    struct Case {
        const char* name;
        std::vector<std::string> last;
        // The start of the standard output. Anything printed ahead of it fails the check.
        const char* output;
    };
    const std::vector<Case> cases = {
        {"version", {"--version"}, "vantrel-emulator "},
        {"long help", {"--help"}, "Usage: vantrel-emulator"},
        {"short help", {"-h"}, "Usage: vantrel-emulator"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = inlineSpelling;
        // Version or help goes last, so the options before it are on the command line when it
        // answers, and a spelling that was not understood would give status 2.
        args.insert(args.end(), c.last.begin(), c.last.end());
        const ProcessResult result = runEmulator(args);
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_EQ(result.out.rfind(c.output, 0), 0u) << result.out;
    }
}

TEST(EmulatorCommandLineTest, ABusyPortIsNamedWithTheWayOut) {
    // Stays alive to the end of the test, which keeps its port taken while the second process
    // tries it.
    EmulatorProcess first;
    const std::string port = std::to_string(first.port());
    const ProcessResult second = runEmulator({"--port", port});
    // Status 1, not the 2 of bad arguments: the command line was right, and the machine's state
    // stopped it.
    EXPECT_EQ(second.exitStatus, 1) << second.err;
    EXPECT_NE(second.err.find("127.0.0.1:" + port), std::string::npos) << second.err;
    // The message has to offer the remedy, a port chosen by the system.
    EXPECT_NE(second.err.find("--port 0"), std::string::npos) << second.err;
}

// Listening on an IPv4 loopback address written for IPv6 keeps the Host check on.
TEST(EmulatorCommandLineTest, MappedLoopbackListenerChecksTheHost) {
    {
        // Tries the address before the emulator does, so that a machine which cannot use it skips
        // the test instead of failing it.
        const int probe = ::socket(AF_INET6, SOCK_STREAM, 0);
        // Zeroed, so the port is 0 and the bind takes any free one.
        sockaddr_in6 mapped{};
        mapped.sin6_family = AF_INET6;
        ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &mapped.sin6_addr);
        // A machine may create IPv6 sockets and still refuse this address, so the bind is tried as
        // well.
        const bool usable =
            probe >= 0 && ::bind(probe, reinterpret_cast<sockaddr*>(&mapped), sizeof mapped) == 0;
        if (probe >= 0) {
            ::close(probe);
        }
        if (!usable) {
            // Leaves the whole test, not just this block, as the macro returns from the function
            // it stands in.
            GTEST_SKIP() << "this machine has no IPv6 sockets";
        }
    }
    EmulatorProcess emulator({"--host", "::ffff:127.0.0.1"});
    // Asks for Connection: close because exchangeRaw reads until the server closes.
    const std::string foreign =
        exchangeRaw(emulator.port(),
                    "GET /_emulator/health HTTP/1.1\r\nHost: evil.example\r\nConnection: "
                    "close\r\n\r\n");
    EXPECT_EQ(foreign.rfind("HTTP/1.1 403 ", 0), 0u) << foreign;
    // The same request with a loopback Host. Without it, a server that refused everything would
    // pass the check above.
    const std::string local =
        exchangeRaw(emulator.port(),
                    "GET /_emulator/health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: "
                    "close\r\n\r\n");
    EXPECT_EQ(local.rfind("HTTP/1.1 200 ", 0), 0u) << local;
}

TEST(EmulatorCommandLineTest, HelpDescribesEveryOptionAndExits0) {
    const ProcessResult result = runEmulator({"--help"});
    EXPECT_EQ(result.exitStatus, 0);
    for (const char* option :
         {"--host", "--port", "--initial-balance", "--vpn-token", "--quiet", "--tls-cert",
          "--tls-key", "--idle-timeout", "--state", "--faults", "--help", "--version"}) {
        EXPECT_NE(result.out.find(option), std::string::npos) << option;
    }
}

// Every option --help prints has its row in the README's option table.
TEST(EmulatorCommandLineTest, TheReadmeTableListsEveryOption) {
    // The path is a macro that the build must define.
    std::ifstream file(VANTREL_EMULATOR_README);
    ASSERT_TRUE(file) << VANTREL_EMULATOR_README;
    std::set<std::string> rows;
    // The name must follow a backtick and end at a space or a backtick, so an option shown with
    // its value and one without are both found, and the capture holds the name alone.
    const std::regex rowOption(R"(`(--[a-z-]+)[ `])");
    for (std::string line; std::getline(file, line);) {
        if (line.rfind("| `--", 0) != 0) {
            continue;
        }
        // Keeps the first cell, so an option mentioned in another row's description does not count
        // as having a row. In "| `--quiet` | text" the next " |" is at index 11, and the cell is
        // the 11 characters before it.
        const std::string cell = line.substr(0, line.find(" |", 1));
        // One cell may name several options. The iterators point into cell, which has to live as
        // long as they do.
        for (std::sregex_iterator it(cell.begin(), cell.end(), rowOption), end; it != end; ++it) {
            rows.insert((*it)[1]);
        }
    }
    const std::string help = runEmulator({"--help"}).out;
    // Applied line by line. The option must follow exactly two spaces at the start, so options
    // mentioned inside a description are not taken for entries.
    const std::regex helpOption(R"(^  (--[a-z-]+))");
    int listed = 0;
    for (const std::string& line : linesOf(help)) {
        std::smatch match;
        if (std::regex_search(line, match, helpOption)) {
            ++listed;
            EXPECT_EQ(rows.count(match[1]), 1u) << match[1] << " has no row in the README";
        }
    }
    // If the layout of the help changed and the pattern matched nothing, the loop would check
    // nothing; this makes that a failure.
    EXPECT_GT(listed, 0) << help;
}

TEST(EmulatorCommandLineTest, FirstLineGivesTheRealAddress) {
    EmulatorProcess emulator;
    // The port may not start with 0, so the address must show the port really taken and not a
    // requested 0.
    EXPECT_TRUE(
        std::regex_match(emulator.baseUrl(), std::regex(R"(http://127\.0\.0\.1:[1-9][0-9]{0,4})")))
        << emulator.baseUrl();
    // Uses the address just checked, which shows that it can be reached and not merely that it
    // looks right.
    BeastHttpClient client(emulator.baseUrl());
    const HttpResponse health = client.get("/_emulator/health");
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(bodyOf(health), json({{"status", "ok"}}));
}

// Stopping with a kept-alive connection still open: the idle session must not hold the
// process up, nor make the exit unclean.
TEST(EmulatorCommandLineTest, SignalsStopItCleanly) {
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        // A new process for each signal, as the first one has ended by the time the second is
        // sent.
        EmulatorProcess emulator;
        BeastHttpClient client(emulator.baseUrl());
        // Opens the connection that is still open when the signal arrives, because client lives to
        // the end of this pass.
        ASSERT_EQ(client.post("/createWallet").status, 200);
        EXPECT_EQ(emulator.signalAndWait(signal), 0);
    }
}

// Splits at line feeds. A final one adds no empty line, so "a\nb\n" gives two lines and an empty
// text gives none; blank lines in between are kept.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(EmulatorLogTest, OneLinePerRequestWithoutSecrets) {
    EmulatorProcess::Options options;
    // Has to be turned off here: QuietLogsNothing leaves the option alone and expects no log.
    options.quiet = false;
    options.captureStderr = true;
    options.extraArgs = {"--vpn-token", "vpn-secret-token"};
    EmulatorProcess emulator(options);
    BeastHttpClient client(emulator.baseUrl());

    // This and the next line send one request each, /createWallet and /login, the first two lines
    // expected below. The order of the calls in this test is the order of that list.
    const WalletCredentials wallet = createWallet(client);
    const std::string token = tokenFor(client, wallet);
    const std::string newPassword = "new-password-value";
    ASSERT_EQ(
        client.post("/setUserPassword", json{{"userPassword", newPassword}}.dump(), auth(token))
            .status,
        200);
    // The old password must fail now, which also puts a refused login, and the password sent with
    // it, to the test.
    expectError(login(client, wallet.id, wallet.password), 401);
    const HttpResponse vpn = client.post("/get_shadowsocks", json{{"region", "LONDON"}}.dump(),
                                         auth("vpn-secret-token"));
    ASSERT_EQ(vpn.status, 200);
    // A secret that the server hands out, so it must stay out of the log as much as those the
    // client sent.
    const std::string regionPassword = bodyOf(vpn)["password"].get<std::string>();
    // The token is put into the query as well, where a log of the full target would show it. The
    // expected line has the path alone.
    ASSERT_EQ(client.get("/wallet?token=" + token, auth(token)).status, 200);
    // Stop first and read afterwards, so the captured text is complete.
    ASSERT_EQ(emulator.stop(), 0);

    const std::vector<std::string> lines = linesOf(emulator.capturedStderr());
    const std::vector<std::string> expected = {
        "POST /createWallet 200", "POST /login 200",           "POST /setUserPassword 200",
        "POST /login 401",        "POST /get_shadowsocks 200", "GET /wallet 200",
    };
    // ASSERT, because the loop counts by lines and uses the same index in expected.
    ASSERT_EQ(lines.size(), expected.size()) << emulator.capturedStderr();
    for (std::size_t i = 0; i < lines.size(); ++i) {
        SCOPED_TRACE(lines[i]);
        // The expected text becomes the start of a pattern, followed by the time with three
        // decimals, as in "POST /login 200 0.412ms". The match covers the whole line, so nothing
        // further may be logged on it.
        EXPECT_TRUE(std::regex_match(lines[i], std::regex(expected[i] + R"( \d+\.\d{3}ms)")));
        for (const std::string& secret : {wallet.password, token, newPassword, regionPassword,
                                          std::string("vpn-secret-token")}) {
            EXPECT_EQ(lines[i].find(secret), std::string::npos) << "leaks " << secret;
        }
    }
}

TEST(EmulatorLogTest, QuietLogsNothing) {
    EmulatorProcess::Options options;
    options.captureStderr = true;
    EmulatorProcess emulator(options);
    BeastHttpClient client(emulator.baseUrl());
    createWallet(client);
    // An unknown path, so that an error answer is covered as well as a success.
    client.get("/nowhere");
    ASSERT_EQ(emulator.stop(), 0);
    EXPECT_EQ(emulator.capturedStderr(), "");
}

TEST_F(EmulatorTest, KeepsConnectionsAliveUnlessAskedToClose) {
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(client_.get("/_emulator/health").status, 200);
    }
    expectError(client_.get("/nowhere"), 404);
    // HEAD is refused like any method the path does not take, yet the answer must carry no body,
    // even though other errors have one.
    const HttpResponse head = client_.request("HEAD", "/wallet");
    EXPECT_EQ(head.status, 405);
    EXPECT_EQ(head.body, "");
    // On a kept connection, stray bytes after the HEAD answer would be read as the start of this
    // one.
    EXPECT_EQ(client_.get("/_emulator/health").body, R"({"status":"ok"})")
        << "a body after the HEAD answer would show up here";
    // Eight requests so far, among them a 404 and a 405, over one connection.
    EXPECT_EQ(client_.connectionsOpened(), 1) << "errors do not close the connection either";

    const HttpResponse closing = client_.get("/_emulator/health", {{"Connection", "close"}});
    EXPECT_EQ(closing.status, 200);
    EXPECT_EQ(closing.header("Connection"), "close");
    ASSERT_EQ(client_.get("/_emulator/health").status, 200);
    // The server closed the first connection as asked, so the request after it needed a second
    // one.
    EXPECT_EQ(client_.connectionsOpened(), 2);
}

TEST_F(EmulatorTest, OversizedBodyIsRefusedOnTheWireAndTheServerCarriesOn) {
    const std::string token = tokenFor(client_, createWallet(client_));
    std::string body = json{{"region", "LONDON"}}.dump();
    // JSON allows white space after the value, so the padding brings the body to exactly 65536
    // bytes and leaves it valid. This is the largest size accepted.
    body.resize(64 * 1024, ' ');
    EXPECT_EQ(client_.post("/get_shadowsocks", body, auth(token)).status, 200);

    // One byte more, 65537, changes nothing but the size, so the 413 can have no other cause.
    body.push_back(' ');
    expectError(client_.post("/get_shadowsocks", body, auth(token)), 413);
    // Far over the limit, where the client may still be sending when the server refuses. The
    // answer has to reach it all the same.
    expectError(client_.post("/login", std::string(1024 * 1024, 'x')), 413);
    EXPECT_EQ(client_.get("/_emulator/health").status, 200);
}

// Sends raw bytes and reads until the server closes, for requests that no HTTP client
// library would produce.
std::string exchangeRaw(unsigned short port, const std::string& bytes) {
    const int fd = connectOnLoopback(port, 5);
    // Closes the socket on every way out, including the throw below.
    std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* p) {
        ::close(*p);
        delete p;
    });
    // MSG_NOSIGNAL turns a connection the server has already closed into an error here; without it
    // the signal would end the test program. A partial send counts as a failure too.
    if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(bytes.size())) {
        throw std::runtime_error("send failed");
    }
    std::string answer;
    char chunk[4096];
    // Ends at 0, when the server has closed, and also at an error, in which case the caller gets
    // what had arrived by then.
    for (ssize_t got; (got = ::recv(fd, chunk, sizeof chunk, 0)) > 0;) {
        answer.append(chunk, static_cast<std::size_t>(got));
    }
    return answer;
}

TEST_F(EmulatorTest, MalformedHttpGetsAJsonRefusalAndTheServerCarriesOn) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string statusLine;
    };
    // The requests do not ask for a close, so the server has to close by itself after refusing
    // them. In the chunked case the first chunk is 0x10000, or 65536 bytes, which is just allowed,
    // and the second adds the one byte that goes over, so the limit must count the sum of the
    // chunks.
    const std::vector<Case> cases = {
        {"not HTTP", "GARBAGE\r\n\r\n", "HTTP/1.1 400 "},
        {"bad content length", "POST /login HTTP/1.1\r\nContent-Length: x\r\n\r\n",
         "HTTP/1.1 400 "},
        {"bad chunk size", "POST /login HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
         "HTTP/1.1 400 "},
        {"chunked body over the limit",
         "POST /login HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n10000\r\n" +
             std::string(0x10000, 'a') + "\r\n1\r\nb\r\n0\r\n\r\n",
         "HTTP/1.1 413 "},
        {"huge header",
         "GET /wallet HTTP/1.1\r\nX-Big: " + std::string(64 * 1024, 'h') + "\r\n\r\n",
         "HTTP/1.1 431 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string answer = exchangeRaw(emulator_.port(), c.bytes);
        EXPECT_EQ(answer.rfind(c.statusLine, 0), 0u) << answer.substr(0, 200);
        const auto bodyStart = answer.find("\r\n\r\n");
        // ASSERT, as the offset is used on the next line.
        ASSERT_NE(bodyStart, std::string::npos);
        // Skips the four bytes of the blank line. Parsing with exceptions off gives a discarded
        // value for bad JSON, and contains() is then false, so a broken body fails the check
        // without throwing.
        EXPECT_TRUE(json::parse(answer.substr(bodyStart + 4), nullptr, false).contains("error"));
        // Goes over the fixture's own connection, which shows that the refusal cost other clients
        // nothing.
        EXPECT_EQ(client_.get("/_emulator/health").status, 200);
    }
    // HTTP/1.0 without keep-alive gets its answer and then the connection closes.
    const std::string answer =
        exchangeRaw(emulator_.port(), "GET /_emulator/health HTTP/1.0\r\n\r\n");
    // The answer must come in the client's own version, 1.0.
    EXPECT_EQ(answer.rfind("HTTP/1.0 200 ", 0), 0u) << answer;
}

TEST(EmulatorTlsTest, ServesHttpsWithTheGivenCertificate) {
    SelfSignedCertificate certificate;
    EmulatorProcess emulator(
        {"--tls-cert", certificate.certPath(), "--tls-key", certificate.keyPath()});
    ASSERT_EQ(emulator.baseUrl().rfind("https://127.0.0.1:", 0), 0u) << emulator.baseUrl();

    // Verification against the generated certificate proves it is the one served.
    BeastHttpClient client(emulator.baseUrl(), certificate.certPath());
    // Creates a wallet and logs in over TLS, so requests with bodies are covered too.
    const std::string token = tokenFor(client, createWallet(client));
    EXPECT_EQ(client.get("/wallet", auth(token)).status, 200);
    // The three requests shared one connection, so keep-alive works over TLS as it does in plain
    // HTTP.
    EXPECT_EQ(client.connectionsOpened(), 1);

    // The same port without TLS: the client must get an error, not an answer in the clear.
    BeastHttpClient plain("http://127.0.0.1:" + std::to_string(emulator.port()));
    EXPECT_THROW(plain.get("/_emulator/health"), std::runtime_error);
    // The failed plain connection must not disturb the TLS client or, below, the clean exit.
    EXPECT_EQ(client.get("/_emulator/health").status, 200);
    EXPECT_EQ(emulator.stop(), 0);
}

}  // namespace
}  // namespace vantrel::testing
