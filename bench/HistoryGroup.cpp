// The history sizes, library against raw. All sizes take turns within each
// round, so that the per-element figures of different sizes (and their
// ratio) come from the same stretch of time.
#include <cstdio>
#include <string>
#include <vector>

#include "CurlClient.h"
#include "Figures.h"
#include "Groups.h"
#include "Results.h"
#include "Workload.h"
#include "wallet/HistoryFastPath.h"

namespace vantrel {
namespace bench {

namespace {

struct Size {
    std::size_t elements;
    std::string key;
    int pairsPerRound;
    PairSamples samples;
    std::vector<double> roundA;  // this round's library runs
    std::vector<double> roundB;
};

// One call per run from 100,000 elements on; below, runs of about 10 ms
// (1,000) or 30 ms (10,000), and more pairs per round.
Suite::Plan planFor(std::size_t elements) {
    return elements >= 100000  ? Suite::Plan{0, 0, 1, false}
           : elements >= 10000 ? Suite::Plan{0.03, 0}
                               : Suite::Plan{0.01, 0};
}

int pairsPerRound(std::size_t elements) {
    return elements >= 1000000 ? 1 : elements >= 100000 ? 2 : elements >= 10000 ? 6 : 8;
}

Size* find(std::vector<Size>& sizes, std::size_t elements) {
    for (Size& size : sizes) {
        if (size.elements == elements) {
            return &size;
        }
    }
    return nullptr;
}

std::vector<Size> prepareSizes(Suite& suite) {
    std::vector<Size> sizes;
    for (const std::size_t elements : suite.options.historySizes) {
        const std::string key = "history." + std::to_string(elements);
        if (!suite.options.selected(key)) {
            continue;
        }
        std::fprintf(stderr, "  (serving %s elements)\n", withThousands(elements).c_str());
        const std::string prefix = "/n" + std::to_string(elements);
        serveHistory(suite.server, prefix, elements);
        if (!suite.prepare<History, WalletRestApiClient, RawClient>(key, prefix, elements,
                                                                    planFor(elements))) {
            emitPair(key, {});
            continue;
        }
        suite.runner.countPair();
        sizes.push_back({elements, key, pairsPerRound(elements), {}, {}, {}});
    }
    return sizes;
}

// The libcurl anchor at one size: the same body, read by libcurl, parsed
// with cpprestsdk.
void anchorRow(Suite& suite, std::size_t elements) {
    const std::string key = "anchor.history." + std::to_string(elements);
    if (!suite.options.selected(key)) {
        return;
    }
    const std::string prefix = "/n" + std::to_string(elements);
    emitPair(key, suite.measure<History, WalletRestApiClient, CurlClient>(key, prefix, elements,
                                                                          {0, 3, 1, false}));
}

// Where the library's history call spends its time: against the raw body
// read alone (read_to_end, nothing parsed).
void readRow(Suite& suite, std::size_t elements) {
    const std::string key = "read.history." + std::to_string(elements);
    if (!suite.options.selected(key)) {
        return;
    }
    const std::string prefix = "/n" + std::to_string(elements);
    emitPair(key, suite.measure<HistoryRead, WalletRestApiClient, RawClient>(key, prefix, elements,
                                                                             {0, 3, 1, false}));
}

}  // namespace

void historyGroup(Suite& suite) {
    std::fprintf(stderr, "history sizes, library against raw:\n");
    suite.libraryHistoryCalls->store(0);
    std::vector<Size> sizes = prepareSizes(suite);
    Size* small = find(sizes, 10000);
    Size* large = find(sizes, 1000000);
    std::vector<double> scalingA;
    std::vector<double> scalingB;
    bool failed = false;
    const int rounds = suite.rounds(5);
    for (int round = 0; round < rounds && !failed; ++round) {
        for (Size& size : sizes) {
            size.roundA.clear();
            size.roundB.clear();
            for (int pair = 0; pair < size.pairsPerRound && !failed; ++pair) {
                failed = !suite.runner.round(size.key, size.samples);
                if (!failed) {
                    size.roundA.push_back(size.samples.a.back());
                    size.roundB.push_back(size.samples.b.back());
                }
            }
        }
        if (!failed && small != nullptr && large != nullptr) {
            // Per element at 1,000,000 over per element at 10,000.
            scalingA.push_back((median(large->roundA) / 1e6) / (median(small->roundA) / 1e4));
            scalingB.push_back((median(large->roundB) / 1e6) / (median(small->roundB) / 1e4));
        }
    }
    for (const Size& size : sizes) {
        emitPair(size.key, failed ? PairResult{} : suite.runner.summarize(size.key, size.samples));
    }
    if (!scalingA.empty()) {
        emit("scaling", "history.1000000/10000",
             {{"a", median(scalingA)}, {"b", median(scalingB)}});
    }
    // Every library history call above read one of the served bodies, and the
    // fast path answers a body or not whatever the call: a call went through
    // it exactly when its body does. The library keeps no counter of its own.
    const double calls = static_cast<double>(suite.libraryHistoryCalls->load());
    if (calls > 0 && !sizes.empty()) {
        std::size_t answeredBodies = 0;
        for (const Size& size : sizes) {
            std::string body = historyBody(size.elements);
            std::vector<WalletRestApiClient::TransactionsHistory> records;
            answeredBodies += detail::parseHistoryFast(body, records) ? 1 : 0;
        }
        const double answered =
            calls * static_cast<double>(answeredBodies) / static_cast<double>(sizes.size());
        emit("fastpath", "history", {{"answered", answered}, {"calls", calls}});
    }
    if (find(sizes, 100000) != nullptr) {
        anchorRow(suite, 100000);
        readRow(suite, 100000);
    }
}

}  // namespace bench
}  // namespace vantrel
