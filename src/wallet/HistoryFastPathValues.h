// Readers of single JSON values from their raw tokens, by the JSON
// library's own rules: each gives exactly what the library's document and
// accessors give, or false where it cannot be sure. They never throw except
// for running out of memory.
#ifndef VANTREL_WALLET_HISTORY_FAST_PATH_VALUES_H
#define VANTREL_WALLET_HISTORY_FAST_PATH_VALUES_H

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace vantrel {
namespace detail {

inline bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The first byte in [p, end) that a string cannot hold as it is (a quote, a
// backslash, a control byte), or end, found sixteen bytes at a time (SSE2,
// which every x86-64 has) or eight (a word whose bytes' top bits are set
// where they are one of those; the lowest set bit is exact, since a borrow
// only ever reaches the bytes above the first hit). `ascii` turns false
// when a byte before it is past ASCII.
inline const char* plainRunEnd(const char* p, const char* end, bool& ascii) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i lastControl = _mm_set1_epi8(0x1f);
    while (end - p >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(bytes, lastControl), lastControl);
        const auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
            control)));
        const auto high = static_cast<unsigned>(_mm_movemask_epi8(bytes));
        if (hits != 0) {
            if ((high & ((hits & (~hits + 1)) - 1)) != 0) ascii = false;
            return p + __builtin_ctz(hits);
        }
        if (high != 0) ascii = false;
        p += 16;
    }
#endif
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    while (end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        const std::uint64_t quotes = word ^ (kOnes * '"');
        const std::uint64_t backslashes = word ^ (kOnes * '\\');
        const std::uint64_t found =
            (((quotes - kOnes) & ~quotes) | ((backslashes - kOnes) & ~backslashes) |
             ((word - kOnes * 0x20) & ~word)) &
            kHigh;
        if (found != 0) {
            if ((word & kHigh & ((found & (~found + 1)) - 1)) != 0) ascii = false;
            return p + (__builtin_ctzll(found) >> 3);
        }
        if ((word & kHigh) != 0) ascii = false;
        p += 8;
    }
#endif
    for (; p < end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '\\' || c == '"' || c < 0x20) break;
        if (c >= 0x80) ascii = false;
    }
    return p;
}

// A raw token runs up to the next token: drop the whitespace after it.
std::string_view trimmed(std::string_view token);

// A string token, quotes included, decoded as the JSON library decodes it:
// bytes as they are, the eight short escapes, \uXXXX outside the surrogates.
// Surrogates (paired or not) and anything malformed are left to the library.
bool readString(std::string_view token, std::string& out);

// A number token read to the double that as_double() gives: a plain integer
// that fits 64 bits goes through its integer (so "-0" is +0.0), anything
// else as strtod in the C locale reads it, sign applied afterwards. Only
// strict JSON numbers are taken, and only finite results.
bool readNumber(std::string_view token, double& out);

bool readBool(std::string_view token, bool& out);

}  // namespace detail
}  // namespace vantrel

#endif
