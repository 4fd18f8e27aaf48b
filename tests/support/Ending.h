// How a call that does not succeed is expected to end: with false, or with
// one of the exceptions that the operations let through.
#ifndef VANTREL_TESTS_ENDING_H
#define VANTREL_TESTS_ENDING_H

#include <cpprest/json.h>
#include <gtest/gtest.h>

namespace vantrel {
namespace testing {

enum class Ends { False, JsonException };

template <typename Call>
void expectEnding(Ends ends, Call&& call) {
    switch (ends) {
        case Ends::False:
            EXPECT_FALSE(call());
            break;
        case Ends::JsonException:
            EXPECT_THROW(call(), web::json::json_exception);
            break;
    }
}

}  // namespace testing
}  // namespace vantrel

#endif
