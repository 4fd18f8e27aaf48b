// How a call of an operation ended, for tests and fuzzers alike: only a
// bool or the JSON library's exception may leave an operation; anything else
// is not caught here.
#ifndef VANTREL_TESTS_CALL_ENDING_H
#define VANTREL_TESTS_CALL_ENDING_H

#include <cpprest/json.h>

#include <ostream>

namespace vantrel {
namespace testing {

enum class Ends { True, False, JsonException };

inline std::ostream& operator<<(std::ostream& out, Ends ends) {
    switch (ends) {
        case Ends::True:
            return out << "true";
        case Ends::False:
            return out << "false";
        case Ends::JsonException:
            return out << "web::json::json_exception";
    }
    return out;
}

template <typename Call>
Ends endingOf(Call&& call) {
    try {
        return call() ? Ends::True : Ends::False;
    } catch (const web::json::json_exception&) {
        return Ends::JsonException;
    }
}

}  // namespace testing
}  // namespace vantrel

#endif
