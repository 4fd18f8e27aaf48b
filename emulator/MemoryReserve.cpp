#include "MemoryReserve.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace vantrel::emulator {

namespace {

// Address space only: the block is never written, so it costs no resident
// memory, yet it is what an address-space limit counts.
std::atomic<void*> reserve{nullptr};

void onOutOfMemory() {
    if (void* held = reserve.exchange(nullptr)) {
        std::free(held);
    }
    // Failing still: the request that ran short is answered 503, with room
    // left to unwind it.
    throw std::bad_alloc();
}

}  // namespace

void installMemoryReserve() {
    refillMemoryReserve();
    std::set_new_handler(&onOutOfMemory);
}

void refillMemoryReserve() noexcept {
    if (reserve.load() != nullptr) return;
    void* block = std::malloc(kMemoryReserveBytes);
    void* expected = nullptr;
    if (block != nullptr && !reserve.compare_exchange_strong(expected, block)) {
        std::free(block);
    }
}

}  // namespace vantrel::emulator
