// The bytes that a test program holds through operator new: live now and at
// the peak since the last reset. Unlike resident size, these do not depend on
// when the allocator gives memory back, so a bound on them cannot flake.
// Not counted under AddressSanitizer, which owns operator new there.
#ifndef VANTREL_TESTS_ALLOCATION_COUNTER_H
#define VANTREL_TESTS_ALLOCATION_COUNTER_H

#include <cstddef>

namespace vantrel {
namespace testing {

// False where allocations are not counted.
bool allocationsCounted();
std::size_t liveAllocatedBytes();
// Makes the peak the current live figure.
void resetPeakAllocatedBytes();
std::size_t peakAllocatedBytes();

}  // namespace testing
}  // namespace vantrel

#endif
