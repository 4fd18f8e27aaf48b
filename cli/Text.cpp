#include "Text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace vantrel::cli {

namespace {

std::string hexEscape(const char* format, unsigned value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

// The code point of the well-formed UTF-8 sequence at text[i] and its length,
// or length 0 when the bytes there are not one (overlong forms, surrogates,
// past U+10FFFF, cut short).
struct Decoded {
    char32_t codePoint = 0;
    std::size_t length = 0;
};

Decoded decodeUtf8(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return {lead, 1};
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    char32_t codePoint = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
        low = lead == 0xE0 ? 0xA0 : low;
        high = lead == 0xED ? 0x9F : high;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : low;
        high = lead == 0xF4 ? 0x8F : high;
    } else {
        return {};
    }
    if (text.size() - i < length || byte(1) < low || byte(1) > high) {
        return {};
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (byte(k) < 0x80 || byte(k) > 0xBF) {
            return {};
        }
        codePoint = (codePoint << 6) | (byte(k) & 0x3F);
    }
    return {codePoint, length};
}

// The format characters (general category Cf: the bidirectional controls,
// zero-width characters, the byte order mark, tag characters...) and the line
// and paragraph separators (Zl, Zp), as of Unicode 15.0. None of them shows
// as a glyph: they reorder, hide or break what a terminal shows around them.
struct Range {
    char32_t first;
    char32_t last;
};
constexpr Range kInvisible[] = {
    {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},   {0x06DD, 0x06DD},
    {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x180E, 0x180E},
    {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
    {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
    {0xE0020, 0xE007F},
};

// DEL, the C1 controls and the invisible characters above: valid text that a
// terminal acts on, or shows as nothing, instead of showing it.
bool isHiddenControl(char32_t c) {
    if (c == 0x7F || (c >= 0x80 && c <= 0x9F)) {
        return true;
    }
    for (const Range& range : kInvisible) {
        if (c >= range.first && c <= range.last) {
            return true;
        }
    }
    return false;
}

// \uNNNN, or \UNNNNNNNN past U+FFFF: what printable() shows.
std::string codePointEscape(char32_t c) {
    return c > 0xFFFF ? hexEscape("\\U%08x", static_cast<unsigned>(c))
                      : hexEscape("\\u%04x", static_cast<unsigned>(c));
}

// The same character as JSON writes it: a surrogate pair past U+FFFF.
std::string jsonEscape(char32_t c) {
    if (c <= 0xFFFF) {
        return hexEscape("\\u%04x", static_cast<unsigned>(c));
    }
    const char32_t offset = c - 0x10000;
    return hexEscape("\\u%04x", static_cast<unsigned>(0xD800 + (offset >> 10))) +
           hexEscape("\\u%04x", static_cast<unsigned>(0xDC00 + (offset & 0x3FF)));
}

}  // namespace

std::string jsonLine(const nlohmann::ordered_json& value) {
    // The dump escapes the C0 controls itself; only the rest is left.
    const std::string dumped =
        value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    std::string out;
    out.reserve(dumped.size());
    for (std::size_t i = 0; i < dumped.size();) {
        const Decoded decoded = decodeUtf8(dumped, i);
        const std::size_t length = decoded.length == 0 ? 1 : decoded.length;
        if (decoded.length != 0 && isHiddenControl(decoded.codePoint)) {
            out += jsonEscape(decoded.codePoint);
        } else {
            out.append(dumped, i, length);
        }
        i += length;
    }
    return out;
}

nlohmann::ordered_json jsonNumber(double value) {
    constexpr double kExactIntegers = 9007199254740992.0;  // 2^53
    if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) <= kExactIntegers) {
        return static_cast<std::int64_t>(value);
    }
    return value;  // the dump writes non-finite values as null
}

std::size_t characterCount(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) {
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }
    return count;
}

std::string formatNumber(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const Decoded decoded = decodeUtf8(text, i);
        if (decoded.length == 0 || byte < 0x20 || byte == 0x7F) {
            out += hexEscape("\\x%02x", byte);
            ++i;
        } else if (isHiddenControl(decoded.codePoint)) {
            out += codePointEscape(decoded.codePoint);
            i += decoded.length;
        } else {
            out.append(text.substr(i, decoded.length));
            i += decoded.length;
        }
    }
    return out;
}

}  // namespace vantrel::cli
