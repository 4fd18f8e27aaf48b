// The library against the best obvious code without it, on one loopback
// server in the same process (the tests' ScriptedServer, answering every
// request from a table). Every figure is a Google Benchmark run named
// GROUP/ROW/SIDE/ROUND; the sides of a row take turns within each round, the
// one that goes first changing from round to round, and bench/verdicts.py
// turns the JSON output into medians of per-round ratios and verdicts.
//
//   --group=ops       each operation: library, raw cpprestsdk (extract_string
//                     and parse, extract_json, read_to_end), raw libcurl, the
//                     plain-socket floor; CreateWallet also against libcurl
//                     on a fresh connection
//   --group=history   GetTransactionsHistory at --sizes records
//   --group=threads   1, 4, 16 and 64 handles on as many threads
//   --group=copies    4, 16 and 64 threads on copies of one handle, against separate handles
//   --group=tls       https to nginx: a kept-alive call and CreateWallet
//   --group=peers     the library beside raw libcurl and cpp-httplib: kept-alive
//                     GET and POST, https, fresh connections (http and https)
//                     against nginx, a 100,000-record history (also parsed by
//                     hand with simdjson On Demand), 16 threads
//   --group=memory --side=SIDE [--records=N]   the peak RSS growth of one
//                     history call (one process per measurement)
//   --group=async     the asynchronous forms (AsyncBench.h); --group=async-memory
//                     their memory per call in flight, in a process of its own
//                     check and /wallet under load (EmulatorLoad.cpp)
// --rounds=N replaces each group's count of rounds, --scale=F multiplies the
// length of every run. Google Benchmark's own flags pass through
// (--benchmark_out=FILE --benchmark_out_format=json, --benchmark_filter=...).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "AsyncBench.h"
#include "Baselines.h"
#include "EmulatorLoad.h"
#ifdef VANTREL_BENCH_HTTPLIB
#include "HttplibClient.h"
#endif
#include "NginxPeer.h"
#include "Operations.h"
#include "ScriptedServer.h"

namespace vantrel {
namespace bench {

namespace {

struct Options {
    std::string group = "ops";
    int rounds = 0;
    double scale = 1.0;
    std::vector<std::size_t> sizes{1000, 10000, 100000, 1000000};
    std::string side = "library";
    std::size_t records = 100000;
};

// A failed run is reported in the output; this makes the exit status say so.
std::atomic<bool> anyFailure{false};

void fail(benchmark::State& state, const std::string& what) {
    anyFailure = true;
    state.SkipWithError(what.c_str());
}

const std::vector<std::string> kSmallCallSides{
    "library", "cpprest-string", "cpprest-json", "cpprest-read_to_end", "curl", "floor"};

// One handle per base URL and thread count, which every thread of the
// "library-copies" side copies, as a program of that many threads would:
// copies share its connections, round after round.
const Library& sharedLibrary(const std::string& url, int threads) {
    static std::mutex mutex;
    static std::map<std::pair<std::string, int>, std::unique_ptr<Library>> shared;
    std::lock_guard<std::mutex> lock(mutex);
    auto& library = shared[{url, threads}];
    if (!library) library = std::make_unique<Library>(url);
    return *library;
}

// One client of one side, as a benchmark thread uses it.
class Client {
public:
    Client(const std::string& side, const testing::ScriptedServer& server,
           const std::string& prefix, int threads = 1) {
        const std::string url = server.baseUrl(prefix);
        if (side == "library-observed") {
            // An observer that does nothing: what gathering its facts costs.
            library_ = std::make_unique<Library>(url);
            const Observer nothing = [](const Exchange&) {};
            library_->wallet.SetObserver(nothing);
            library_->vpn.SetObserver(nothing);
        } else if (side == "library-retrying") {
            // Three attempts allowed on calls that succeed at once: what the
            // policy costs when nothing fails.
            library_ = std::make_unique<Library>(url);
            RetryPolicy policy;
            policy.maxAttempts = 3;
            if (!library_->wallet.SetRetryPolicy(policy) || !library_->vpn.SetRetryPolicy(policy)) {
                throw std::invalid_argument("the retry policy was refused");
            }
        } else if (side == "library-copies") {
            library_ = std::make_unique<Library>(sharedLibrary(url, threads));
        } else if (side == "cpprest-string") {
            cpprest_ = std::make_unique<RawCpprest>(url, RawCpprest::Body::String);
        } else if (side == "cpprest-json") {
            cpprest_ = std::make_unique<RawCpprest>(url, RawCpprest::Body::Json);
        } else if (side == "cpprest-read_to_end") {
            cpprest_ = std::make_unique<RawCpprest>(url, RawCpprest::Body::ReadToEnd);
        } else if (side == "floor") {
            floor_ = std::make_unique<SocketFloor>(server.port(), prefix);
        } else {
            peer(side, url, "");
        }
    }

    // A side on any server: http or https to `url`, trusting `caFile`.
    Client(const std::string& side, const std::string& url, const std::string& caFile) {
        peer(side, url, caFile);
    }

    bool call(const Operation& op, Outputs& out) {
        if (library_) return op.library(*library_, out);
        if (cpprest_) return cpprest_->call(op, out);
        if (curl_) return curl_->call(op, out);
#ifdef VANTREL_BENCH_HTTPLIB
        if (httplib_) return httplib_->call(op, out);
#endif
        return floor_->call(op, out);
    }
    bool checks() const { return !floor_; }  // the floor reads no outputs
    std::string lastError() const {
        return library_   ? library_->lastError()
               : cpprest_ ? cpprest_->lastError()
               : curl_    ? curl_->lastError()
#ifdef VANTREL_BENCH_HTTPLIB
               : httplib_ ? httplib_->lastError()
#endif
                          : floor_->lastError();
    }

private:
    // library, curl[-fresh][-nlohmann|-simdjson], httplib[-fresh][-nlohmann]
    void peer(const std::string& side, const std::string& url, const std::string& caFile) {
        const bool fresh = side.find("-fresh") != std::string::npos;
        const Reader reader = side.find("-nlohmann") != std::string::npos   ? Reader::Nlohmann
                              : side.find("-simdjson") != std::string::npos ? Reader::Simdjson
                                                                            : Reader::Cpprest;
        const std::string kind = side.substr(0, side.find('-'));
        if (side == "library") {
            library_ = std::make_unique<Library>(url, caFile);
        } else if (kind == "curl") {
            curl_ = std::make_unique<RawCurl>(url, fresh, caFile, reader);
#ifdef VANTREL_BENCH_HTTPLIB
        } else if (kind == "httplib" && reader != Reader::Simdjson) {
            httplib_ = std::make_unique<RawHttplib>(url, fresh, caFile, reader);
#endif
        } else {
            throw std::invalid_argument("no side " + side);
        }
    }

    std::unique_ptr<Library> library_;
    std::unique_ptr<RawCpprest> cpprest_;
    std::unique_ptr<RawCurl> curl_;
    std::unique_ptr<SocketFloor> floor_;
#ifdef VANTREL_BENCH_HTTPLIB
    std::unique_ptr<RawHttplib> httplib_;
#endif
};

void timedCalls(benchmark::State& state, Client& client, const Operation& op, std::size_t records);

// Calls `op` in the timed loop, after a call that opens the connection;
// checks the outputs once the loop is done.
void calls(benchmark::State& state, const std::string& side, const testing::ScriptedServer& server,
           const std::string& prefix, const Operation& op, std::size_t records) {
    Client client(side, server, prefix, state.threads());
    timedCalls(state, client, op, records);
}

void timedCalls(benchmark::State& state, Client& client, const Operation& op, std::size_t records) {
    Outputs out;
    // The operation itself, but for the history, whose records may be many:
    // a small call on the same handle does.
    const bool history = std::string(op.name) == "GetTransactionsHistory";
    const Operation& opening = history ? operation("GetWalletStatus") : op;
    if (!client.call(opening, out)) {
        fail(state, "opening call failed: " + client.lastError());
        return;
    }
    for (auto _ : state) {
        if (!client.call(op, out)) {
            fail(state, "call failed: " + client.lastError());
            return;
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    if (client.checks() && !op.check(out, records)) fail(state, "unexpected outputs");
}

// Registers one round of a row: every side once, starting with side
// `round % sides`.
void registerRound(const std::string& row, int round, std::vector<std::string> sides,
                   const std::function<void(benchmark::internal::Benchmark*)>& timing,
                   const std::function<void(benchmark::State&, const std::string&)>& body) {
    std::rotate(sides.begin(), sides.begin() + round % static_cast<int>(sides.size()), sides.end());
    for (const std::string& side : sides) {
        timing(benchmark::RegisterBenchmark(
            (row + "/" + side + "/" + std::to_string(round)).c_str(),
            [side, body](benchmark::State& state) { body(state, side); }));
    }
}

int roundsOr(const Options& options, int own) { return options.rounds > 0 ? options.rounds : own; }

void operationsGroup(const Options& options, const testing::ScriptedServer& server) {
    for (int round = 0; round < roundsOr(options, 15); ++round) {
        for (const Operation& op : operations()) {
            std::vector<std::string> sides = kSmallCallSides;
            if (op.freshConnection) sides.push_back("curl-fresh");
            if (op.name == std::string("GetWalletStatus")) {
                sides.push_back("library-observed");
                sides.push_back("library-retrying");
            }
            registerRound(
                std::string("op/") + op.name, round, sides,
                [&](benchmark::internal::Benchmark* b) {
                    b->MinTime(0.03 * options.scale)->UseRealTime();
                },
                [&server, &op](benchmark::State& state, const std::string& side) {
                    calls(state, side, server, "", op, kSmallHistory);
                });
        }
    }
}

void historyGroup(const Options& options, testing::ScriptedServer& server) {
    const Operation& history = operation("GetTransactionsHistory");
    for (const std::size_t records : options.sizes) {
        serveOperations(server, "/n" + std::to_string(records), records);
    }
    const int rounds = roundsOr(options, 7);
    for (int round = 0; round < rounds; ++round) {
        for (const std::size_t records : options.sizes) {
            // A million records take seconds a call on the raw side: fewer
            // rounds, and only the raw code a caller would most likely write.
            const bool huge = records >= 1000000;
            if (huge && round >= std::max(1, rounds / 2)) continue;
            const std::vector<std::string> sides =
                huge ? std::vector<std::string>{"library", "cpprest-string"}
                     : std::vector<std::string>{"library", "cpprest-string", "cpprest-json", "curl",
                                                "curl-simdjson"};
            const std::string prefix = "/n" + std::to_string(records);
            registerRound(
                "history/" + std::to_string(records), round, sides,
                [&](benchmark::internal::Benchmark* b) {
                    b->UseRealTime()->Unit(benchmark::kMillisecond);
                    if (records >= 100000) {
                        b->Iterations(1);
                    } else {
                        b->MinTime((records >= 10000 ? 0.1 : 0.05) * options.scale);
                    }
                },
                [&server, &history, prefix, records](benchmark::State& state,
                                                     const std::string& side) {
                    calls(state, side, server, prefix, history, records);
                });
        }
    }
}

// https to Debian's nginx on loopback, answering as the scripted server does:
// a kept-alive call against raw libcurl with a reused easy handle, and
// CreateWallet on its fresh connection against raw libcurl on a fresh
// connection, both resuming TLS sessions.
void tlsGroup(const Options& options, const testing::NginxPeer& nginx) {
    for (int round = 0; round < roundsOr(options, 15); ++round) {
        for (const char* name : {"GetWalletStatus", "CreateWallet"}) {
            const Operation& op = operation(name);
            const std::vector<std::string> sides{"library",
                                                 op.freshConnection ? "curl-fresh" : "curl"};
            registerRound(
                std::string("tls/") + name, round, sides,
                [&](benchmark::internal::Benchmark* b) {
                    b->MinTime(0.05 * options.scale)->UseRealTime();
                },
                [&nginx, &op](benchmark::State& state, const std::string& side) {
                    Client client(side, nginx.httpsUrl(), nginx.certificate());
                    timedCalls(state, client, op, kSmallHistory);
                });
        }
    }
}

// The sides of the peers group: raw libcurl with a reused easy handle, and
// cpp-httplib where the build found it.
std::vector<std::string> peerSides(std::vector<std::string> sides) {
#ifndef VANTREL_BENCH_HTTPLIB
    sides.erase(
        std::remove_if(sides.begin(), sides.end(),
                       [](const std::string& side) { return side.rfind("httplib", 0) == 0; }),
        sides.end());
#endif
    return sides;
}

// The library beside the libraries a caller would pick instead, every row in
// one run with interleaved rounds: nginx with fixed answers for the small
// calls over http and https (every side trusting its certificate), the
// scripted server for the history (100,000 records, also read by a
// hand-written simdjson On Demand parse) and for 16 threads (one handle or
// client per thread; nginx has one worker).
void peersGroup(const Options& options, const testing::ScriptedServer& server,
                const testing::NginxPeer& nginx) {
    struct Row {
        const char* name;
        const char* operation;
        bool https;
        std::vector<std::string> sides;
    };
    const std::vector<Row> rows{
        {"get", "GetWalletStatus", false, peerSides({"library", "curl", "httplib"})},
        {"post", "LoginToWallet", false, peerSides({"library", "curl", "httplib"})},
        {"https", "GetWalletStatus", true, peerSides({"library", "curl", "httplib"})},
        {"fresh-http", "CreateWallet", false,
         peerSides({"library", "curl-fresh", "httplib-fresh"})},
        {"fresh-https", "CreateWallet", true,
         peerSides({"library", "curl-fresh", "httplib-fresh"})},
    };
    const Operation& history = operation("GetTransactionsHistory");
    const Operation& status = operation("GetWalletStatus");
    const std::size_t records = options.records;
    const std::string prefix = "/n" + std::to_string(records);
    for (int round = 0; round < roundsOr(options, 15); ++round) {
        for (const Row& row : rows) {
            const Operation& op = operation(row.operation);
            const std::string url = row.https ? nginx.httpsUrl() : nginx.httpUrl();
            registerRound(
                std::string("peers/") + row.name, round, row.sides,
                [&](benchmark::internal::Benchmark* b) {
                    b->MinTime(0.05 * options.scale)->UseRealTime();
                },
                [&nginx, &op, url](benchmark::State& state, const std::string& side) {
                    Client client(side, url, nginx.certificate());
                    timedCalls(state, client, op, kSmallHistory);
                });
        }
        registerRound(
            "peers/history-" + std::to_string(records), round,
            peerSides({"library", "curl-nlohmann", "httplib-nlohmann", "curl-simdjson"}),
            [&](benchmark::internal::Benchmark* b) {
                b->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);
            },
            [&server, &history, prefix, records](benchmark::State& state, const std::string& side) {
                Client client(side, server.baseUrl(prefix), "");
                timedCalls(state, client, history, records);
            });
        registerRound(
            "peers/threads16", round, peerSides({"library", "curl", "httplib"}),
            [&](benchmark::internal::Benchmark* b) {
                b->Threads(16)->MinTime(0.1 * options.scale)->UseRealTime();
            },
            [&server, &status](benchmark::State& state, const std::string& side) {
                Client client(side, server.baseUrl(""), "");
                timedCalls(state, client, status, kSmallHistory);
            });
    }
}

void threadsGroup(const Options& options, const testing::ScriptedServer& server) {
    const Operation& status = operation("GetWalletStatus");
    for (int round = 0; round < roundsOr(options, 5); ++round) {
        for (const int threads : {1, 4, 16, 64}) {
            registerRound(
                "threads/" + std::to_string(threads), round, {"library", "cpprest-string", "curl"},
                [&](benchmark::internal::Benchmark* b) {
                    b->Threads(threads)->MinTime(0.1 * options.scale)->UseRealTime();
                },
                [&server, &status](benchmark::State& state, const std::string& side) {
                    calls(state, side, server, "", status, kSmallHistory);
                });
        }
    }
}

// K threads on copies of one handle against K separate handles, in a group
// of their own so that the two sides alternate with nothing else between.
void copiesGroup(const Options& options, const testing::ScriptedServer& server) {
    const Operation& status = operation("GetWalletStatus");
    for (int round = 0; round < roundsOr(options, 11); ++round) {
        for (const int threads : {4, 16, 64}) {
            registerRound(
                "copies/" + std::to_string(threads), round, {"library", "library-copies"},
                [&](benchmark::internal::Benchmark* b) {
                    b->Threads(threads)->MinTime(0.1 * options.scale)->UseRealTime();
                },
                [&server, &status](benchmark::State& state, const std::string& side) {
                    calls(state, side, server, "", status, kSmallHistory);
                });
        }
    }
}

// The growth of the process's peak resident size over one history call,
// after warm-up calls small enough to leave the high-water mark alone.
void memoryGroup(const Options& options, testing::ScriptedServer& server) {
    serveOperations(server, "/big", options.records);
    serveOperations(server, "/warm", 1000);
    const Operation& history = operation("GetTransactionsHistory");
    benchmark::RegisterBenchmark(
        ("memory/" + std::to_string(options.records) + "/" + options.side).c_str(),
        [&server, &history, options](benchmark::State& state) {
            Client big(options.side, server, "/big");
            Client warm(options.side, server, "/warm");
            Outputs out;
            bool ok = big.call(operation("GetWalletStatus"), out);
            for (int i = 0; ok && i < 3; ++i) ok = warm.call(history, out);
            std::vector<Record>().swap(out.history);
            rusage usage{};
            ::getrusage(RUSAGE_SELF, &usage);
            const long before = usage.ru_maxrss;
            for (auto _ : state) {
                ok = ok && big.call(history, out) && history.check(out, options.records);
            }
            ::getrusage(RUSAGE_SELF, &usage);
            if (!ok) fail(state, "history call failed: " + big.lastError());
            state.counters["growth_kib"] = static_cast<double>(usage.ru_maxrss - before);
        })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
}

Options parse(int& argc, char** argv) {
    Options options;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](const char* name) -> const char* {
            const std::size_t n = std::strlen(name);
            return arg.compare(0, n, name) == 0 ? argv[i] + n : nullptr;
        };
        if (const char* v = value("--group=")) {
            options.group = v;
        } else if (const char* v = value("--rounds=")) {
            options.rounds = std::stoi(v);
        } else if (const char* v = value("--scale=")) {
            options.scale = std::stod(v);
        } else if (const char* v = value("--side=")) {
            options.side = v;
        } else if (const char* v = value("--records=")) {
            options.records = std::stoul(v);
        } else if (const char* v = value("--sizes=")) {
            options.sizes.clear();
            for (std::string list = v; !list.empty();) {
                const std::size_t comma = list.find(',');
                options.sizes.push_back(std::stoul(list.substr(0, comma)));
                list = comma == std::string::npos ? "" : list.substr(comma + 1);
            }
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    return options;
}

}  // namespace

}  // namespace bench
}  // namespace vantrel

int main(int argc, char** argv) {
    using namespace vantrel::bench;
    Options options;
    try {
        options = parse(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bad option: %s\n", error.what());
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
    try {
        vantrel::testing::ScriptedServer server;
        server.recordRequests(false);
        serveOperations(server, "", kSmallHistory);
        if (options.group == "ops") {
            operationsGroup(options, server);
        } else if (options.group == "history") {
            historyGroup(options, server);
        } else if (options.group == "threads") {
            threadsGroup(options, server);
        } else if (options.group == "copies") {
            copiesGroup(options, server);
        } else if (options.group == "tls") {
            static const vantrel::testing::NginxPeer nginx(operationAnswers(kSmallHistory),
                                                           std::chrono::seconds(600));
            tlsGroup(options, nginx);
        } else if (options.group == "peers") {
            serveOperations(server, "/n" + std::to_string(options.records), options.records);
            static const vantrel::testing::NginxPeer nginx(operationAnswers(kSmallHistory),
                                                           std::chrono::seconds(600));
            peersGroup(options, server, nginx);
        } else if (options.group == "memory") {
            memoryGroup(options, server);
        } else if (options.group == "async") {
            registerAsync(server, roundsOr(options, 5), options.scale);
        } else if (options.group == "async-memory") {
            registerAsyncMemory();
#ifdef VANTREL_BENCH_EMULATOR
        } else if (options.group == "emulator") {
            registerEmulatorLoad(options.records, 2.0 * options.scale);
#endif
        } else {
            std::fprintf(stderr, "unknown group %s\n", options.group.c_str());
            return 2;
        }
        benchmark::RunSpecifiedBenchmarks();
        // The registered benchmarks refer to the server: they go first.
        benchmark::ClearRegisteredBenchmarks();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "failed: %s\n", error.what());
        return 1;
    }
    benchmark::Shutdown();
    return anyFailure ? 1 : 0;
}
