// vantrel::decodedText(): the content of a JSON string back to its UTF-8
// text, or the text unchanged when it is not such a content.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "VantrelRestApiClient/Buffers.h"
#include "core/Text.h"

namespace vantrel {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The four hex digits of a \u escape starting at text[at], or none.
std::optional<std::uint32_t> hex4(const std::string& text, std::size_t at) {
    // Adding to the offset, not subtracting from the size, keeps short text from wrapping the
    // unsigned arithmetic.
    if (text.size() < at + 4) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        const int digit = hexValue(text[i]);
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return value;
}

// Checks nothing itself: the caller must rule out surrogates and values above 0x10FFFF. For
// example, 0x20AC takes the three-byte branch and becomes E2 82 AC.
void appendUtf8(std::string& out, std::uint32_t codePoint) {
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
}

// The decoded string, or none at the first thing that a JSON string's
// content cannot hold.
std::optional<std::string> decoded(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // Unsigned, because bytes from 0x80 up could otherwise be negative and fail the control
        // character test.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c < 0x20) return std::nullopt;
        if (c >= 0x80) {
            const std::size_t length = detail::utf8SequenceLength(text, i);
            if (length == 0) return std::nullopt;
            out.append(text.substr(i, length));
            i += length;
            continue;
        }
        if (c != '\\') {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        if (i + 1 == text.size()) return std::nullopt;
        const char escape = text[i + 1];
        i += 2;
        switch (escape) {
            case '"':
                out += '"';
                continue;
            case '\\':
                out += '\\';
                continue;
            case '/':
                out += '/';
                continue;
            case 'b':
                out += '\b';
                continue;
            case 'f':
                out += '\f';
                continue;
            case 'n':
                out += '\n';
                continue;
            case 'r':
                out += '\r';
                continue;
            case 't':
                out += '\t';
                continue;
            case 'u':
                break;
            default:
                return std::nullopt;
        }
        const std::optional<std::uint32_t> unit = hex4(text, i);
        // A low surrogate may not come first.
        if (!unit || (*unit >= 0xDC00 && *unit <= 0xDFFF)) return std::nullopt;
        i += 4;
        std::uint32_t codePoint = *unit;
        if (*unit >= 0xD800 && *unit <= 0xDBFF) {
            // A high surrogate counts only with the low one right after it.
            const std::optional<std::uint32_t> second =
                text.compare(i, 2, "\\u") == 0 ? hex4(text, i + 2) : std::nullopt;
            if (!second || *second < 0xDC00 || *second > 0xDFFF) return std::nullopt;
            i += 6;
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            codePoint = 0x10000 + ((*unit - 0xD800) << 10) + (*second - 0xDC00);
        }
        appendUtf8(out, codePoint);
    }
    return out;
}

}  // namespace

std::string decodedText(const char* text) {
    if (text == nullptr) return std::string();
    std::optional<std::string> result = decoded(std::string(text));
    // Text still wrapped in its quotes comes back unchanged too, as a bare quote is refused.
    return result ? std::move(*result) : std::string(text);
}

}  // namespace vantrel
