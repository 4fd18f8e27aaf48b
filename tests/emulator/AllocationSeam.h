// A seam in this test program's operator new: on the thread that asks, one chosen
// allocation throws std::bad_alloc, and the largest allocation can be recorded. Not
// under AddressSanitizer or ThreadSanitizer, which own operator new there.
#ifndef VANTREL_TESTS_EMULATOR_ALLOCATION_SEAM_H
#define VANTREL_TESTS_EMULATOR_ALLOCATION_SEAM_H

#include <cstddef>

namespace vantrel::testing {

// False where operator new is not replaced; the tests that need the seam then skip.
bool allocationSeamInstalled();

// The nth allocation on this thread from now on (1: the next) throws std::bad_alloc;
// the ones after it succeed again.
void failAllocation(std::size_t nth);
// Cancels a failure not yet reached. Returns whether the failure happened.
bool disarmAllocationFailure();

// Records the largest single allocation this thread makes from now on.
void startRecordingLargestAllocation();
std::size_t largestAllocationSinceStart();

}  // namespace vantrel::testing

#endif
