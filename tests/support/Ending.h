// How a call that does not succeed is expected to end: with false, or with
// one of the exceptions that the operations let through.
#ifndef VANTREL_TESTS_ENDING_H
#define VANTREL_TESTS_ENDING_H

#include <cpprest/json.h>
#include <gtest/gtest.h>

#include <stdexcept>

namespace vantrel {
namespace testing {

enum class Ends { False, JsonException, OutOfRange };

template <typename Call>
void expectEnding(Ends ends, Call&& call) {
    switch (ends) {
        case Ends::False:
            EXPECT_FALSE(call());
            break;
        case Ends::JsonException:
            EXPECT_THROW(call(), web::json::json_exception);
            break;
        case Ends::OutOfRange:
            EXPECT_THROW(call(), std::out_of_range);
            break;
    }
}

}  // namespace testing
}  // namespace vantrel

#endif
