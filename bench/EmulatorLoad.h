// The emulator under load: how long its health check and a GET /wallet take
// when it is idle and while other connections keep it busy.
#ifndef VANTREL_BENCH_EMULATOR_LOAD_H
#define VANTREL_BENCH_EMULATOR_LOAD_H

#include <cstddef>

namespace vantrel {
namespace bench {

// Starts vantrel-emulator, gives one wallet a history of `transfers`
// transactions, and registers one benchmark per condition
// (emulator/health/idle, emulator/wallet/state-export, ...), each one run
// of about `seconds` reporting the median and 90th percentile latency as counters.
void registerEmulatorLoad(std::size_t transfers, double seconds);

}  // namespace bench
}  // namespace vantrel

#endif
