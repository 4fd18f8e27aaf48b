/*
 * Replaces the global operator new and delete so that a test can make a chosen allocation fail or
 * learn the largest size requested. The controls set thread-local values that allocate reads on
 * each request, so they affect only the calling thread. Under the address or thread sanitizer the
 * operators are not replaced and the controls have no effect, which callers can learn from
 * allocationSeamInstalled.
 */
#include "AllocationSeam.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace vantrel::testing {

namespace {

// Plain values, so that reaching them from operator new allocates nothing.
thread_local std::size_t untilFailure = 0;  // 0: no failure armed
thread_local bool failed = false;
thread_local bool recording = false;
thread_local std::size_t largest = 0;

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
void* allocate(std::size_t size) {
    // Counts down to one failure: armed with 3, two requests succeed and the third throws. The
    // counter is then 0, which means unarmed, so later requests work again.
    if (untilFailure != 0 && --untilFailure == 0) {
        failed = true;
        throw std::bad_alloc();
    }
    if (recording) {
        largest = std::max(largest, size);
    }
    // malloc may return null for size 0, which would look like exhausted memory, so one byte is
    // requested instead.
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}
#endif

}  // namespace

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
bool allocationSeamInstalled() { return true; }
#else
bool allocationSeamInstalled() { return false; }
#endif

void failAllocation(std::size_t nth) {
    failed = false;
    untilFailure = nth;
}

// Tells whether the armed failure was reached. False means that the code under test made fewer
// than nth allocations.
bool disarmAllocationFailure() {
    untilFailure = 0;
    return failed;
}

void startRecordingLargestAllocation() {
    largest = 0;
    recording = true;
}

std::size_t largestAllocationSinceStart() { return largest; }

}  // namespace vantrel::testing

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
void* operator new(std::size_t size) { return vantrel::testing::allocate(size); }
void* operator new[](std::size_t size) { return vantrel::testing::allocate(size); }
void operator delete(void* pointer) noexcept { std::free(pointer); }
void operator delete[](void* pointer) noexcept { std::free(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { std::free(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { std::free(pointer); }
#endif
