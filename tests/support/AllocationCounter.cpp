/*
 * Replaces the program's global operator new and delete so that every block they handle is
 * counted. Allocation adds the requested size to a live total and raises a peak when passed;
 * deletion reads the size back and subtracts it. Address and thread sanitizer builds leave the
 * operators alone, so both totals stay zero.
 */
#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace vantrel {
namespace testing {

namespace {

std::atomic<std::size_t> live{0};
std::atomic<std::size_t> peak{0};

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Each block carries its size in front of it, so that delete can count it.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* allocate(std::size_t size) {
    void* block = std::malloc(size + kHeader);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    *static_cast<std::size_t*>(block) = size;
    // fetch_add returns the old total, so the size is added again: 100 live bytes and a request
    // for 40 give 140.
    const std::size_t now = live.fetch_add(size, std::memory_order_relaxed) + size;
    std::size_t seen = peak.load(std::memory_order_relaxed);
    // A failed exchange reloads seen, so the loop ends once this figure is stored or another
    // thread has stored one at least as high.
    while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
    // The offset keeps the maximum fundamental alignment that malloc gave.
    return static_cast<char*>(block) + kHeader;
}

void release(void* pointer) noexcept {
    if (pointer == nullptr) {
        return;
    }
    void* block = static_cast<char*>(pointer) - kHeader;
    live.fetch_sub(*static_cast<std::size_t*>(block), std::memory_order_relaxed);
    std::free(block);
}
#endif

}  // namespace

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
bool allocationsCounted() { return true; }
#else
bool allocationsCounted() { return false; }
#endif

std::size_t liveAllocatedBytes() { return live.load(std::memory_order_relaxed); }

// Starts a measurement: growth is a later peak minus the live figure read now.
void resetPeakAllocatedBytes() { peak.store(live.load(std::memory_order_relaxed)); }

std::size_t peakAllocatedBytes() { return peak.load(std::memory_order_relaxed); }

}  // namespace testing
}  // namespace vantrel

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
void* operator new(std::size_t size) { return vantrel::testing::allocate(size); }
void* operator new[](std::size_t size) { return vantrel::testing::allocate(size); }
void operator delete(void* pointer) noexcept { vantrel::testing::release(pointer); }
void operator delete[](void* pointer) noexcept { vantrel::testing::release(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { vantrel::testing::release(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { vantrel::testing::release(pointer); }
#endif
