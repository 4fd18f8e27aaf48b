// A history is kept in blocks whose pointers a reader copies under the lock; they grow
// by doubling up to 4096 entries and no further, so that a long history is never held in
// one block twice the size it needs, nor the room for the next one made all at once.
#include <gtest/gtest.h>

#include <memory>

#include "AllocationSeam.h"
#include "State.h"

namespace vantrel::emulator {
namespace {

constexpr std::size_t kLargestBlockEntries = 4096;

TEST(HistoryBlockTest, BlocksStopGrowingAt4096Entries) {
    if (!testing::allocationSeamInstalled()) {
        GTEST_SKIP() << "operator new belongs to the sanitizer in this build";
    }
    const auto record = std::make_shared<const Transaction>();
    TransactionLog log;
    constexpr std::size_t kEntries = 5 * kLargestBlockEntries + 1;
    testing::startRecordingLargestAllocation();
    for (std::size_t i = 0; i < kEntries; ++i) {
        log.push_back(record);
    }
    const std::size_t largest = testing::largestAllocationSinceStart();
    const std::size_t block = kLargestBlockEntries * sizeof(TransactionPtr);
    EXPECT_GE(largest, block) << "the blocks grew to their bound";
    EXPECT_LT(largest, block + 64) << "no block past 4096 entries";

    std::size_t seen = 0;
    log.snapshot().forEach([&](const Transaction& t) { seen += &t == record.get(); });
    EXPECT_EQ(seen, kEntries);
}

}  // namespace
}  // namespace vantrel::emulator
