// The modes of the benchmark program, one per process (see Bench.cpp).
#ifndef VANTREL_BENCH_MODES_H
#define VANTREL_BENCH_MODES_H

#include "Options.h"

namespace vantrel {
namespace bench {

int suiteRun(const Options& options);       // the groups of pairs
int peakMemory(const Options& options);     // --peak-memory
int poolCensus(const Options& options);     // --pool-census
int healthLatency(const Options& options);  // --health-latency
int report(const Options& options);         // --report

}  // namespace bench
}  // namespace vantrel

#endif
