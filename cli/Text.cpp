#include "Text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace vantrel::cli {

namespace {

// Length of the well-formed UTF-8 sequence that starts text[i], or 0 when
// the bytes there are not one (overlong forms and surrogates included).
std::size_t utf8Length(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) {
            low = 0xA0;
        } else if (lead == 0xED) {
            high = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;
        }
    } else {
        return 0;
    }
    if (text.size() - i < length) {
        return 0;
    }
    if (byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (std::size_t k = 2; k < length; ++k) {
        if (byte(k) < 0x80 || byte(k) > 0xBF) {
            return 0;
        }
    }
    return length;
}

void appendUtf8(std::string& out, std::uint32_t codePoint) {
    if (codePoint < 0x80) {
        out.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
}

// Four hex digits at text[i..i+4), or -1.
long hex4(std::string_view text, std::size_t i) {
    if (text.size() < i + 4) {
        return -1;
    }
    long value = 0;
    for (std::size_t k = i; k < i + 4; ++k) {
        const char c = text[k];
        int digit = -1;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            digit = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            return -1;
        }
        value = value * 16 + digit;
    }
    return value;
}

std::string hexEscape(const char* format, unsigned value) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

constexpr std::uint32_t kReplacement = 0xFFFD;

}  // namespace

std::string jsonString(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) {
            const std::size_t length = utf8Length(text, i);
            if (length == 0) {
                out += "\\ufffd";
                ++i;
            } else {
                out.append(text.substr(i, length));
                i += length;
            }
            continue;
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (byte < 0x20) {
                    out += hexEscape("\\u%04x", byte);
                } else {
                    out.push_back(c);
                }
        }
        ++i;
    }
    out.push_back('"');
    return out;
}

std::string formatNumber(double value) {
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string jsonNumber(double value) {
    return std::isfinite(value) ? formatNumber(value) : std::string("null");
}

std::string decodeJsonEscapes(std::string_view serialised) {
    std::string out;
    out.reserve(serialised.size());
    for (std::size_t i = 0; i < serialised.size();) {
        if (serialised[i] != '\\' || i + 1 == serialised.size()) {
            out.push_back(serialised[i++]);
            continue;
        }
        const char kind = serialised[i + 1];
        const char* simple = nullptr;
        switch (kind) {
            case '"':
                simple = "\"";
                break;
            case '\\':
                simple = "\\";
                break;
            case '/':
                simple = "/";
                break;
            case 'b':
                simple = "\b";
                break;
            case 'f':
                simple = "\f";
                break;
            case 'n':
                simple = "\n";
                break;
            case 'r':
                simple = "\r";
                break;
            case 't':
                simple = "\t";
                break;
            default:
                break;
        }
        if (simple != nullptr) {
            out += simple;
            i += 2;
            continue;
        }
        const long unit = kind == 'u' ? hex4(serialised, i + 2) : -1;
        if (unit < 0) {
            out.push_back(serialised[i++]);  // not an escape: kept as it is
            continue;
        }
        i += 6;
        auto codePoint = static_cast<std::uint32_t>(unit);
        if (codePoint >= 0xD800 && codePoint <= 0xDBFF) {
            const long low =
                (i + 1 < serialised.size() && serialised[i] == '\\' && serialised[i + 1] == 'u')
                    ? hex4(serialised, i + 2)
                    : -1;
            if (low >= 0xDC00 && low <= 0xDFFF) {
                codePoint = 0x10000 + ((codePoint - 0xD800) << 10) +
                            (static_cast<std::uint32_t>(low) - 0xDC00);
                i += 6;
            } else {
                codePoint = kReplacement;
            }
        } else if (codePoint >= 0xDC00 && codePoint <= 0xDFFF) {
            codePoint = kReplacement;
        }
        appendUtf8(out, codePoint);
    }
    return out;
}

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F) {
            out += hexEscape("\\x%02x", byte);
            ++i;
            continue;
        }
        if (byte < 0x80) {
            out.push_back(text[i++]);
            continue;
        }
        const std::size_t length = utf8Length(text, i);
        if (length == 0) {
            out += hexEscape("\\x%02x", byte);
            ++i;
        } else if (length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            out += hexEscape("\\u%04x", static_cast<unsigned char>(text[i + 1]));
            i += 2;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

JsonObject& JsonObject::string(std::string_view key, std::string_view value) {
    return raw(key, jsonString(value));
}

JsonObject& JsonObject::number(std::string_view key, double value) {
    return raw(key, jsonNumber(value));
}

JsonObject& JsonObject::integer(std::string_view key, long long value) {
    return raw(key, std::to_string(value));
}

JsonObject& JsonObject::boolean(std::string_view key, bool value) {
    return raw(key, value ? "true" : "false");
}

JsonObject& JsonObject::raw(std::string_view key, std::string_view json) {
    if (!members_.empty()) {
        members_.push_back(',');
    }
    members_ += jsonString(key);
    members_.push_back(':');
    members_.append(json);
    return *this;
}

std::string JsonObject::str() const { return "{" + members_ + "}"; }

}  // namespace vantrel::cli
