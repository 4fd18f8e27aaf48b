/*
 * Turns JSON members into text and numbers, writes text into callers' buffers, and checks or
 * escapes text bound for a header or a failure text. The JSON readers throw the library's
 * exceptions on a wrong type, while the header check returns its finding. The buffer writers trust
 * that data and capacity were checked before. The excerpt walks its text one UTF-8 sequence at a
 * time and escapes what is malformed or could disturb a terminal.
 */
#include "core/Text.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace vantrel {
namespace detail {

namespace {

// The capacity must not be negative: the cast would make it huge and lift the limit.
std::size_t copiedLength(const std::string& text, int capacity) {
    return std::min(static_cast<std::size_t>(capacity), text.size());
}

// Characters that reorder or break the text around them on a terminal or in
// a log: the C1 controls, the bidirectional marks, embeddings, overrides and
// isolates, and the line and paragraph separators.
bool isFormatControl(const std::string& text, std::size_t at, std::size_t length) {
    // `length` must come from utf8SequenceLength(), as the bytes are decoded here without a check.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
    if (length == 2) {
        const unsigned point = (byte(0) & 0x1Fu) << 6 | (byte(1) & 0x3Fu);
        return (point >= 0x80 && point <= 0x9F) || point == 0x61C;
    }
    if (length != 3) return false;
    // E2 80 AE gives 0x2000 | 0 | 0x2E = 0x202E, the right-to-left override.
    const unsigned point = (byte(0) & 0x0Fu) << 12 | (byte(1) & 0x3Fu) << 6 | (byte(2) & 0x3Fu);
    return point == 0x200E || point == 0x200F || (point >= 0x2028 && point <= 0x202E) ||
           (point >= 0x2066 && point <= 0x2069);
}

}  // namespace

// The text keeps its JSON escapes: a"b comes back as a\"b, where decodedText() gives a"b.
std::string unquotedText(const web::json::value& member) {
    if (!member.is_string()) {
        member.as_string();  // throws the JSON library's own exception
    }
    std::string text = utility::conversions::to_utf8string(member.serialize());
    // A serialized string has its two quotes even when empty, so size() - 2 cannot wrap.
    return text.substr(1, text.size() - 2);
}

std::string decodedText(const web::json::value& member) {
    return utility::conversions::to_utf8string(member.as_string());
}

// Fractions are cut toward zero: 2.9 gives 2 and -2.9 gives -2.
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
    // The bounds are one beyond int and excluded, so 2147483647.9 passes and 2147483648.0 does
    // not. The negated form also refuses a NaN, which fails every comparison.
    if (!(value > static_cast<double>(INT_MIN) - 1.0 &&
          value < static_cast<double>(INT_MAX) + 1.0)) {
        throw web::json::json_exception("the number is outside the range of int");
    }
    return static_cast<int>(value);
}

// Writes n + 1 bytes and leaves the rest of the buffer as it was: "abc" with capacity 5 touches 4
// bytes.
void copyExact(const std::string& text, const CallerBuffer& buffer) {
    const std::size_t n = copiedLength(text, buffer.capacity);
    std::strncpy(buffer.data, text.c_str(), n);
    buffer.data[n] = '\0';
}

void copyZeroFilling(const std::string& text, const CallerBuffer& buffer) {
    const std::size_t n = copiedLength(text, buffer.capacity);
    // strncpy fills up to the capacity with zeros, but adds no terminator when the text is as long
    // or longer; the next line sets it.
    std::strncpy(buffer.data, text.c_str(), static_cast<std::size_t>(buffer.capacity));
    buffer.data[n] = '\0';
}

const char* headerValueProblem(const char* data, std::size_t size) {
    // Static, so that the returned pointer stays valid after the call.
    static const std::string tooLong =
        "it is longer than " + std::to_string(kHeaderValueLimit) + " bytes";
    if (size > kHeaderValueLimit) return tooLong.c_str();
    for (std::size_t i = 0; i < size; ++i) {
        // A line break would end this header and let the rest pass as another.
        if (data[i] == '\r' || data[i] == '\n') return "it contains a line break";
        if (data[i] == '\0') return "it contains a NUL byte";
    }
    return nullptr;
}

// Returns 0 for a malformed or cut-off sequence; `at` must lie inside the text.
std::size_t utf8SequenceLength(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    // These limits hold for the second byte only. They shut out overlong forms (E0 80 80) and
    // points above 0x10FFFF (F4 90 80 80).
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(at + i);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return 0;
    }
    return length;
}

std::string printableExcerpt(const std::string& text, std::size_t bound) {
    static const char* const kHex = "0123456789abcdef";
    std::string shown;
    std::size_t at = 0;
    while (at < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[at]);
        std::size_t length = 1;
        std::string piece;
        if (c >= 0x20 && c < 0x7F) {
            piece = std::string(1, static_cast<char>(c));
        } else if (c >= 0x80 && (length = utf8SequenceLength(text, at)) > 0 &&
                   !isFormatControl(text, at, length)) {
            piece = text.substr(at, length);
        } else {
            // A malformed sequence has length 0 here and is escaped one byte at a time, so the
            // scan always moves on; the control C2 85 is shown whole as \xc2\x85.
            length = std::max<std::size_t>(length, 1);  // a control's every byte
            for (std::size_t i = 0; i < length; ++i) {
                const unsigned char b = static_cast<unsigned char>(text[at + i]);
                piece += std::string("\\x") + kHex[b >> 4] + kHex[b & 15];
            }
        }
        // The bound counts escaped bytes and whole pieces, so no character or escape is split; the
        // dots come on top of it.
        if (shown.size() + piece.size() > bound) {
            return shown + "...";
        }
        shown += piece;
        at += length;
    }
    return shown;
}

}  // namespace detail
}  // namespace vantrel
