// How a call that does not succeed is expected to end: with false, or with
// the JSON library's exception, which the operations let through.
#ifndef VANTREL_TESTS_ENDING_H
#define VANTREL_TESTS_ENDING_H

#include <gtest/gtest.h>

#include "CallEnding.h"

namespace vantrel {
namespace testing {

template <typename Call>
void expectEnding(Ends ends, Call&& call) {
    EXPECT_EQ(endingOf(call), ends);
}

}  // namespace testing
}  // namespace vantrel

#endif
