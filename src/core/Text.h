// Turning JSON members into caller-visible values, and writing caller buffers.
#ifndef VANTREL_CORE_TEXT_H
#define VANTREL_CORE_TEXT_H

#include <cpprest/json.h>

#include <string>

#include "core/RequestDescription.h"

namespace vantrel {
namespace detail {

// A JSON string member's serialised text without its quotes: the content
// with escape sequences as the JSON library writes them. Any other type
// throws the JSON library's exception, as as_string does.
std::string unquotedText(const web::json::value& member);

// The decoded content of a JSON string member, as UTF-8. Throws the JSON
// library's exception for any other type.
std::string decodedText(const web::json::value& member);

// A JSON number as int, with the JSON library's conversion (443.9 gives 443).
// A number outside the range of int, or any other type, throws the JSON
// library's exception.
int integerValue(const web::json::value& member);

// Copies the first n = min(capacity, text length) bytes of `text` into the
// buffer and a NUL at index n; bytes past n are not touched. The buffer holds
// capacity + 1 bytes and capacity is not negative.
void copyExact(const std::string& text, const CallerBuffer& buffer);

// As copyExact, but NUL-fills the buffer up to its capacity.
void copyZeroFilling(const std::string& text, const CallerBuffer& buffer);

// What keeps a text out of a header line, or null: longer than
// kHeaderValueLimit bytes (servers refuse such lines, and a huge one would
// only be copied about first), a line break (it would start a header line of
// the caller's making) or a NUL byte (the same text as a const char* would
// end there).
const char* headerValueProblem(const char* data, std::size_t size);

// The length of the UTF-8 sequence at `at` (1 for ASCII), or 0 when the
// bytes there are not well-formed UTF-8.
std::size_t utf8SequenceLength(const std::string& text, std::size_t at);

// At most `bound` bytes of a peer's text, fit for a failure text: control
// bytes, DEL, bytes that are not UTF-8 and each byte of a C1 control, a
// bidirectional control or a line or paragraph separator as \xNN, and "..."
// where the text was cut (never inside a character).
std::string printableExcerpt(const std::string& text, std::size_t bound);

}  // namespace detail
}  // namespace vantrel

#endif
