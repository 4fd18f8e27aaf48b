// The peak heap of one GetTransactionsHistory call of the shipped library
// (whichever path it takes through the body: the probe does not choose),
// against what a fetch that keeps the body text next to the parsed document
// and the records would hold. Every allocation of this program goes through
// the counting operator new below, so this is a program of its own. Reports
// one Google Benchmark run, probe/peak-heap/RECORDS, whose counters are the
// byte counts.
#include <benchmark/benchmark.h>
#include <cpprest/json.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "Operations.h"
#include "ScriptedServer.h"

namespace {

std::atomic<long long> heapInUse{0};
std::atomic<long long> heapPeak{0};
bool failed = false;

void* counted(std::size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    const auto usable = static_cast<long long>(malloc_usable_size(block));
    const long long now = heapInUse.fetch_add(usable) + usable;
    long long peak = heapPeak.load();
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
    }
    return block;
}

void uncounted(void* block) {
    if (block == nullptr) return;
    heapInUse.fetch_sub(static_cast<long long>(malloc_usable_size(block)));
    std::free(block);
}

// The heap in use now; the peak from now on is measured against it.
long long resetPeak() {
    const long long now = heapInUse.load();
    heapPeak.store(now);
    return now;
}

}  // namespace

void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void operator delete(void* block) noexcept { uncounted(block); }
void operator delete[](void* block) noexcept { uncounted(block); }
void operator delete(void* block, std::size_t) noexcept { uncounted(block); }
void operator delete[](void* block, std::size_t) noexcept { uncounted(block); }

int main(int argc, char** argv) {
    using namespace vantrel::bench;
    std::size_t records = 100000;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--records=", 10) == 0) {
            records = std::stoul(argv[i] + 10);
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    benchmark::Initialize(&argc, argv);
    vantrel::testing::ScriptedServer server;
    server.recordRequests(false);
    serveOperations(server, "/big", records);
    serveOperations(server, "/warm", 1000);
    const Operation& history = operation("GetTransactionsHistory");
    benchmark::RegisterBenchmark(
        ("probe/peak-heap/" + std::to_string(records)).c_str(),
        [&](benchmark::State& state) {
            Library big(server.baseUrl("/big"));
            Library warm(server.baseUrl("/warm"));
            Outputs out;
            bool ok = history.library(warm, out) && history.library(warm, out) &&
                      operation("GetWalletStatus").library(big, out);
            std::vector<Record>().swap(out.history);

            // The parsed document alone, its text gone.
            long long documentBytes = 0;
            {
                const long long before = resetPeak();
                web::json::value document;
                {
                    const std::string body = historyBody(records);
                    document = web::json::value::parse(body);
                }
                documentBytes = heapInUse.load() - before;
            }
            long long peak = 0;
            long long recordBytes = 0;
            for (auto _ : state) {
                const long long before = resetPeak();
                ok = ok && history.library(big, out) && history.check(out, records);
                peak = heapPeak.load() - before;
                recordBytes = heapInUse.load() - before;
            }
            if (!ok) {
                failed = true;
                state.SkipWithError(big.lastError());
            }
            state.counters["peak_bytes"] = static_cast<double>(peak);
            state.counters["body_bytes"] = static_cast<double>(historyBody(records).size());
            state.counters["document_bytes"] = static_cast<double>(documentBytes);
            state.counters["records_bytes"] = static_cast<double>(recordBytes);
        })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::ClearRegisteredBenchmarks();
    benchmark::Shutdown();
    return failed ? 1 : 0;
}
