#include "wallet/HistoryFastPathValues.h"

#include <locale.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace vantrel {
namespace detail {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Gives -1 for a character that is no hex digit, which readString takes as a malformed escape.
int hexValue(char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One UTF-16 unit outside the surrogates, as UTF-8.
void appendUtf8(std::string& out, unsigned unit) {
    if (unit < 0x80) {
        out.push_back(static_cast<char>(unit));
    } else if (unit < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (unit >> 6)));
        out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
    } else {
        // Three bytes are enough, since four hex digits end at 0xFFFF. For example, 0x20AC becomes
        // E2 82 AC.
        out.push_back(static_cast<char>(0xE0 | (unit >> 12)));
        out.push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
    }
}

// Created on first use and kept for the life of the process. If newlocale fails, the null result
// is kept too, and readNumber refuses the numbers that need it.
locale_t cLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

// Digits, an optional fraction and exponent (already checked), read without
// strtod where the result is sure to be the same: at most 15 significant
// digits make an exact double, so do powers of ten up to 1e22, and one IEEE
// multiplication or division of the two rounds correctly, as strtod does.
bool exactDecimal(std::string_view text, double& out) {
    static const double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                     1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                     1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    std::uint64_t mantissa = 0;
    int digits = 0;
    int scale = 0;  // the power of ten that the mantissa is off by
    std::size_t i = 0;
    bool fraction = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.') {
            fraction = true;
            continue;
        }
        if (!isDigit(c)) break;
        // Leading zeros don't count as significant: 0.00125 has three digits, mantissa 125 and
        // scale -5, giving 125 / 1e5.
        if (mantissa != 0 || c != '0') ++digits;
        if (digits > 15) return false;
        mantissa = mantissa * 10 + static_cast<unsigned>(c - '0');
        if (fraction) --scale;
    }
    if (i < text.size()) {  // the exponent
        ++i;
        bool negative = false;
        // Reading text[i] unchecked relies on readNumber having found at least one digit in the
        // exponent.
        if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
        int exponent = 0;
        for (; i < text.size(); ++i) {
            // Tested before the multiplication, so the exponent can't pass 10009 and overflow the
            // int, however many digits follow.
            if (exponent > 1000) return false;
            exponent = exponent * 10 + (text[i] - '0');
        }
        scale += negative ? -exponent : exponent;
    }
    // The written exponent and the fraction's digits are already combined: 1.5e3 has mantissa 15
    // and scale -1 + 3 = 2, giving 15 * 100.
    if (scale < -22 || scale > 22) return false;
    const double value = static_cast<double>(mantissa);
    // Divides for a negative scale because 1e-1 and its like have no exact double, while the
    // positive powers in the table do.
    out = scale >= 0 ? value * kPowers[scale] : value / kPowers[-scale];
    return true;
}

}  // namespace

std::string_view trimmed(std::string_view token) {
    while (!token.empty() && isJsonSpace(token.back())) {
        token.remove_suffix(1);
    }
    return token;
}

bool readString(std::string_view token, std::string& out) {
    token = trimmed(token);
    if (token.size() < 2 || token.front() != '"' || token.back() != '"') return false;
    const char* p = token.data() + 1;
    const char* const end = token.data() + token.size() - 1;
    bool ascii = true;
    const char* run = plainRunEnd(p, end, ascii);
    if (run == end) {  // no escape: the common case, one copy
        out.assign(p, end);
        return true;
    }
    out.clear();
    out.reserve(static_cast<std::size_t>(end - p));
    while (p < end) {
        out.append(p, run);
        p = run;
        if (p == end) break;
        if (*p != '\\' || ++p == end) return false;  // a bare quote, a control byte
        const char escape = *p++;
        switch (escape) {
            case '"':
                out.push_back('"');
                break;
            case '\\':
                out.push_back('\\');
                break;
            case '/':
                out.push_back('/');
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'u': {
                if (end - p < 4) return false;
                unsigned unit = 0;
                for (int i = 0; i < 4; ++i) {
                    const int digit = hexValue(p[i]);
                    if (digit < 0) return false;
                    unit = (unit << 4) | static_cast<unsigned>(digit);
                }
                p += 4;
                if (unit >= 0xD800 && unit <= 0xDFFF) return false;
                appendUtf8(out, unit);
                break;
            }
            default:
                return false;
        }
        run = plainRunEnd(p, end, ascii);
    }
    return true;
}

bool readNumber(std::string_view token, double& out) {
    token = trimmed(token);
    const std::size_t n = token.size();
    std::size_t i = 0;
    const bool minus = n > 0 && token[0] == '-';
    if (minus) ++i;
    const std::size_t digitsStart = i;
    // A leading zero must stand alone: for 012 the scan stops after the 0, and the check for
    // leftover text refuses it.
    if (i < n && token[i] == '0') {
        ++i;
    } else if (i < n && token[i] >= '1' && token[i] <= '9') {
        while (i < n && isDigit(token[i])) ++i;
    } else {
        return false;
    }
    bool integral = true;
    if (i < n && token[i] == '.') {
        integral = false;
        const std::size_t start = ++i;
        while (i < n && isDigit(token[i])) ++i;
        if (i == start) return false;
    }
    if (i < n && (token[i] == 'e' || token[i] == 'E')) {
        integral = false;
        ++i;
        if (i < n && (token[i] == '+' || token[i] == '-')) ++i;
        const std::size_t start = i;
        while (i < n && isDigit(token[i])) ++i;
        if (i == start) return false;
    }
    if (i != n) return false;

    if (integral) {
        std::uint64_t value = 0;
        bool fits = true;
        for (std::size_t k = digitsStart; k < n && fits; ++k) {
            const unsigned digit = static_cast<unsigned>(token[k] - '0');
            // Checks for overflow before it happens: after 1844674407370955161 a digit 5 still
            // fits, giving the largest 64-bit value, and a 6 doesn't. The product may wrap in that
            // case, but it is then no longer used.
            fits = value <= (UINT64_MAX - digit) / 10;
            value = value * 10 + digit;
        }
        if (fits) {
            const double magnitude = static_cast<double>(value);
            out = (minus && value != 0) ? -magnitude : magnitude;
            return true;
        }
    }
    double exact = 0.0;
    if (exactDecimal(token.substr(digitsStart), exact)) {
        // Negating the double keeps the sign of zero here, so -0.0 stays negative while the plain
        // integer -0 above does not.
        out = minus ? -exact : exact;
        return true;
    }
    const locale_t locale = cLocale();
    if (locale == static_cast<locale_t>(0)) return false;
    // strtod_l needs a terminating null, which a view into the body doesn't have, hence the copy.
    const std::string digits(token.substr(digitsStart));
    const double magnitude = strtod_l(digits.c_str(), nullptr, locale);
    // Catches numbers beyond the range of a double, such as 1e999, which strtod_l returns as
    // infinity.
    if (!std::isfinite(magnitude)) return false;
    out = minus ? -magnitude : magnitude;
    return true;
}

bool readBool(std::string_view token, bool& out) {
    token = trimmed(token);
    if (token == "true") {
        out = true;
        return true;
    }
    if (token == "false") {
        out = false;
        return true;
    }
    return false;
}

}  // namespace detail
}  // namespace vantrel
