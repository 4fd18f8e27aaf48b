// The running emulator against hostile clients: every input must end in an answer or a
// closed connection, with the process alive, the next client served and the memory
// bounded.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "EmulatorTestSupport.h"
#include "LoopbackPorts.h"
#include "SelfSignedCertificate.h"

namespace vantrel::testing {
namespace {

// Well above what the emulator needs and far below what the inputs made it hold before
// they were bounded (200 MB and more). AddressSanitizer keeps up to 256 MiB of freed
// memory in quarantine and pads every block, so its build gets a looser bound; it also
// makes formatting about ten times slower.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kResidentBoundKiB = 768 * 1024;
constexpr long kHistoriesCpuBoundMs = 8000;
#else
constexpr long kResidentBoundKiB = 100 * 1024;
constexpr long kHistoriesCpuBoundMs = 1500;
#endif

class Socket {
public:
    explicit Socket(unsigned short port, int timeoutSeconds = 10) {
        fd_ = connectOnLoopback(port, timeoutSeconds);
    }
    ~Socket() { ::close(fd_); }
    int fd() const { return fd_; }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // Sends until done or the peer stops taking bytes; false when cut short.
    bool sendAll(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0) {
                return false;
            }
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    // Reads until `marker` has come; less when the peer closed or stayed silent first.
    std::string readUntil(const std::string& marker) {
        std::string answer;
        char chunk[4096];
        while (answer.find(marker) == std::string::npos) {
            const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
            if (got <= 0) {
                break;
            }
            answer.append(chunk, static_cast<std::size_t>(got));
        }
        return answer;
    }

    // Everything until the peer closes, resets or stays silent past the timeout.
    std::string readToEnd() {
        std::string answer;
        char chunk[65536];
        for (ssize_t got; (got = ::recv(fd_, chunk, sizeof chunk, 0)) > 0;) {
            answer.append(chunk, static_cast<std::size_t>(got));
        }
        return answer;
    }

private:
    int fd_ = -1;
};

// Sends on one thread while reading on another, so that neither side's buffers can
// stall a large exchange; returns what the emulator wrote before it closed.
std::string sendAndRead(unsigned short port, const std::string& bytes) {
    Socket socket(port);
    std::thread sender([&] { socket.sendAll(bytes); });
    std::string answer = socket.readToEnd();
    sender.join();
    return answer;
}

// The last 2,000 bytes of what the emulator wrote on its standard error.
std::string endOfLog(const EmulatorProcess& emulator) {
    const std::string log = emulator.capturedStderr();
    return log.substr(log.size() - std::min<std::size_t>(log.size(), 2000));
}

int countOf(const std::string& text, const std::string& what) {
    int count = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

const std::string kHost = "Host: 127.0.0.1\r\n";

std::string chunkedPost(const std::string& rest) {
    return "POST /login HTTP/1.1\r\n" + kHost + "Transfer-Encoding: chunked\r\n\r\n" + rest;
}

// A POST with a Content-Length that matches its body.
std::string postOf(const std::string& path, const std::string& body,
                   const std::string& extraHeaders = "") {
    return "POST " + path + " HTTP/1.1\r\n" + kHost + extraHeaders +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string repeated(int times, const std::string& text) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

// Holds `count` connections open, each having sent `partial`, while `during` runs.
void holdConnections(unsigned short port, int count, const std::string& partial,
                     const std::function<void()>& during) {
    std::vector<std::unique_ptr<Socket>> held;
    for (int i = 0; i < count; ++i) {
        held.push_back(std::make_unique<Socket>(port));
        held.back()->sendAll(partial);
    }
    during();
}

struct Case {
    const char* name;
    // Attacks the emulator at the port; returns what it answered.
    std::function<std::string(unsigned short port, BeastHttpClient& client)> attack;
    // The answer must start with this; empty: any answer, or none.
    std::string statusLine;
};

std::vector<Case> hostileInputs() {
    auto raw = [](std::string bytes) {
        return [bytes](unsigned short port, BeastHttpClient&) { return sendAndRead(port, bytes); };
    };
    return {
        {"trailer value of 65534 bytes",
         raw(chunkedPost("0\r\nT: " + std::string(65534, 'x') + "\r\n\r\n")), "HTTP/1.1 431 "},
        {"trailer name of 65534 bytes",
         raw(chunkedPost("0\r\n" + std::string(65534, 'T') + ": x\r\n\r\n")), "HTTP/1.1 431 "},
        {"trailer value of 65533 bytes",
         raw(chunkedPost("0\r\nT: " + std::string(65533, 'x') + "\r\n\r\n")), "HTTP/1.1 431 "},
        {"trailers that pass 16 KiB together",
         raw(chunkedPost("0\r\n" + repeated(40, "T: " + std::string(500, 'v') + "\r\n") + "\r\n")),
         "HTTP/1.1 431 "},
        {"200 trailers of 60 KB",
         raw(chunkedPost("0\r\n" + repeated(200, "T: " + std::string(60000, 'v') + "\r\n") +
                         "\r\n")),
         "HTTP/1.1 431 "},
        {"chunk extension of 8 MB",
         raw(chunkedPost("5;" + std::string(8 * 1024 * 1024, 'e') + "\r\nhello\r\n0\r\n\r\n")),
         "HTTP/1.1 400 "},
        {"chunk extensions that pass 16 KiB together",
         raw(chunkedPost(repeated(20, "1;e=" + std::string(1000, 'x') + "\r\na\r\n") +
                         "0\r\n\r\n")),
         "HTTP/1.1 400 "},
        // Each part alone is well under the limit; only their sum passes it. The path
        // answers 200 when served, so a request let through would show.
        {"a header and chunk extensions that pass 16 KiB only together",
         raw("POST /createWallet HTTP/1.1\r\n" + kHost + "X: " + std::string(10000, 'h') +
             "\r\nTransfer-Encoding: chunked\r\n\r\n" +
             repeated(8, "1;e=" + std::string(1000, 'x') + "\r\na\r\n") + "0\r\n\r\n"),
         "HTTP/1.1 400 "},
        {"a header, chunk extensions and trailers that pass 16 KiB only together",
         raw("POST /createWallet HTTP/1.1\r\n" + kHost + "X: " + std::string(6000, 'h') +
             "\r\nTransfer-Encoding: chunked\r\n\r\n" +
             repeated(6, "1;e=" + std::string(1000, 'x') + "\r\na\r\n") +
             "0\r\nT: " + std::string(6000, 't') + "\r\n\r\n"),
         "HTTP/1.1 431 "},
        {"Transfer-Encoding gzip smuggling a second request",
         raw("POST /login HTTP/1.1\r\n" + kHost +
             "Transfer-Encoding: gzip\r\n\r\nGET /_emulator/health HTTP/1.1\r\n" + kHost + "\r\n"),
         "HTTP/1.1 400 "},
        {"Transfer-Encoding chunked, identity",
         raw("POST /login HTTP/1.1\r\n" + kHost +
             "Transfer-Encoding: chunked, identity\r\n\r\n0\r\n\r\nGET /_emulator/health "
             "HTTP/1.1\r\n" +
             kHost + "\r\n"),
         "HTTP/1.1 400 "},
        {"cross-origin reset from a web page",
         raw("POST /_emulator/reset HTTP/1.1\r\n" + kHost +
             "Origin: http://evil.example\r\nContent-Type: text/plain\r\nContent-Length: "
             "0\r\nConnection: close\r\n\r\n"),
         "HTTP/1.1 403 "},
        {"rebound Host name",
         raw("GET /_emulator/health HTTP/1.1\r\nHost: evil.example:8080\r\nConnection: "
             "close\r\n\r\n"),
         "HTTP/1.1 403 "},
        {"malformed request line", raw("GET\x01/ HTTP/9.9\r\n\r\n"), "HTTP/1.1 400 "},
        {"1 MB header", raw("GET /wallet HTTP/1.1\r\nX: " + std::string(1 << 20, 'h') + "\r\n\r\n"),
         "HTTP/1.1 431 "},
        {"invalid UTF-8 in a body",
         raw(postOf("/login", "{\"login\":\"\xff\xfe\",\"password\":\"\"}",
                    "Connection: close\r\n")),
         "HTTP/1.1 400 "},
        {"JSON nested 60,000 deep",
         raw(postOf("/login", std::string(60000, '['), "Connection: close\r\n")), "HTTP/1.1 400 "},
        {"body over the limit",
         raw("POST /login HTTP/1.1\r\n" + kHost + "Content-Length: 100000000\r\n\r\n" +
             std::string(1 << 20, 'x')),
         "HTTP/1.1 413 "},
        {"10,001 pipelined requests",
         [](unsigned short port, BeastHttpClient&) {
             const std::string answer = sendAndRead(
                 port, repeated(10000, "GET /_emulator/health HTTP/1.1\r\n" + kHost + "\r\n") +
                           "GET /_emulator/health HTTP/1.1\r\n" + kHost +
                           "Connection: close\r\n\r\n");
             EXPECT_EQ(countOf(answer, "HTTP/1.1 200 "), 10001);
             return answer;
         },
         "HTTP/1.1 200 "},
        {"500 connections each holding half a header",
         [](unsigned short port, BeastHttpClient& client) {
             holdConnections(port, 500, "GET /wallet HTTP/1.1\r\nX-Slow: ", [&] {
                 EXPECT_EQ(client.get("/_emulator/health").status, 200);
             });
             return std::string();
         },
         ""},
        {"1,500 connections at once, past the cap",
         [](unsigned short port, BeastHttpClient&) {
             holdConnections(port, 1500, "", [] {});
             return std::string();
         },
         ""},
        // The report's flood was 20,000 over 400 connections; 2,000 show the same (the
        // queue is full at once) in a time that suits the sanitizer build too.
        {"2,000 pipelined bogus logins over 400 connections",
         [](unsigned short port, BeastHttpClient& client) {
             const std::string body = "{\"login\":\"nobody\",\"password\":\"\"}";
             std::vector<std::unique_ptr<Socket>> sockets;
             for (int i = 0; i < 400; ++i) {
                 sockets.push_back(std::make_unique<Socket>(port, 60));
                 sockets.back()->sendAll(repeated(4, postOf("/login", body)) +
                                         postOf("/login", body, "Connection: close\r\n"));
             }
             // Sent in no time; the cheap endpoints must answer while it is worked off.
             EXPECT_EQ(client.get("/_emulator/health").status, 200);
             EXPECT_EQ(client.get("/wallet", auth("unknown")).status, 401);
             std::map<std::string, int> statuses;
             for (auto& socket : sockets) {
                 const std::string answers = socket->readToEnd();
                 for (const char* status : {"401", "503"}) {
                     statuses[status] += countOf(answers, std::string("HTTP/1.1 ") + status);
                 }
                 EXPECT_EQ(countOf(answers, "HTTP/1.1 503"), countOf(answers, "Retry-After: 1"));
             }
             EXPECT_EQ(statuses["401"] + statuses["503"], 2000)
                 << "every login is answered: 401, or 503 while the queue is full";
             return std::string();
         },
         ""},
    };
}

TEST(EmulatorRobustnessTest, HostileInputsLeaveItAliveResponsiveAndBounded) {
    EmulatorProcess emulator;
    BeastHttpClient client(emulator.baseUrl());
    const WalletCredentials wallet = createWallet(client);
    for (const Case& c : hostileInputs()) {
        SCOPED_TRACE(c.name);
        const std::string answer = c.attack(emulator.port(), client);
        if (!c.statusLine.empty()) {
            EXPECT_EQ(answer.rfind(c.statusLine, 0), 0u) << c.name << ": " << answer.substr(0, 200);
        }
        ASSERT_TRUE(emulator.running()) << c.name << " ended the process";
        EXPECT_EQ(BeastHttpClient(emulator.baseUrl()).get("/_emulator/health").status, 200)
            << c.name << ": the next client is not answered";
        const long resident = emulator.residentKiB();
        EXPECT_LT(resident, kResidentBoundKiB)
            << c.name << ": resident size " << resident << " KiB";
    }
    EXPECT_EQ(login(client, wallet.id, wallet.password).status, 200)
        << "the state survived every input, the cross-origin reset included";
}

// A state file with two wallets whose one history is long: what a client could build
// with transfers, without waiting for them.
std::string longHistoryState(int transfers) {
    json transactions = json::array();
    for (int i = 0; i < transfers; ++i) {
        transactions.push_back({{"_id", "t" + std::to_string(i)},
                                {"walletFrom", "alice"},
                                {"walletTo", "bob"},
                                {"amount", 0.00000001},
                                {"isExternal", false},
                                {"time", "2026-12-22T17:42:21.123Z"}});
    }
    return json{{"wallets",
                 {{{"id", "alice"}, {"password", "alice-secret"}, {"balance", 100}},
                  {{"id", "bob"}, {"password", "bob-secret"}, {"balance", 100}}}},
                {"transactions", transactions},
                {"tokens", {{{"token", "alice-token"}, {"walletId", "alice"}}}}}
        .dump();
}

class TempFile {
public:
    explicit TempFile(const std::string& text) {
        char name[] = "/tmp/vantrel-emulator-state-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            throw std::runtime_error("cannot write a temporary file");
        }
        ::close(fd);
        path_ = name;
    }
    ~TempFile() { ::unlink(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Waits until the request log shows `count` answers starting with `line` ("GET /x 200"):
// each is logged once its answer is made, before any of it is written. The answers take
// milliseconds; the deadline is for a loaded machine, and short of the test's timeout
// so that the failure says what was missing.
::testing::AssertionResult waitUntilAnswered(const EmulatorProcess& emulator,
                                             const std::string& line, int count) {
    constexpr auto kDeadline = std::chrono::seconds(30);
    const auto until = std::chrono::steady_clock::now() + kDeadline;
    for (;;) {
        const int seen = countOf(emulator.capturedStderr(), line + " ");
        if (seen >= count) {
            return ::testing::AssertionSuccess();
        }
        if (std::chrono::steady_clock::now() >= until) {
            return ::testing::AssertionFailure()
                   << "after " << kDeadline.count() << " s the log shows " << seen << " of "
                   << count << " answers \"" << line << "\"";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// The largest resident size over a few samples, so that a window being made is seen.
long peakResidentKiB(const EmulatorProcess& emulator) {
    long peak = 0;
    for (int i = 0; i < 5; ++i) {
        peak = std::max(peak, emulator.residentKiB());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return peak;
}

// 20,000 records make an answer of about 5.5 MB: held whole by each of 60 readers that
// never read, that was 400 MB and more; written a window at a time it is a few MB.
constexpr int kLongHistory = 20000;
constexpr int kSlowReaders = 60;

// Readers that ask for a long answer and never read it; held open while `during` runs.
void slowReaders(unsigned short port, const std::string& request,
                 const std::function<void()>& during) {
    std::vector<std::unique_ptr<Socket>> readers;
    for (int i = 0; i < kSlowReaders; ++i) {
        readers.push_back(std::make_unique<Socket>(port, 60));
        const int small = 4096;  // keeps what the kernel takes off the server's hands small
        ::setsockopt(readers.back()->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        readers.back()->sendAll(request);
    }
    during();
}

struct BudgetCase {
    const char* name;
    std::vector<std::string> args;  // besides --state with the long history
    // Runs against the emulator; the resident size is checked while it runs (peak).
    std::function<void(EmulatorProcess&, BeastHttpClient&)> scenario;
};

std::vector<BudgetCase> budgetCases() {
    return {
        {"slow readers of a long history",
         {},
         [](EmulatorProcess& emulator, BeastHttpClient& client) {
             slowReaders(
                 emulator.port(),
                 "GET /transaction HTTP/1.1\r\n" + kHost + "Authorization: alice-token\r\n\r\n",
                 [&] {
                     ASSERT_TRUE(waitUntilAnswered(emulator, "GET /transaction 200", kSlowReaders));
                     const long resident = peakResidentKiB(emulator);
                     EXPECT_LT(resident, kResidentBoundKiB) << resident << " KiB";
                     EXPECT_EQ(client.get("/wallet", auth("alice-token")).status, 200);
                 });
             // A reader that reads gets the whole history, in order.
             const json history = bodyOf(client.get("/transaction", auth("alice-token")));
             ASSERT_TRUE(history.is_array());
             ASSERT_EQ(history.size(), static_cast<std::size_t>(kLongHistory));
             EXPECT_EQ(history.back().at("_id"), "t" + std::to_string(kLongHistory - 1));
         }},
        {"slow readers of the state export",
         {},
         [](EmulatorProcess& emulator, BeastHttpClient& client) {
             slowReaders(
                 emulator.port(), "GET /_emulator/state HTTP/1.1\r\n" + kHost + "\r\n", [&] {
                     ASSERT_TRUE(
                         waitUntilAnswered(emulator, "GET /_emulator/state 200", kSlowReaders));
                     const long resident = peakResidentKiB(emulator);
                     EXPECT_LT(resident, kResidentBoundKiB) << resident << " KiB";
                     EXPECT_EQ(client.get("/wallet", auth("alice-token")).status, 200);
                 });
             const json state = bodyOf(client.get("/_emulator/state"));
             ASSERT_TRUE(state.is_object());
             EXPECT_EQ(state.at("transactions").size(), static_cast<std::size_t>(kLongHistory));
         }},
        {"fault rules up to their bound, each of many small values",
         {},
         [](EmulatorProcess& emulator, BeastHttpClient& client) {
             // About 60 KB of text each, which took about 6 MB as a tree.
             json body = json::array();
             for (int i = 0; i < 29000; ++i) {
                 body.push_back(0);
             }
             const json rule =
                 json::array({{{"method", "GET"},
                               {"path", "/wallet"},
                               {"fault", {{"kind", "status"}, {"status", 503}, {"body", body}}}}});
             int added = 0;
             int status = 200;
             for (int i = 0; i < 60 && status == 200; ++i) {
                 const HttpResponse answer = client.post("/_emulator/faults", rule.dump());
                 status = answer.status;
                 if (status == 200) {
                     ++added;
                     EXPECT_EQ(bodyOf(answer).size(), 1u) << "answers the rule it added alone";
                 }
             }
             EXPECT_EQ(status, 400) << "refused once the rules' text passes its bound";
             EXPECT_GT(added, 10);
             EXPECT_EQ(bodyOf(client.get("/_emulator/faults")).size(),
                       static_cast<std::size_t>(added));
             const long resident = peakResidentKiB(emulator);
             EXPECT_LT(resident, kResidentBoundKiB) << resident << " KiB";
             const HttpResponse faulted = client.get("/wallet", auth("alice-token"));
             EXPECT_EQ(faulted.status, 503);
             EXPECT_EQ(bodyOf(faulted), body);
         }},
    };
}

TEST(EmulatorRobustnessTest, LongAnswersAndFaultRulesStayWithinTheMemoryBudget) {
    const TempFile state(longHistoryState(kLongHistory));
    for (const BudgetCase& c : budgetCases()) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--state", state.path()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        EmulatorProcess::Options options;
        options.extraArgs = args;
        options.quiet = false;  // the request log tells when the readers were answered
        options.captureStderr = true;
        EmulatorProcess emulator(options);
        BeastHttpClient client(emulator.baseUrl());
        c.scenario(emulator, client);
        ASSERT_TRUE(emulator.running()) << c.name << " ended the process";
        EXPECT_EQ(BeastHttpClient(emulator.baseUrl()).get("/_emulator/health").status, 200);
    }
}

HttpResponse transferOne(BeastHttpClient& client, const std::string& token,
                         const WalletCredentials& to) {
    return client.post("/transfer", json{{"walletTo", to.id}, {"amount", 1}}.dump(), auth(token));
}

struct CapCase {
    const char* name;
    std::vector<std::string> args;
    std::function<void(BeastHttpClient&)> scenario;
};

std::vector<CapCase> capCases() {
    return {
        {"wallets",
         {"--max-wallets", "2"},
         [](BeastHttpClient& client) {
             createWallet(client);
             createWallet(client);
             expectError(client.post("/createWallet"), 507);
             EXPECT_EQ(client.post("/_emulator/reset").status, 200);
             createWallet(client);  // a reset frees the room
         }},
        {"live tokens of one wallet",
         {"--max-tokens", "2"},
         [](BeastHttpClient& client) {
             const WalletCredentials a = createWallet(client);
             const std::string first = tokenFor(client, a);
             const std::string second = tokenFor(client, a);
             const std::string third = tokenFor(client, a);
             expectError(client.get("/wallet", auth(first)), 401);  // the oldest goes
             EXPECT_EQ(client.get("/wallet", auth(second)).status, 200);
             EXPECT_EQ(client.get("/wallet", auth(third)).status, 200);
             EXPECT_EQ(bodyOf(client.get("/_emulator/state")).at("tokens").size(), 2u);
         }},
        {"one wallet's history",
         {"--max-wallet-transactions", "3"},
         [](BeastHttpClient& client) {
             const WalletCredentials a = createWallet(client);
             const WalletCredentials b = createWallet(client);
             const WalletCredentials c = createWallet(client);
             const std::string fromA = tokenFor(client, a);
             EXPECT_EQ(transferOne(client, fromA, b).status, 200);
             EXPECT_EQ(transferOne(client, fromA, b).status, 200);
             expectError(transferOne(client, fromA, c), 507);                // a's history is full
             expectError(transferOne(client, tokenFor(client, c), b), 507);  // b's is
             EXPECT_EQ(bodyOf(client.get("/transaction", auth(fromA))).size(), 3u);
             EXPECT_EQ(bodyOf(client.get("/wallet", auth(fromA))).at("balance"), 98)
                 << "a refused transfer changes nothing";
         }},
        {"all transactions",
         {"--max-transactions", "4"},
         [](BeastHttpClient& client) {
             const WalletCredentials a = createWallet(client);
             const WalletCredentials b = createWallet(client);
             const std::string fromA = tokenFor(client, a);
             EXPECT_EQ(transferOne(client, fromA, b).status, 200);
             EXPECT_EQ(transferOne(client, fromA, b).status, 200);
             expectError(transferOne(client, fromA, b), 507);
             expectError(client.post("/createWallet"), 507);  // its funding is a transaction
             EXPECT_EQ(bodyOf(client.get("/_emulator/state")).at("transactions").size(), 4u);
         }},
    };
}

// Past each cap a request is refused with 507 and changes nothing; what the cap keeps
// still works.
TEST(EmulatorRobustnessTest, CapsOnWalletsTransactionsAndTokensRefuseWith507) {
    for (const CapCase& c : capCases()) {
        SCOPED_TRACE(c.name);
        EmulatorProcess emulator(c.args);
        BeastHttpClient client(emulator.baseUrl());
        c.scenario(client);
        ASSERT_TRUE(emulator.running());
        EXPECT_EQ(BeastHttpClient(emulator.baseUrl()).get("/_emulator/health").status, 200);
        EXPECT_LT(emulator.residentKiB(), kResidentBoundKiB);
    }
}

// A refused request's body must not be read as the next request.
TEST(EmulatorRobustnessTest, UnsupportedTransferEncodingClosesWithOneAnswer) {
    EmulatorProcess emulator;
    for (const char* encoding : {"gzip", "chunked, identity", "identity", "CHUNKED;x"}) {
        SCOPED_TRACE(encoding);
        const std::string answer = sendAndRead(
            emulator.port(), "POST /_emulator/reset HTTP/1.1\r\n" + kHost +
                                 "Transfer-Encoding: " + encoding +
                                 "\r\n\r\nGET /_emulator/health HTTP/1.1\r\n" + kHost + "\r\n");
        EXPECT_EQ(answer.rfind("HTTP/1.1 400 ", 0), 0u) << answer;
        EXPECT_EQ(countOf(answer, "HTTP/1.1 "), 1) << answer;
    }
}

// The same bytes over TLS, where the escaped exception used to print "terminate called
// without an active exception" and end the process.
std::string sendAndReadOverTls(unsigned short port, const std::string& bytes) {
    Socket socket(port);
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()),
                                                              SSL_CTX_free);
    std::unique_ptr<SSL, decltype(&SSL_free)> tls(SSL_new(context.get()), SSL_free);
    SSL_set_fd(tls.get(), socket.fd());
    if (SSL_connect(tls.get()) != 1) {
        throw std::runtime_error("TLS handshake failed");
    }
    for (std::size_t sent = 0; sent < bytes.size();) {
        const int wrote =
            SSL_write(tls.get(), bytes.data() + sent,
                      static_cast<int>(std::min<std::size_t>(bytes.size() - sent, 16384)));
        if (wrote <= 0) {
            break;  // the server stopped reading: its refusal is what counts
        }
        sent += static_cast<std::size_t>(wrote);
    }
    std::string answer;
    char chunk[4096];
    for (int got; (got = SSL_read(tls.get(), chunk, sizeof chunk)) > 0;) {
        answer.append(chunk, static_cast<std::size_t>(got));
    }
    return answer;
}

TEST(EmulatorRobustnessTest, OversizedTrailersOverTlsAreRefusedAndTheServerCarriesOn) {
    SelfSignedCertificate certificate;
    EmulatorProcess emulator(
        {"--tls-cert", certificate.certPath(), "--tls-key", certificate.keyPath()});
    for (const std::string& trailer :
         {"T: " + std::string(65534, 'x'), std::string(65534, 'T') + ": x"}) {
        const std::string answer =
            sendAndReadOverTls(emulator.port(), chunkedPost("0\r\n" + trailer + "\r\n\r\n"));
        EXPECT_EQ(answer.rfind("HTTP/1.1 431 ", 0), 0u) << answer.substr(0, 200);
        ASSERT_TRUE(emulator.running());
        BeastHttpClient client(emulator.baseUrl());
        EXPECT_EQ(client.get("/_emulator/health").status, 200);
    }
}

// A request body that stops coming gets the idle timeout when that is the
// shorter of the two limits (the body's own is 10 s): the connection is closed
// then, long before a receive here gives up at 5 s.
TEST(EmulatorRobustnessTest, AStalledBodyEndsAtTheShorterOfItsLimits) {
    EmulatorProcess::Options options;
    options.extraArgs = {"--idle-timeout", "300"};
    EmulatorProcess emulator(options);
    Socket socket(emulator.port(), 5);
    ASSERT_TRUE(socket.sendAll("POST /login HTTP/1.1\r\n" + kHost +
                               "Content-Type: application/json\r\n"
                               "Content-Length: 100\r\n\r\n{"));
    std::string answer;
    char chunk[4096];
    ssize_t got = 0;
    while ((got = ::recv(socket.fd(), chunk, sizeof chunk, 0)) > 0) {
        answer.append(chunk, static_cast<std::size_t>(got));
    }
    EXPECT_EQ(got, 0) << "still open after 5 s (errno " << errno << ")";
    EXPECT_EQ(answer.find("HTTP/1.1 400"), std::string::npos) << answer;
}

// Short of descriptors, the accept loop must neither spin nor stop for good.
TEST(EmulatorRobustnessTest, HeldConnectionsPastTheDescriptorLimitDoNotSpinTheAcceptLoop) {
    EmulatorProcess::Options options;
    options.maxOpenFiles = 128;
    options.extraArgs = {"--idle-timeout", "500"};
    EmulatorProcess emulator(options);
    {
        std::vector<std::unique_ptr<Socket>> held;
        for (int i = 0; i < 200; ++i) {
            held.push_back(std::make_unique<Socket>(emulator.port()));
        }
        const auto cpuBefore = emulator.cpuTime();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_LT((emulator.cpuTime() - cpuBefore).count(), 300)
            << "CPU milliseconds used in one second while holding 200 idle connections";
    }
    // The held connections are gone (closed here, or by the idle timeout): served again.
    int status = 0;
    for (int attempt = 0; attempt < 50 && status != 200; ++attempt) {
        try {
            status = BeastHttpClient(emulator.baseUrl()).get("/_emulator/health").status;
        } catch (const std::runtime_error&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    EXPECT_EQ(status, 200);
    EXPECT_TRUE(emulator.running());
}

// With a descriptor limit of 128 the connection cap is 64 (64 descriptors are kept for
// the process itself).
constexpr int kLoweredCap = 64;

EmulatorProcess::Options withLoweredCap(std::vector<std::string> extraArgs = {}) {
    EmulatorProcess::Options options;
    options.maxOpenFiles = kLoweredCap + 64;
    options.extraArgs = std::move(extraArgs);
    return options;
}

const std::string kHealth = "GET /_emulator/health HTTP/1.1\r\n" + kHost + "\r\n";
const std::string kHealthy = R"({"status":"ok"})";

// One client holding every connection open and idle must not lock the others out.
TEST(EmulatorFairnessTest, AtTheCapTheLongestIdleConnectionMakesRoomForANewClient) {
    EmulatorProcess emulator(withLoweredCap());
    std::vector<std::unique_ptr<Socket>> held;
    for (int i = 0; i < kLoweredCap; ++i) {
        held.push_back(std::make_unique<Socket>(emulator.port()));
        ASSERT_TRUE(held.back()->sendAll(kHealth));
        // Answered, so accepted and now idle, the first one longest.
        ASSERT_NE(held.back()->readUntil(kHealthy).find(kHealthy), std::string::npos) << i;
    }
    BeastHttpClient newcomer(emulator.baseUrl());
    EXPECT_EQ(newcomer.get("/_emulator/health").status, 200);
    EXPECT_EQ(held.front()->readToEnd(), "") << "the longest idle connection is closed";
    ASSERT_TRUE(held.back()->sendAll(kHealth));
    EXPECT_NE(held.back()->readUntil(kHealthy).find(kHealthy), std::string::npos)
        << "the others are kept";
}

TEST(EmulatorFairnessTest, SilentTlsHandshakesAtTheCapMakeRoomForANewClient) {
    SelfSignedCertificate certificate;
    EmulatorProcess emulator(
        withLoweredCap({"--tls-cert", certificate.certPath(), "--tls-key", certificate.keyPath()}));
    std::vector<std::unique_ptr<Socket>> silent;
    for (int i = 0; i < kLoweredCap; ++i) {
        silent.push_back(std::make_unique<Socket>(emulator.port()));
    }
    BeastHttpClient newcomer(emulator.baseUrl(), certificate.certPath());
    EXPECT_EQ(newcomer.get("/_emulator/health").status, 200);
}

// A client that connects and never starts its handshake holds its connection for the
// handshake timeout, 3 s, not for the idle timeout (30 s by default): the close is
// awaited for at most 15 s.
TEST(EmulatorRobustnessTest, ASilentTlsClientIsDroppedAfterTheHandshakeTimeout) {
    SelfSignedCertificate certificate;
    EmulatorProcess emulator(
        {"--tls-cert", certificate.certPath(), "--tls-key", certificate.keyPath()});
    Socket silent(emulator.port(), /*timeoutSeconds=*/15);
    const auto connected = std::chrono::steady_clock::now();
    char byte = 0;
    const ssize_t got = ::recv(silent.fd(), &byte, 1, 0);
    const int error = errno;
    const auto waited = std::chrono::steady_clock::now() - connected;
    EXPECT_TRUE(got == 0 || (got < 0 && error == ECONNRESET))
        << "not closed within 15 s: " << (got < 0 ? std::strerror(error) : "a byte came");
    EXPECT_GE(waited, std::chrono::seconds(2)) << "closed before its handshake could time out";
    BeastHttpClient client(emulator.baseUrl(), certificate.certPath());
    EXPECT_EQ(client.get("/_emulator/health").status, 200);
}

// Connections busy with a request are never closed for a new one: at the cap, with all of
// them busy, the new connection is closed at once, and one short of it, it is served.
TEST(EmulatorFairnessTest, TheCapHoldsExactlyWhenEveryConnectionIsBusy) {
    // valgrind keeps descriptors of its own and lowers the limit that the
    // emulator inherits, which then caps connections lower than this test
    // counts on.
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload != nullptr && std::strstr(preload, "vgpreload") != nullptr) {
        GTEST_SKIP() << "the emulator's cap follows a descriptor limit that valgrind lowers";
    }
    // The rule comes from a file: a control connection would take a place of
    // its own until the emulator has seen it close.
    const TempFile rules(
        R"([{"method":"GET","path":"/wallet","fault":{"kind":"delay","ms":60000}}])");
    EmulatorProcess::Options options = withLoweredCap({"--faults", rules.path()});
    options.quiet = false;
    options.captureStderr = true;  // the log shows when a request has been read
    EmulatorProcess emulator(options);
    const std::string slowRequest = "GET /wallet HTTP/1.1\r\n" + kHost + "\r\n";
    std::vector<std::unique_ptr<Socket>> busy;
    auto holdBusy = [&](int count) {
        for (int i = 0; i < count; ++i) {
            busy.push_back(std::make_unique<Socket>(emulator.port()));
            ASSERT_TRUE(busy.back()->sendAll(slowRequest));
        }
        // Logged when handled, before the delay: read, and now waiting to answer.
        const int expected = static_cast<int>(busy.size());
        for (int polls = 0; countOf(emulator.capturedStderr(), "GET /wallet 401") < expected;
             ++polls) {
            ASSERT_LT(polls, 3000) << emulator.capturedStderr();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    holdBusy(kLoweredCap - 1);
    Socket belowCap(emulator.port());
    ASSERT_TRUE(belowCap.sendAll(kHealth));
    EXPECT_NE(belowCap.readUntil(kHealthy).find(kHealthy), std::string::npos)
        << "one short of the cap, a new connection is served";

    // The connection that just answered counts as busy until the emulator has
    // finished writing that answer, which its client cannot see: a busy request
    // that meets that moment is closed at once, and goes again.
    const int expected = static_cast<int>(busy.size()) + 1;
    for (int attempts = 0;; ++attempts) {
        ASSERT_LT(attempts, 100) << "the idle connection never made room";
        busy.push_back(std::make_unique<Socket>(emulator.port()));
        ASSERT_TRUE(busy.back()->sendAll(slowRequest));
        bool closed = false;
        for (int polls = 0; countOf(emulator.capturedStderr(), "GET /wallet 401") < expected;
             ++polls) {
            ASSERT_LT(polls, 3000) << emulator.capturedStderr();
            char byte;
            closed = ::recv(busy.back()->fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
            if (closed) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!closed) break;
        busy.pop_back();
    }
    EXPECT_EQ(belowCap.readToEnd(), "") << "the idle one made room for the last busy one";
    Socket pastCap(emulator.port());
    pastCap.sendAll(kHealth);
    EXPECT_EQ(pastCap.readToEnd(), "") << "at the cap, every connection busy: closed at once";
    EXPECT_TRUE(emulator.running());
}

// A connection that sent its header and stalls in its body waits for its client as an
// idle one does: at the cap, the one whose body began longest ago makes room.
TEST(EmulatorFairnessTest, AtTheCapAConnectionStalledInItsBodyMakesRoomForANewClient) {
    EmulatorProcess emulator(withLoweredCap());
    const std::string stalled =
        "POST /transfer HTTP/1.1\r\n" + kHost + "Content-Length: 65536\r\n\r\n{";
    std::vector<std::unique_ptr<Socket>> held;
    for (int i = 0; i < kLoweredCap; ++i) {
        held.push_back(std::make_unique<Socket>(emulator.port()));
        // Answered first, so accepted and read up to the next request's start.
        ASSERT_TRUE(held.back()->sendAll(kHealth));
        ASSERT_NE(held.back()->readUntil(kHealthy).find(kHealthy), std::string::npos) << i;
        ASSERT_TRUE(held.back()->sendAll(stalled));
    }
    BeastHttpClient newcomer(emulator.baseUrl());
    EXPECT_EQ(newcomer.get("/_emulator/health").status, 200);
    EXPECT_EQ(held.front()->readToEnd(), "") << "the body begun longest ago is closed";
    EXPECT_TRUE(emulator.running());
}

// A client that asks for long answers on every connection and never reads them must not
// lock others out: a connection whose client has taken no byte of its answer for 2 s
// waits for its client, and at the cap it is closed for a newcomer as an idle one is.
TEST(EmulatorFairnessTest, AtTheCapAnswersNobodyReadsMakeRoomForANewClient) {
    constexpr int kCap = 236;
    constexpr int kHolders = 260;
    const TempFile state(longHistoryState(5000));
    EmulatorProcess::Options options;
    options.maxOpenFiles = kCap + 64;
    options.extraArgs = {"--state", state.path()};
    EmulatorProcess emulator(options);
    const std::string ask =
        "GET /transaction HTTP/1.1\r\n" + kHost + "Authorization: alice-token\r\n\r\n";
    std::vector<std::unique_ptr<Socket>> holders;
    for (int i = 0; i < kHolders; ++i) {
        holders.push_back(std::make_unique<Socket>(emulator.port()));
        const int small = 1024;
        ::setsockopt(holders.back()->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        ASSERT_TRUE(holders.back()->sendAll(ask));
    }
    // Each holder's answer has begun (then nothing more is read), or it was closed at
    // once past the cap.
    int answering = 0;
    for (auto& holder : holders) {
        answering += holder->readUntil("\r\n\r\n").rfind("HTTP/1.1 200 ", 0) == 0 ? 1 : 0;
    }
    ASSERT_GE(answering, kCap - 16) << "the holders fill the cap";
    // The newcomer's connections are closed at once until the unread answers have
    // stalled for 2 s; then one of them makes room.
    const auto start = std::chrono::steady_clock::now();
    bool served = false;
    int attempts = 0;
    while (!served && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
        ++attempts;
        Socket newcomer(emulator.port(), 5);
        newcomer.sendAll("GET /_emulator/health HTTP/1.1\r\n" + kHost +
                         "Connection: close\r\n\r\n");
        served = newcomer.readToEnd().find(kHealthy) != std::string::npos;
        if (!served) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(served) << attempts << " attempts, none served";
    EXPECT_LT(waited, std::chrono::seconds(3))
        << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms";
    EXPECT_TRUE(emulator.running());
}

// A standard error that nobody reads fills its pipe after some hundred lines; serving
// must not wait for it. Every request is answered, and the emulator still stops at once.
TEST(EmulatorLogTest, AStandardErrorNobodyReadsNeverStopsTheServer) {
    EmulatorProcess::Options options;
    options.quiet = false;
    options.stderrUnread = true;
    EmulatorProcess emulator(options);
    // About 40 bytes a line: 20,000 lines are ten times what the pipe holds.
    constexpr int kConnections = 4;
    constexpr int kEach = 5000;
    std::vector<std::string> answers(kConnections);
    std::vector<std::thread> clients;
    for (int c = 0; c < kConnections; ++c) {
        clients.emplace_back([&, c] {
            answers[c] = sendAndRead(
                emulator.port(),
                repeated(kEach - 1, "GET /_emulator/health HTTP/1.1\r\n" + kHost + "\r\n") +
                    "GET /_emulator/health HTTP/1.1\r\n" + kHost + "Connection: close\r\n\r\n");
        });
    }
    for (auto& client : clients) {
        client.join();
    }
    for (const std::string& answer : answers) {
        EXPECT_EQ(countOf(answer, "HTTP/1.1 200 "), kEach);
    }
    EXPECT_EQ(BeastHttpClient(emulator.baseUrl()).get("/_emulator/health").status, 200);
    EXPECT_EQ(emulator.stop(), 0) << "stopped by SIGTERM, not killed after the grace time";
}

// The state of `wallets` wallets with `tokensEach` tokens each: what a client could build
// with logins, without waiting for the key derivations.
std::string manyWalletsState(int wallets, int tokensEach) {
    json list = json::array();
    json tokens = json::array();
    const json hash = {
        {"iterations", 1}, {"salt", std::string(32, '0')}, {"digest", std::string(64, '0')}};
    char id[40];
    for (int w = 0; w < wallets; ++w) {
        std::snprintf(id, sizeof id, "%032x", w);
        list.push_back({{"id", id},
                        {"address", "vtl1" + std::string(40, 'a')},
                        {"passwordHash", hash},
                        {"balance", 100}});
        for (int t = 0; t < tokensEach; ++t) {
            char token[80];
            std::snprintf(token, sizeof token, "%056x%08x", w, t);
            tokens.push_back({{"token", token}, {"walletId", id}});
        }
    }
    return json{{"wallets", list}, {"tokens", tokens}}.dump();
}

// Exports of one state share one copy of it: readers that never read hold a window
// each, not a copy of every wallet and token each (about 3.5 MB here, 15 MB at the
// default caps). Distinct copies are bounded; past the bound an export gets 503.
TEST(EmulatorRobustnessTest, UnreadStateExportsShareOneCopyOfTheState) {
    const TempFile state(manyWalletsState(5000, 8));
    EmulatorProcess::Options options;
    options.extraArgs = {"--state", state.path()};
    options.quiet = false;  // the request log tells when the readers were answered
    options.captureStderr = true;
    EmulatorProcess emulator(options);
    BeastHttpClient client(emulator.baseUrl());
    ASSERT_EQ(client.get("/_emulator/health").status, 200);
    constexpr int kReaders = 20;
    // Asks for the state and reads nothing, with a receive buffer too small to take it.
    const auto unreadExport = [&] {
        auto reader = std::make_unique<Socket>(emulator.port(), 60);
        const int small = 4096;
        ::setsockopt(reader->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        EXPECT_TRUE(reader->sendAll("GET /_emulator/state HTTP/1.1\r\n" + kHost + "\r\n"));
        return reader;
    };
    [[maybe_unused]] const long before = emulator.residentKiB();
    std::vector<std::unique_ptr<Socket>> readers;
    for (int i = 0; i < kReaders; ++i) {
        readers.push_back(unreadExport());
    }
    ASSERT_TRUE(waitUntilAnswered(emulator, "GET /_emulator/state 200", kReaders));
    // AddressSanitizer's quarantine keeps what the export freed while it was made.
#if !defined(__SANITIZE_ADDRESS__)
    const long grown = peakResidentKiB(emulator) - before;
    EXPECT_LT(grown, 40 * 1024) << grown << " KiB for " << kReaders << " unread exports";
#endif

    // A changed state is a second copy; a third distinct one is refused until one goes.
    const std::string token =
        "00000000000000000000000000000000000000000000000000000000"
        "00000000";
    ASSERT_EQ(client.get("/wallet", auth(token)).status, 200);
    // A change of state, so that the next export is of another state.
    const auto transferOne = [&] {
        return client
            .post("/transfer",
                  json{{"walletTo", "00000000000000000000000000000001"}, {"amount", 1}}.dump(),
                  auth(token))
            .status;
    };
    ASSERT_EQ(transferOne(), 200);
    const auto second = unreadExport();
    EXPECT_EQ(second->readUntil("\r\n\r\n").rfind("HTTP/1.1 200 ", 0), 0u);
    ASSERT_EQ(transferOne(), 200);
    const HttpResponse third = client.get("/_emulator/state");
    EXPECT_EQ(third.status, 503) << third.body.substr(0, 200);
    EXPECT_EQ(third.header("Retry-After"), "1");
    readers.clear();
    // Once the first copy's readers are gone, an export is served whole again.
    HttpResponse whole;
    for (int attempt = 0; attempt < 500; ++attempt) {
        whole = client.get("/_emulator/state");
        if (whole.status != 503) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(whole.status, 200);
    EXPECT_EQ(bodyOf(whole).at("wallets").size(), 5000u);
    EXPECT_EQ(bodyOf(whole).at("tokens").size(), 40000u);
}

// A long answer's length is known without writing it: answers that nobody reads cost
// the first window each, not the whole history counted once per request.
TEST(EmulatorRobustnessTest, UnreadLongHistoriesCostOneWindowOfWorkEach) {
    const TempFile state(longHistoryState(kLongHistory));
    EmulatorProcess::Options options;
    options.extraArgs = {"--state", state.path()};
    options.quiet = false;
    options.captureStderr = true;
    EmulatorProcess emulator(options);
    ASSERT_EQ(BeastHttpClient(emulator.baseUrl()).get("/_emulator/health").status, 200);
    const auto cpuBefore = emulator.cpuTime();
    constexpr int kRequests = 200;
    std::vector<std::unique_ptr<Socket>> readers;
    for (int i = 0; i < kRequests / 4; ++i) {
        readers.push_back(std::make_unique<Socket>(emulator.port(), 60));
        const int small = 4096;
        ::setsockopt(readers.back()->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        ASSERT_TRUE(readers.back()->sendAll(repeated(
            4, "GET /transaction HTTP/1.1\r\n" + kHost + "Authorization: alice-token\r\n\r\n")));
    }
    // Pipelined: only the first of each connection is answered while nobody reads.
    ASSERT_TRUE(waitUntilAnswered(emulator, "GET /transaction 200", kRequests / 4));
    // Counting 5.5 MB of text per answer took about 50 ms of CPU each; now each costs
    // what its socket's buffers take, a few hundred KiB.
    const auto used = emulator.cpuTime() - cpuBefore;
    EXPECT_LT(used.count(), kHistoriesCpuBoundMs)
        << "CPU milliseconds for " << kRequests / 4 << " unread histories of " << kLongHistory
        << " records";
    readers.clear();
    EXPECT_TRUE(emulator.running());
}

bool underValgrind() {
    const char* preload = std::getenv("LD_PRELOAD");
    return preload != nullptr && std::strstr(preload, "vgpreload") != nullptr;
}

long vmSizeKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmSize:", 0) == 0) {
            return std::atol(line.c_str() + 7);
        }
    }
    return 0;
}

void limitAddressSpace(pid_t pid, rlim_t bytes) {
    // The soft limit only: a lowered hard limit could not be raised again.
    const rlimit limit{bytes, RLIM_INFINITY};
    ASSERT_EQ(::prlimit(pid, RLIMIT_AS, &limit, nullptr), 0) << std::strerror(errno);
}

// Why an address-space limit on the emulator would not hold here, if it would not.
const char* addressLimitsDoNotHold() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr bool sanitized = true;
#else
    constexpr bool sanitized = false;
#endif
    if (sanitized) return "the sanitizer reserves terabytes of address space";
    return underValgrind() ? "valgrind's allocator does not meet the child's address-space limit"
                           : nullptr;
}

// The emulator with one malloc arena, so that every thread meets the limit.
std::unique_ptr<EmulatorProcess> withOneArena(EmulatorProcess::Options options) {
    ::setenv("GLIBC_TUNABLES", "glibc.malloc.arena_max=1", 1);
    auto emulator = std::make_unique<EmulatorProcess>(options);
    ::unsetenv("GLIBC_TUNABLES");
    return emulator;
}

// Once every I/O thread has run (so that the limit meets requests, not
// start-up), limits the emulator's address space to `headroomKiB` above what
// it holds.
void limitJustAbove(EmulatorProcess& emulator, long headroomKiB) {
    for (int i = 0; i < 16; ++i) {
        ASSERT_EQ(BeastHttpClient(emulator.baseUrl()).get("/_emulator/health").status, 200);
    }
    const long vmKiB = vmSizeKiB(emulator.pid());
    ASSERT_GT(vmKiB, 0);
    limitAddressSpace(emulator.pid(), static_cast<rlim_t>(vmKiB + headroomKiB) * 1024);
}

// The money is all there, and each wallet's history explains its balance: every
// transfer is in both histories or in neither, and every one answered 200 is recorded.
void expectMoneyAndHistoriesExact(BeastHttpClient& client,
                                  const std::vector<WalletCredentials>& wallets,
                                  const std::vector<std::string>& tokens,
                                  const std::set<std::string>& transferred, long long initial) {
    const int kWallets = static_cast<int>(wallets.size());
    long long total = 0;
    std::map<std::string, int> seen;
    for (int i = 0; i < kWallets; ++i) {
        const json wallet = bodyOf(client.get("/wallet", auth(tokens[i])));
        const json history = bodyOf(client.get("/transaction", auth(tokens[i])));
        ASSERT_TRUE(wallet.is_object() && history.is_array());
        long long balance = 0;
        for (const json& t : history) {
            const long long units = std::llround(t.at("amount").get<double>() * 1e8);
            balance += t.at("walletTo") == wallets[i].id ? units : -units;
            if (!t.at("isExternal").get<bool>()) {
                ++seen[t.at("_id").get<std::string>()];
            }
        }
        const long long units = std::llround(wallet.at("balance").get<double>() * 1e8);
        EXPECT_EQ(units, balance) << "wallet " << i;
        total += units;
    }
    EXPECT_EQ(total, kWallets * initial * 100000000LL);
    for (const auto& [id, count] : seen) {
        EXPECT_EQ(count, 2) << id << " is in one history only";
    }
    for (const std::string& id : transferred) {
        EXPECT_EQ(seen.count(id), 1u) << "answered 200 but not recorded: " << id;
    }
}

// The ids of the transactions that transfers' answers carry: a body that is one object
// starting with "_id" (a history, the journal and the state are lists or start otherwise).
void collectTransferred(const std::string& answers, std::set<std::string>& transferred) {
    static const std::regex id(R"re(\r\n\r\n\{"_id":"([0-9a-f]{24})")re");
    for (std::sregex_iterator it(answers.begin(), answers.end(), id), end; it != end; ++it) {
        transferred.insert((*it)[1]);
    }
}

// Out of memory, a request gets 503 and changes nothing, and the process carries on: the
// emulator runs under an address-space limit just above what it holds (one malloc
// arena, so that every thread meets it), and transfers with bodies that need a
// megabyte each as a tree come over several connections at once.
TEST(EmulatorMemoryPressureTest, OutOfMemoryAnswers503AndEveryTransferIsWholeOrAbsent) {
    if (const char* why = addressLimitsDoNotHold()) GTEST_SKIP() << why;
    EmulatorProcess::Options options;
    options.quiet = false;  // the log allocates a line per request too
    options.captureStderr = true;
    options.extraArgs = {"--initial-balance", "1000"};
    const auto process = withOneArena(options);
    EmulatorProcess& emulator = *process;
    BeastHttpClient client(emulator.baseUrl());
    constexpr int kWallets = 4;
    std::vector<WalletCredentials> wallets;
    std::vector<std::string> tokens;
    for (int i = 0; i < kWallets; ++i) {
        wallets.push_back(createWallet(client));
        tokens.push_back(tokenFor(client, wallets.back()));
    }
    limitJustAbove(emulator, 1024);

    // 20,000 empty lists in 64 KiB: about a megabyte as a tree.
    std::string pad;
    while (pad.size() < 60000) {
        pad += "[],";
    }
    pad += "[]";
    // Rounds of transfers until memory has run short a few hundred times: each one that
    // is served makes the state grow.
    constexpr int kConnections = 12;
    constexpr int kPerConnection = 300;
    constexpr int kRounds = 10;
    int served = 0;
    int refused = 0;
    std::set<std::string> transferred;
    for (int round = 0; round < kRounds && refused < 200; ++round) {
        std::vector<std::string> answers(kConnections);
        std::vector<std::thread> clients;
        for (int c = 0; c < kConnections; ++c) {
            clients.emplace_back([&, c] {
                std::string requests;
                for (int i = 0; i < kPerConnection; ++i) {
                    const int from = (c + i) % kWallets;
                    const std::string to = wallets[(from + 1 + i % (kWallets - 1)) % kWallets].id;
                    const std::string body =
                        "{\"walletTo\":\"" + to + "\",\"amount\":0.01" +
                        (i % 2 == 0 ? ",\"pad\":[" + pad + "]}" : std::string("}"));
                    requests +=
                        postOf("/transfer", body,
                               "Authorization: " + tokens[from] + "\r\n" +
                                   (i + 1 == kPerConnection ? "Connection: close\r\n" : ""));
                }
                answers[c] = sendAndRead(emulator.port(), requests);
            });
        }
        for (auto& thread : clients) {
            thread.join();
        }
        ASSERT_TRUE(emulator.running()) << "the emulator ended: " << endOfLog(emulator);
        for (const std::string& answer : answers) {
            served += countOf(answer, "HTTP/1.1 200 ");
            refused += countOf(answer, "HTTP/1.1 503 ");
            EXPECT_EQ(countOf(answer, "HTTP/1.1 503 "), countOf(answer, "Retry-After: 1"));
            const std::regex id(R"re(\{"_id":"([0-9a-f]{24})")re");
            for (std::sregex_iterator it(answer.begin(), answer.end(), id), end; it != end; ++it) {
                transferred.insert((*it)[1]);
            }
        }
    }
    limitAddressSpace(emulator.pid(), RLIM_INFINITY);
    EXPECT_GE(refused, 100) << "answers refused for memory";
    EXPECT_GE(served, 100) << "transfers served meanwhile";

    expectMoneyAndHistoriesExact(client, wallets, tokens, transferred, 1000);
    EXPECT_EQ(emulator.stop(), 0);
}

// Kept-alive clients doing transfers, journal reads and state exports while memory runs
// short, in several runs: the process never ends (no allocation that fails may end it:
// not in a destructor, not while an answer is written, not in the acceptor or a
// worker), money and histories stay exact, failures are summarised at most once a
// second, and once the limit is lifted an export is served again: none that ran out of
// memory stays counted; a standard error that nobody reads meanwhile stops nothing.
TEST(EmulatorMemoryPressureTest, TransfersJournalReadsAndExportsShortOfMemoryEndNothing) {
    if (const char* why = addressLimitsDoNotHold()) GTEST_SKIP() << why;
    constexpr int kRuns = 4;
    for (int run = 0; run < kRuns; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        // The last run's standard error is a pipe nobody reads, which the request lines
        // fill while failures go on repeating.
        const bool unread = run + 1 == kRuns;
        EmulatorProcess::Options options;
        options.quiet = false;
        options.captureStderr = !unread;
        options.stderrUnread = unread;
        options.extraArgs = {"--initial-balance", "1000"};
        const auto process = withOneArena(options);
        EmulatorProcess& emulator = *process;
        BeastHttpClient client(emulator.baseUrl());
        constexpr int kWallets = 4;
        std::vector<WalletCredentials> wallets;
        std::vector<std::string> tokens;
        for (int i = 0; i < kWallets; ++i) {
            wallets.push_back(createWallet(client));
            tokens.push_back(tokenFor(client, wallets.back()));
        }
        const auto limited = std::chrono::steady_clock::now();
        limitJustAbove(emulator, 3 * 1024);

        constexpr int kConnections = 12;
        constexpr int kPerConnection = 300;
        int refused = 0;
        int exports = 0;
        std::set<std::string> transferred;
        for (int round = 0; round < 12 && refused < 300; ++round) {
            std::vector<std::string> answers(kConnections);
            std::vector<std::thread> clients;
            for (int c = 0; c < kConnections; ++c) {
                clients.emplace_back([&, c] {
                    std::string requests;
                    for (int i = 0; i < kPerConnection; ++i) {
                        const std::string close =
                            i + 1 == kPerConnection ? "Connection: close\r\n" : "";
                        if (i % 10 == 3) {
                            requests +=
                                "GET /_emulator/requests HTTP/1.1\r\n" + kHost + close + "\r\n";
                            continue;
                        }
                        if (i % 10 == 7) {
                            requests +=
                                "GET /_emulator/state HTTP/1.1\r\n" + kHost + close + "\r\n";
                            continue;
                        }
                        const int from = (c + i) % kWallets;
                        const std::string& to =
                            wallets[(from + 1 + i % (kWallets - 1)) % kWallets].id;
                        requests +=
                            postOf("/transfer", "{\"walletTo\":\"" + to + "\",\"amount\":0.01}",
                                   "Authorization: " + tokens[from] + "\r\n" + close);
                    }
                    answers[c] = sendAndRead(emulator.port(), requests);
                });
            }
            for (auto& thread : clients) {
                thread.join();
            }
            ASSERT_TRUE(emulator.running()) << "the emulator ended: " << endOfLog(emulator);
            for (const std::string& answer : answers) {
                refused += countOf(answer, "HTTP/1.1 503 ");
                exports += countOf(answer, "{\"tokens\":[");
                EXPECT_EQ(countOf(answer, "HTTP/1.1 503 "), countOf(answer, "Retry-After: 1"));
                collectTransferred(answer, transferred);
            }
        }
        limitAddressSpace(emulator.pid(), RLIM_INFINITY);
        const auto lifted = std::chrono::steady_clock::now();
        EXPECT_GE(refused, 100) << "answers refused for memory or for exports";
        EXPECT_GE(transferred.size(), 100u) << "transfers served meanwhile";
        EXPECT_GT(exports, 0) << "exports served meanwhile";

        // Exports are served again once their readers are gone.
        HttpResponse state;
        for (int attempt = 0; attempt < 500; ++attempt) {
            state = client.get("/_emulator/state");
            if (state.status == 200) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(state.status, 200) << state.body.substr(0, 200);
        EXPECT_EQ(bodyOf(state).at("wallets").size(), static_cast<std::size_t>(kWallets));
        expectMoneyAndHistoriesExact(client, wallets, tokens, transferred, 1000);
        ASSERT_EQ(emulator.stop(), 0);

        if (unread) {
            continue;
        }
        // Repeated failures come as a summary, at most one line a second.
        const std::string log = emulator.capturedStderr();
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(lifted - limited).count();
        EXPECT_LE(countOf(log, "\nvantrel-emulator: "), seconds + 2) << log.substr(0, 2000);
    }
}

// Fault rules added and cleared while memory runs short: a parsed list is a
// tree that allocates as it is destroyed, which must not end the process.
TEST(EmulatorMemoryPressureTest, FaultRulesAddedUnderMemoryPressureNeverEndTheProcess) {
    if (const char* why = addressLimitsDoNotHold()) GTEST_SKIP() << why;
    EmulatorProcess::Options options;
    options.captureStderr = true;
    const auto process = withOneArena(options);
    EmulatorProcess& emulator = *process;
    limitJustAbove(emulator, 512);

    // Lists of 30 rules (within the body bound), each with a body of its own.
    std::string rules = "[";
    for (int i = 0; i < 30; ++i) {
        rules += std::string(i == 0 ? "" : ",") +
                 R"({"method":"GET","path":"/wallet","fault":{"kind":"status","status":503,)" +
                 R"("body":{"rule":)" + std::to_string(i) + R"(,"e":[)" + repeated(300, "[1],") +
                 R"([1]]}}})";
    }
    rules += "]";
    const std::string clear = "DELETE /_emulator/faults HTTP/1.1\r\n" + kHost;
    // Memory running short shows as a 503, or as a connection closed before its
    // answers were all written (when even that ran short).
    constexpr int kConnections = 12;
    constexpr int kPerConnection = 41;
    int shortages = 0;
    for (int round = 0; round < 6 && shortages < 20; ++round) {
        std::vector<std::string> answers(kConnections);
        std::vector<std::thread> clients;
        for (int c = 0; c < kConnections; ++c) {
            clients.emplace_back([&, c] {
                std::string requests;
                for (int i = 0; i + 1 < kPerConnection; ++i) {
                    requests += i % 4 == 3 ? clear + "\r\n" : postOf("/_emulator/faults", rules);
                }
                answers[c] =
                    sendAndRead(emulator.port(), requests + clear + "Connection: close\r\n\r\n");
            });
        }
        for (auto& thread : clients) thread.join();
        ASSERT_TRUE(emulator.running()) << emulator.capturedStderr().substr(0, 2000);
        for (const std::string& answer : answers) {
            shortages +=
                countOf(answer, "HTTP/1.1 503 ") + (kPerConnection - countOf(answer, "HTTP/1.1 "));
        }
    }
    limitAddressSpace(emulator.pid(), RLIM_INFINITY);
    EXPECT_GE(shortages, 1) << "memory never ran short";
    BeastHttpClient client(emulator.baseUrl());
    EXPECT_EQ(client.request("DELETE", "/_emulator/faults").status, 200);
    EXPECT_EQ(client.get("/_emulator/health").status, 200);
    EXPECT_EQ(emulator.stop(), 0);
}

// Small points of the command line and the token cap, each against what it promises.
TEST(EmulatorCommandLineTest, TheFaultDelayBoundIsRefusedAboveItsBuiltInMaximum) {
    const ProcessResult above = runEmulator({"--max-fault-delay", "60001"});
    EXPECT_EQ(above.exitStatus, 2);
    EXPECT_NE(above.err.find("60000, the built-in maximum"), std::string::npos) << above.err;
    const ProcessResult help = runEmulator({"--help"});
    EXPECT_NE(help.out.find("--help, -h"), std::string::npos) << help.out;
}

TEST(EmulatorRobustnessTest, TheTokenCapDropsOneTokenPerLoginAndSaysWhy) {
    // A loaded wallet holds 5 tokens against a cap of 2: a login drops one of them.
    json tokens = json::array();
    for (int i = 0; i < 5; ++i) {
        tokens.push_back({{"token", "loaded-" + std::to_string(i)}, {"walletId", "alice"}});
    }
    const TempFile state(json{
        {"wallets", {{{"id", "alice"}, {"password", "alice-secret"}, {"balance", 100}}}},
        {"tokens", tokens}}.dump());
    EmulatorProcess emulator({"--state", state.path(), "--max-tokens", "2"});
    BeastHttpClient client(emulator.baseUrl());
    const std::string fresh = tokenFor(client, {"alice", "alice-secret"});
    int valid = 0;
    std::string dropped;
    for (const json& item : tokens) {
        const std::string token = item.at("token").get<std::string>();
        const HttpResponse answer = client.get("/wallet", auth(token));
        valid += answer.status == 200;
        if (answer.status == 401) {
            dropped = bodyOf(answer).at("error").get<std::string>();
        }
    }
    EXPECT_EQ(valid, 4) << "one token out for the one in";
    EXPECT_EQ(client.get("/wallet", auth(fresh)).status, 200);
    EXPECT_NE(dropped.find("replaced by a newer login"), std::string::npos) << dropped;
    const HttpResponse unknown = client.get("/wallet", auth("never-issued"));
    expectError(unknown, 401);
    EXPECT_EQ(bodyOf(unknown).at("error"), "missing or unknown token");
}

}  // namespace
}  // namespace vantrel::testing
