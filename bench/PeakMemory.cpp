// --peak-memory=library|raw|raw-keep-body: one history call after a warm-up;
// prints the growth of getrusage(RUSAGE_SELF).ru_maxrss over the baseline.
#include <cstdio>
#include <vector>

#include "Figures.h"
#include "Modes.h"
#include "Operations.h"

namespace vantrel {
namespace bench {

namespace {

// ru_maxrss is a high-water mark that never falls within a process, so one process can measure
// just one client, once. Returns 0 with the result line on stdout, or 1 when a call failed.
template <typename Client, typename Call>
int measurePeak(const Options& options, const LoopbackServer& server, Call call) {
    // Two clients on one server: `big` is measured, `warm` takes the small histories, so the large
    // one is first fetched inside the measurement.
    Client big(server.baseUrl("/big").c_str());
    Client warm(server.baseUrl("/warm").c_str());
    double balance = 0.0;
    double earning = 0.0;
    std::vector<Record> history;
    // Warm up: the measured client's connection, the pool, the parser and the
    // allocator, with calls small enough to leave the high-water mark alone.
    bool ok = big.GetWalletStatus(kToken, balance, earning);
    for (int i = 0; ok && i < 3; ++i) {
        ok = call(warm, history);
    }
    // Swapping with a temporary gives the capacity back, which clear() would not do; the warm-up
    // records are thus not held during the measured call.
    std::vector<Record>().swap(history);
    if (!ok) {
        std::fprintf(stderr, "warm-up failed\n");
        return 1;
    }
    // Both baselines belong between the warm-up and the measured call: earlier, the growth would
    // include start-up costs; later, it would miss the call.
    const long baselineMax = maxResidentKib();
    const long baselineResident = statusKib("VmRSS");
    std::size_t records = 0;
    {
        std::vector<Record> measured;
        ok = call(big, measured);
        records = measured.size();
    }
    // The records are already destroyed here, but the mark still holds the highest point reached
    // while they lived.
    const long peak = maxResidentKib();
    // A short answer would make the growth look small, so the record count must match exactly.
    if (!ok || records != options.elements) {
        std::fprintf(stderr, "measured call failed\n");
        return 1;
    }
    // The report looks these lines up by the kind "peak-memory" and the mode, and takes growth_kib
    // from them.
    std::printf(
        "peak-memory %s elements=%zu growth_kib=%ld baseline_maxrss_kib=%ld "
        "baseline_rss_kib=%ld body_bytes=%zu\n",
        options.peakMemory.c_str(), options.elements, peak - baselineMax, baselineMax,
        baselineResident, historyBodySize(options.elements));
    return 0;
}

}  // namespace

// The mode picks the client type and the call; the measurement is the same for all three. An
// unknown mode returns 2, apart from the 1 of a failed measurement.
int peakMemory(const Options& options) {
    LoopbackServer server;
    serveHistory(server, "/big", options.elements);
    serveHistory(server, "/warm", 1000);
    if (options.peakMemory == "library") {
        return measurePeak<WalletRestApiClient>(
            options, server, [](WalletRestApiClient& client, std::vector<Record>& history) {
                return client.GetTransactionsHistory(kToken, history);
            });
    }
    if (options.peakMemory == "raw") {
        return measurePeak<RawClient>(options, server,
                                      [](RawClient& client, std::vector<Record>& history) {
                                          return client.GetTransactionsHistory(kToken, history);
                                      });
    }
    if (options.peakMemory == "raw-keep-body") {
        return measurePeak<RawClient>(
            options, server, [](RawClient& client, std::vector<Record>& history) {
                return client.GetTransactionsHistoryKeepingBody(kToken, history);
            });
    }
    std::fprintf(stderr, "--peak-memory takes library, raw or raw-keep-body\n");
    return 2;
}

}  // namespace bench
}  // namespace vantrel
