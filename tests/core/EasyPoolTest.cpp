// The pool of easy handles on its own, without a network: how many idle
// handles it keeps, and that a forked child never takes one of its parent's.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "core/EasyPool.h"

namespace vantrel {
namespace detail {
namespace {

struct CountingPool {
    int made = 0;
    EasyPool pool{[this] {
        ++made;
        return std::make_unique<PooledEasy>();
    }};

    std::vector<std::unique_ptr<PooledEasy>> take(std::size_t count) {
        std::vector<std::unique_ptr<PooledEasy>> taken;
        for (std::size_t i = 0; i < count; ++i) taken.push_back(pool.take());
        return taken;
    }
    void giveBack(std::vector<std::unique_ptr<PooledEasy>>& taken) {
        for (auto& easy : taken) pool.giveBack(std::move(easy));
        taken.clear();
    }
};

// One thread keeps its slot's handle and the shared list's: one more than
// the list holds, and no more.
TEST(EasyPool, KeepsTheThreadsSlotAndAFullListAndNoMore) {
    constexpr std::size_t kept = 1 + (kIdleEasyLimit - kThreadSlots);
    CountingPool counting;
    auto taken = counting.take(kept + 5);
    EXPECT_EQ(counting.made, static_cast<int>(kept + 5));
    counting.giveBack(taken);
    taken = counting.take(kept + 5);
    EXPECT_EQ(counting.made, static_cast<int>(kept + 5 + 5)) << "idle handles kept: wrong count";
    counting.giveBack(taken);
}

// A handle in the thread's slot and one in the list, both given back in the
// parent: the child's first two takes are new handles, and the parent keeps
// its own.
TEST(EasyPool, AForkedChildTakesNoneOfItsParentsHandles) {
    CountingPool counting;
    auto taken = counting.take(2);
    counting.giveBack(taken);  // one to the slot, one to the list
    const int madeInParent = counting.made;

    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        auto inChild = counting.take(2);
        const char newOnes = static_cast<char>(counting.made - madeInParent);
        (void)!::write(report[1], &newOnes, 1);
        ::_exit(0);
    }
    ::close(report[1]);
    char newOnes = -1;
    EXPECT_EQ(::read(report[0], &newOnes, 1), 1);
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(newOnes, 2) << "the child took a handle of its parent's";

    taken = counting.take(2);
    EXPECT_EQ(counting.made, madeInParent) << "the parent lost its idle handles";
    counting.giveBack(taken);
}

}  // namespace
}  // namespace detail
}  // namespace vantrel
