/*
 * Runs named comparisons of two clients and emits a result for each selected key. The groups go
 * through pairRow, which leaves registration, calibration and rounds to Suite::measure. The first
 * client type is side a and the second is side b, so their order decides which way a comparison
 * reads. serverFloor stands apart: it times a single benchmark with no opposite side.
 */
#include "Groups.h"

#include <cstdio>
#include <type_traits>
#include <vector>

#include "CurlClient.h"
#include "Figures.h"
#include "HttpConnection.h"
#include "Results.h"

namespace vantrel {
namespace bench {

namespace {

// One call per round, many rounds: the operations are short.
constexpr Suite::Plan kOperationPlan{0, 1001, 1, false};

// An unselected key registers and emits nothing. If preparing the pair fails, measure returns an
// empty result, which is still emitted under the key.
template <typename Op, typename A, typename B>
void pairRow(Suite& suite, const std::string& key, const Suite::Plan& plan = kOperationPlan) {
    if (suite.options.selected(key)) {
        emitPair(key, suite.measure<Op, A, B>(key, "", kSmallHistory, plan));
    }
}

template <typename Op>
void operationRow(Suite& suite) {
    pairRow<Op, typename Op::Library, RawClient>(suite, std::string("op.") + Op::name);
}

// The server's share of a call: the same GET /wallet from a plain socket.
void serverFloor(Suite& suite) {
    if (!suite.options.selected("server.floor")) {
        return;
    }
    const std::uint16_t port = suite.server.port();
    benchmark::internal::Benchmark* benchmark =
        benchmark::RegisterBenchmark("server/floor", [port](benchmark::State& state) {
            // The connection and the request text are made before the loop, so the timed part
            // holds only the exchange.
            HttpConnection connection(port);
            const std::string request = HttpConnection::request("GET", "/wallet", "", "");
            int status = 0;
            std::string body;
            for (auto _ : state) {
                // The loopback server answers an unknown path with an empty 404, so an empty body
                // is a failure here just as a lost connection is.
                if (!connection.exchange(request, status, body) || body.empty()) {
                    state.SkipWithError("the loopback server did not answer");
                    break;
                }
            }
        });
    applyTiming(benchmark, {0.2 * suite.options.scale, 0, 1}, suite.options.minTimeFromFlag);
    suite.runner.countPair();
    const double ns = suite.runner.runOnce("server/floor");
    std::fprintf(stderr, "  %-28s %s per GET /wallet from a plain socket\n", "server.floor",
                 duration(ns).c_str());
    // A negative time means the run failed; the figure's name then changes to "failed", so it is
    // not read as a time.
    emit("floor", "server.floor", {{ns < 0 ? "failed" : "ns", ns}});
}

void throughput(Suite& suite, const std::string& keyPrefix, const std::vector<int>& threads) {
    for (const int count : threads) {
        const std::string key = keyPrefix + std::to_string(count);
        // Runs of about 0.02 s before scaling, 31 rounds unless the options override that, with
        // calibration left on.
        pairRow<WalletStatus, WalletRestApiClient, RawClient>(suite, key, {0.02, 31, count});
    }
}

}  // namespace

void operationsGroup(Suite& suite) {
    std::fprintf(stderr, "seven operations, library against raw:\n");
    operationRow<ServerParameters>(suite);
    operationRow<ServerRegions>(suite);
    operationRow<CreateWallet>(suite);
    operationRow<Login>(suite);
    operationRow<WalletStatus>(suite);
    operationRow<SetPassword>(suite);
    operationRow<History>(suite);
    std::fprintf(stderr, "a new connection per CreateWallet, raw cpprestsdk:\n");
    pairRow<CreateWallet, FreshRawClient, RawClient>(suite, "fresh.CreateWallet");
    std::fprintf(stderr, "anchor: the library against libcurl (parsed with cpprestsdk):\n");
    pairRow<WalletStatus, WalletRestApiClient, CurlClient>(suite, "anchor.GetWalletStatus");
    pairRow<WalletStatus, RawClient, CurlClient>(suite, "anchor.raw.GetWalletStatus");
    serverFloor(suite);
}

void threadsGroup(Suite& suite) {
    std::fprintf(stderr, "handles on threads, GetWalletStatus:\n");
    throughput(suite, "threads.", {1, 2, 4, 8});
}

void poolGroup(Suite& suite) {
    std::fprintf(stderr, "pool %d:\n", suite.options.poolThreads);
    // A negative pool setting is clamped, so its keys start with "pool.0.".
    throughput(suite, "pool." + std::to_string(std::max(0, suite.options.poolThreads)) + ".",
               {1, 4});
}

}  // namespace bench
}  // namespace vantrel
