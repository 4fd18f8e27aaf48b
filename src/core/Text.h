// Turning JSON members into caller-visible text.
#ifndef VANTREL_CORE_TEXT_H
#define VANTREL_CORE_TEXT_H

#include <cpprest/json.h>

#include <string>

namespace vantrel {
namespace detail {

// The member's JSON text without its first and last character: a string's
// content with escape sequences left as serialised. Throws std::out_of_range
// when the JSON text is a single character.
std::string unquotedText(const web::json::value& member);

// The decoded content of a JSON string member, as UTF-8. Throws the JSON
// library's exception for any other type.
std::string decodedText(const web::json::value& member);

// Copies the first n = min(capacity, text length) bytes of `text` into
// `buffer` and a NUL at index n; bytes past n are not touched. The buffer
// holds capacity + 1 bytes and capacity is not negative.
void copyExact(const std::string& text, char* buffer, int capacity);

// As copyExact, but NUL-fills the buffer up to `capacity` bytes.
void copyZeroFilling(const std::string& text, char* buffer, int capacity);

}  // namespace detail
}  // namespace vantrel

#endif
