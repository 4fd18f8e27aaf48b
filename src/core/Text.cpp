#include "core/Text.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace vantrel {
namespace detail {

namespace {

std::size_t copiedLength(const std::string& text, int capacity) {
    return std::min(static_cast<std::size_t>(capacity), text.size());
}

}  // namespace

std::string unquotedText(const web::json::value& member) {
    if (!member.is_string()) {
        member.as_string();  // throws the JSON library's own exception
    }
    std::string text = utility::conversions::to_utf8string(member.serialize());
    return text.substr(1, text.size() - 2);
}

std::string decodedText(const web::json::value& member) {
    return utility::conversions::to_utf8string(member.as_string());
}

int integerValue(const web::json::value& member) {
    const web::json::number& number = member.as_number();
    if (number.is_integral()) {
        if (!number.is_int32()) {
            throw web::json::json_exception("the number is outside the range of int");
        }
        return number.to_int32();
    }
    // The JSON library would cast the double unchecked, which is undefined
    // outside the range; within it, the cast truncates as it always did.
    const double value = number.to_double();
    if (!(value > static_cast<double>(INT_MIN) - 1.0 &&
          value < static_cast<double>(INT_MAX) + 1.0)) {
        throw web::json::json_exception("the number is outside the range of int");
    }
    return static_cast<int>(value);
}

void copyExact(const std::string& text, const CallerBuffer& buffer) {
    const std::size_t n = copiedLength(text, buffer.capacity);
    std::strncpy(buffer.data, text.c_str(), n);
    buffer.data[n] = '\0';
}

void copyZeroFilling(const std::string& text, const CallerBuffer& buffer) {
    const std::size_t n = copiedLength(text, buffer.capacity);
    std::strncpy(buffer.data, text.c_str(), static_cast<std::size_t>(buffer.capacity));
    buffer.data[n] = '\0';
}

}  // namespace detail
}  // namespace vantrel
