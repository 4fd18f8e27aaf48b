// Paired rounds: two clients of the same operation (side "a", usually the
// library, and side "b", usually raw cpprestsdk) measured in alternation, the
// one that goes first swapping from one round to the next, so that drift of
// the machine hits both alike. Every run is one Google Benchmark run of a
// fixed number of calls.
#ifndef VANTREL_BENCH_ROUNDS_H
#define VANTREL_BENCH_ROUNDS_H

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Operations.h"

namespace vantrel {
namespace bench {

// The clients of one benchmark, one per benchmark thread, kept across runs
// so that every run but the first finds its connection open.
template <typename Client>
class ClientSet {
public:
    explicit ClientSet(std::string url) : url_(std::move(url)) {}
    Client& get(int threadIndex, bool& fresh) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::unique_ptr<Client>& slot = clients_[threadIndex];
        fresh = slot == nullptr;
        if (fresh) {
            slot = std::make_unique<Client>(url_.c_str());
        }
        return *slot;
    }

private:
    std::string url_;
    std::mutex mutex_;
    std::map<int, std::unique_ptr<Client>> clients_;
};

template <typename Client, typename Call>
bool guarded(Client& client, Call&& call, std::string& error) {
    try {
        if (call()) {
            return true;
        }
        error = std::string("the call returned false: ") + client.LastError();
    } catch (const std::exception& exception) {
        error = std::string("exception: ") + exception.what();
    }
    return false;
}

struct Timing {
    double minTime = 0.1;  // seconds
    int iterations = 0;    // fixed count instead, when > 0
    int threads = 1;
};

void applyTiming(benchmark::internal::Benchmark* benchmark, const Timing& timing,
                 bool minTimeFromFlag);

using CallCount = std::shared_ptr<std::atomic<std::int64_t>>;

// Registers `name`: Op called on a Client of `url`, outputs checked at the
// end. Every call made, Google Benchmark's trial runs included, adds to
// `calls` when it is given.
template <typename Op, typename Client>
void registerCalls(const std::string& name, const std::string& url, std::size_t elements,
                   const Timing& timing, bool minTimeFromFlag, CallCount calls = nullptr) {
    auto clients = std::make_shared<ClientSet<Client>>(url);
    benchmark::internal::Benchmark* benchmark = benchmark::RegisterBenchmark(
        name.c_str(), [clients, elements, calls](benchmark::State& state) {
            Scratch scratch;
            std::string error;
            bool fresh = false;
            Client& client = clients->get(state.thread_index(), fresh);
            if (fresh && !guarded(
                             client, [&] { return openingCall<Op>(client, scratch); }, error)) {
                state.SkipWithError(error.c_str());
            }
            for (auto _ : state) {
                if (calls != nullptr) {
                    calls->fetch_add(1, std::memory_order_relaxed);
                }
                if (!guarded(
                        client, [&] { return Op::call(client, scratch); }, error)) {
                    state.SkipWithError(error.c_str());
                    break;
                }
            }
            if (!state.error_occurred()) {
                const std::string problem = Op::check(scratch, elements);
                if (!problem.empty()) {
                    state.SkipWithError(problem.c_str());
                }
            }
            state.SetItemsProcessed(state.iterations());
        });
    applyTiming(benchmark, timing, minTimeFromFlag);
}

// The runs of one pair so far.
struct PairSamples {
    std::vector<double> a;
    std::vector<double> b;
    std::vector<double> ratios;
};

struct PairResult {
    double medianA = 0.0;
    double medianB = 0.0;
    double ratioOfMedians = 0.0;
    double medianOfRatios = 0.0;
    std::size_t rounds = 0;
    bool ok = false;
};

class Collector : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override;

    double last = 0.0;       // ns per call of the last run
    std::int64_t calls = 0;  // iterations of the last run, over its threads
    bool seen = false;
    std::vector<std::string> errors;
};

// Runs registered benchmarks by name. Pairs are registered as "a/KEY" and
// "b/KEY".
class Runner {
public:
    explicit Runner(bool printSamples) : printSamples_(printSamples) {}

    // One run of a registered benchmark: its real time per call in ns, or a
    // negative value on failure.
    double runOnce(const std::string& name);
    // One round of the pair `key`: its a and b runs, in this round's order.
    bool round(const std::string& key, PairSamples& samples);
    PairResult summarize(const std::string& key, const PairSamples& samples) const;
    PairResult pair(const std::string& key, int rounds);

    void countPair() { ++pairs_; }
    int pairs() const { return pairs_; }
    const std::vector<std::string>& errors() const { return collector_.errors; }

private:
    Collector collector_;
    bool printSamples_;
    int pairs_ = 0;
};

}  // namespace bench
}  // namespace vantrel

#endif
