// The benchmark program's command line: which mode this process runs and how.
#ifndef VANTREL_BENCH_OPTIONS_H
#define VANTREL_BENCH_OPTIONS_H

#include <cstddef>
#include <string>
#include <vector>

namespace vantrel {
namespace bench {

struct Options {
    std::string groups;  // empty: ops,history,threads, or pool with --pool-threads
    int rounds = 0;      // 0: each group's own count
    double scale = 1.0;
    std::vector<std::size_t> historySizes{1000, 10000, 100000, 1000000};
    std::string peakMemory;
    std::size_t elements = 100000;
    int poolThreads = -1;  // -1: not a pool run
    std::string poolCensus;
    std::string emulator;  // --health-latency: the vantrel-emulator binary
    std::string report;    // --report: the file of results to turn into the table
    bool minTimeFromFlag = false;
    bool samples = false;           // print every round's figures to stderr
    std::vector<std::string> only;  // --only: the pair keys to run; empty: every pair

    bool selected(const std::string& key) const;
};

std::vector<std::string> split(const std::string& text, char separator);

// Removes this program's options from argv, leaving Google Benchmark's.
// Throws std::invalid_argument (or what std::stoi throws) on a bad value.
Options parseOptions(int& argc, char** argv);

}  // namespace bench
}  // namespace vantrel

#endif
