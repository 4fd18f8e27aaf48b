/*
 * Runs registered benchmarks one at a time by name and condenses their times into pair results.
 * Runner::pair repeats round, which calls runOnce for each side; runOnce gets its figure from the
 * Collector, whose ReportRuns is called by Google Benchmark during the run. Times are in
 * nanoseconds per call from the Collector onward, and a negative time signals failure up the
 * chain.
 */
#include "Rounds.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "Figures.h"

namespace vantrel {
namespace bench {

namespace {

std::string escapeForRegex(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        if (std::strchr(".^$|()[]{}*+?\\", c) != nullptr) {
            escaped += '\\';
        }
        escaped += c;
    }
    return escaped;
}

}  // namespace

void applyTiming(benchmark::internal::Benchmark* benchmark, const Timing& timing,
                 bool minTimeFromFlag) {
    benchmark->UseRealTime()->Unit(benchmark::kMicrosecond);
    if (timing.threads > 1) {
        benchmark->Threads(timing.threads);
    }
    // A fixed iteration count wins over both time settings; otherwise a minimum time given on the
    // command line is left in force.
    if (timing.iterations > 0) {
        benchmark->Iterations(timing.iterations);
    } else if (!minTimeFromFlag) {
        benchmark->MinTime(timing.minTime);
    }
}

void Collector::ReportRuns(const std::vector<Run>& runs) {
    for (const Run& run : runs) {
        if (run.run_type != Run::RT_Iteration) {
            continue;
        }
        if (run.error_occurred) {
            errors.push_back(run.benchmark_name() + ": " + run.error_message);
            continue;
        }
        static const double kNsPerUnit[] = {1.0, 1e3, 1e6, 1e9};
        // time_unit indexes the table, so 2.5 in microseconds (index 1) becomes 2500 ns.
        last = run.GetAdjustedRealTime() * kNsPerUnit[run.time_unit];
        seen = true;
    }
}

double Runner::runOnce(const std::string& name) {
    // Without this reset, a run that ends in an error would return the previous run's time.
    collector_.seen = false;
    // Google Benchmark selects by regular expression: match this name alone.
    const std::size_t matched =
        benchmark::RunSpecifiedBenchmarks(&collector_, "^" + escapeForRegex(name) + "(/|$)");
    // The pattern's tail admits suffixes that Google Benchmark appends, such as "/real_time", but
    // also a longer registered name like "KEY/10", hence the check for exactly one match.
    if (matched != 1 || !collector_.seen) {
        if (matched != 1) {
            collector_.errors.push_back(name + ": matched " + std::to_string(matched) +
                                        " benchmarks");
        }
        return -1.0;
    }
    return collector_.last;
}

bool Runner::round(const std::string& key, PairSamples& samples) {
    const bool aFirst = samples.a.size() % 2 == 0;
    double a = 0.0;
    double b = 0.0;
    for (int turn = 0; turn < 2; ++turn) {
        // In round 0 aFirst is true and turn 0 runs a; in round 1 it is false, so turn 0 runs b.
        const bool isA = (turn == 0) == aFirst;
        const double ns = runOnce((isA ? "a/" : "b/") + key);
        if (ns < 0) {
            // Leaving before the push_backs keeps the three sample vectors equally long.
            return false;
        }
        (isA ? a : b) = ns;
    }
    samples.a.push_back(a);
    samples.b.push_back(b);
    samples.ratios.push_back(a / b);
    if (printSamples_) {
        std::fprintf(stderr, "    %s round %zu: a %s b %s\n", key.c_str(), samples.a.size() - 1,
                     duration(a).c_str(), duration(b).c_str());
    }
    return true;
}

PairResult Runner::summarize(const std::string& key, const PairSamples& samples) const {
    PairResult result;
    if (samples.a.empty()) {
        return result;
    }
    result.medianA = median(samples.a);
    result.medianB = median(samples.b);
    // The two ratios can differ: a = 1, 2, 9 and b = 1, 4, 3 give 2/3 here, but the ratios 1, 0.5
    // and 3 have median 1.
    result.ratioOfMedians = result.medianA / result.medianB;
    result.medianOfRatios = median(samples.ratios);
    result.rounds = samples.ratios.size();
    result.ok = true;
    const auto range = std::minmax_element(samples.ratios.begin(), samples.ratios.end());
    std::fprintf(stderr, "  %-28s a %-9s b %-9s ratio %.3f (%zu rounds, ratios %.3f..%.3f)\n",
                 key.c_str(), duration(result.medianA).c_str(), duration(result.medianB).c_str(),
                 result.medianOfRatios, samples.ratios.size(), *range.first, *range.second);
    return result;
}

PairResult Runner::pair(const std::string& key, int rounds) {
    countPair();
    PairSamples samples;
    for (int i = 0; i < rounds; ++i) {
        if (!round(key, samples)) {
            // One failed round discards the earlier ones too, and the default result has ok false.
            return {};
        }
    }
    return summarize(key, samples);
}

}  // namespace bench
}  // namespace vantrel
