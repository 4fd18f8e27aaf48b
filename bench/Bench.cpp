// The library against raw cpprestsdk exchanges of the same requests, on one
// loopback server in the same process, in paired rounds (Rounds.h). Each
// measuring process prints results, one per line (Results.h); the report
// process reads them all and prints the table with every target and verdict
// (Report.cpp). bench/run-bench.sh launches the processes.
//
// Modes (one per process):
//   (default)             the groups in --groups=ops,history,threads
//   --pool-threads=K      crossplat::threadpool::initialize_with_threads(K)
//                         before any other use of cpprestsdk (K=0: leave the
//                         default size), then the groups in --groups=pool
//   --pool-census=library|raw   one call, then the count of threads that
//                         cpprestsdk started
//   --peak-memory=library|raw|raw-keep-body [--elements=N]   one history
//                         call after a warm-up: the growth of the peak RSS
//   --health-latency=PATH the emulator's health check, idle and under load
//   --report=FILE         the table, from the results in FILE
// Other options: --rounds=N (every group), --scale=F (multiplies the length
// of calibrated runs), --history-sizes=1000,10000, --samples (every round to
// standard error), --only=KEY,KEY (run only these pairs: op.GetWalletStatus,
// history.100000, threads.4, pool.0.1, server.floor, ...). Google Benchmark's
// own flags pass through; --benchmark_min_time replaces the run lengths
// chosen here.
#include <benchmark/benchmark.h>
#include <pplx/threadpool.h>

#include <cstdio>
#include <exception>

#include "Figures.h"
#include "Groups.h"
#include "Modes.h"
#include "Results.h"

namespace vantrel {
namespace bench {

namespace {

// Threads that cpprestsdk started: every thread but the main one, the
// server's acceptor and its connection threads.
std::size_t cpprestThreads(const LoopbackServer& server) {
    return countThreads() - 2 - server.openConnections();
}

template <typename Client>
bool firstCall(const LoopbackServer& server) {
    Client client(server.baseUrl().c_str());
    double balance = 0.0;
    double earning = 0.0;
    return client.GetWalletStatus(kToken, balance, earning);
}

}  // namespace

int poolCensus(const Options& options) {
    LoopbackServer server;
    serveOperations(server, "", kSmallHistory);
    bool ok = false;
    if (options.poolCensus == "library") {
        ok = firstCall<WalletRestApiClient>(server);
    } else if (options.poolCensus == "raw") {
        ok = firstCall<RawClient>(server);
    } else {
        std::fprintf(stderr, "--pool-census takes library or raw\n");
        return 2;
    }
    if (!ok) {
        std::fprintf(stderr, "census call failed\n");
        return 1;
    }
    emit("census", options.poolCensus,
         {{"cpprest_threads", static_cast<double>(cpprestThreads(server))}});
    return 0;
}

int suiteRun(const Options& options) {
    LoopbackServer server;
    serveOperations(server, "", kSmallHistory);
    // The first use of cpprestsdk in this process is the library's: the
    // threads it starts tell the size of the pool it found.
    if (!firstCall<WalletRestApiClient>(server)) {
        std::fprintf(stderr, "first call failed\n");
        return 1;
    }
    const std::size_t started = cpprestThreads(server);
    Runner runner(options.samples);
    int status = 0;
    {
        Suite suite{options, server, runner};
        for (const std::string& group : split(options.groups, ',')) {
            if (group == "ops") {
                operationsGroup(suite);
            } else if (group == "history") {
                historyGroup(suite);
            } else if (group == "threads") {
                threadsGroup(suite);
            } else if (group == "pool") {
                emit("pool", std::to_string(std::max(0, options.poolThreads)),
                     {{"started", static_cast<double>(started)}});
                poolGroup(suite);
            } else {
                std::fprintf(stderr, "unknown group %s\n", group.c_str());
                status = 2;
            }
        }
        if (status == 0 && runner.pairs() == 0) {
            std::fprintf(stderr, "no benchmark matched the groups and --only\n");
            status = 1;
        }
        // The registered benchmarks own the clients: they go before the server.
        benchmark::ClearRegisteredBenchmarks();
    }
    for (const std::string& error : runner.errors()) {
        std::fprintf(stderr, "error: %s\n", error.c_str());
    }
    return status != 0 || !runner.errors().empty() ? 1 : status;
}

}  // namespace bench
}  // namespace vantrel

int main(int argc, char** argv) {
    using namespace vantrel::bench;
    Options options;
    try {
        options = parseOptions(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bad option: %s\n", error.what());
        return 2;
    }
    if (!options.report.empty()) {
        return report(options);
    }
    // Before anything else touches cpprestsdk: its pool can be sized only once.
    if (options.poolThreads > 0) {
        try {
            crossplat::threadpool::initialize_with_threads(
                static_cast<std::size_t>(options.poolThreads));
        } catch (const std::exception& error) {
            std::fprintf(stderr, "the cpprestsdk pool was already initialised: %s\n", error.what());
            return 1;
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 2;
    }
    int status = 0;
    try {
        if (!options.peakMemory.empty()) {
            status = peakMemory(options);
        } else if (!options.poolCensus.empty()) {
            status = poolCensus(options);
        } else if (!options.emulator.empty()) {
            status = healthLatency(options);
        } else {
            status = suiteRun(options);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "failed: %s\n", error.what());
        status = 1;
    }
    benchmark::Shutdown();
    return status;
}
