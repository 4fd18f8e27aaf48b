// A block of address space held back for the moment memory runs out: the
// first failed allocation gives it up and still fails, so that what unwinds
// after it (destructors that allocate, a JSON tree's among them, and the 503
// that answers the request) finds room instead of ending the process.
#ifndef VANTREL_EMULATOR_MEMORY_RESERVE_H
#define VANTREL_EMULATOR_MEMORY_RESERVE_H

#include <cstddef>

namespace vantrel::emulator {

// The size held back: room for a request's unwinding and its 503.
inline constexpr std::size_t kMemoryReserveBytes = std::size_t{8} << 20;

// Holds the reserve and makes a failed allocation give it up first. Once, at
// start-up.
void installMemoryReserve();

// Takes the reserve back after it was given up, when memory allows; cheap while it is
// held. Called wherever a failure may have given it up: before each request, after each
// accepted connection, each worker job and each I/O loop that a failure restarted.
void refillMemoryReserve() noexcept;

}  // namespace vantrel::emulator

#endif
