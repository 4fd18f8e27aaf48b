// Unquoted text and the two bounded copies, on the library's internal code.
#include <gtest/gtest.h>

#include "GuardedBuffer.h"
#include "core/Text.h"

namespace vantrel {
namespace testing {
namespace {

using detail::copyExact;
using detail::copyZeroFilling;
using detail::unquotedText;

TEST(UnquotedText, IsTheSerialisedContentOfAJsonString) {
    const struct {
        const char* json;
        const char* expected;
    } cases[] = {
        {R"("abc")", "abc"},         {R"("")", ""},
        {R"("a\"b")", R"(a\"b)"},    {R"("a\\b")", R"(a\\b)"},
        {R"("\u00e9")", "\xC3\xA9"}, {R"("a\/b\u0041")", "a/bA"},
        {R"("1234")", "1234"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(unquotedText(web::json::value::parse(c.json)), c.expected);
    }
}

// Other types once lost their first and last character ("1234" gave "23", a
// one-digit number threw std::out_of_range); now they are the wrong type.
TEST(UnquotedText, AnyOtherTypeThrowsTheJsonException) {
    for (const char* json : {"7", "1234", "1e300", "true", "null", "[1,2]", R"({"k":"v"})"}) {
        SCOPED_TRACE(json);
        EXPECT_THROW(unquotedText(web::json::value::parse(json)), web::json::json_exception);
    }
}

// The fraction is dropped before the range is judged: 2147483647.9 fits as 2147483647, while
// 2147483648.0 is refused. The range must be judged before narrowing to int: 4294967297 is 2^32 +
// 1 and would wrap to 1, and 4294975684 would wrap to 8388, a believable port. A number in quotes
// is refused as well, so "443" does not count as 443.
TEST(IntegerValue, RefusesWhatIntCannotHoldAndKeepsTheLibrarysConversionInside) {
    const struct {
        const char* json;
        bool fits;
        // The smallest int is written as -2147483647 - 1 because 2147483648 on its own does not
        // fit a 32-bit int.
        int expected;
    } cases[] = {
        {"443", true, 443},
        {"443.9", true, 443},
        {"-5", true, -5},
        {"70000", true, 70000},
        {"2147483647", true, 2147483647},
        {"-2147483648", true, -2147483647 - 1},
        {"2147483647.9", true, 2147483647},
        {"-2147483648.9", true, -2147483647 - 1},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"2147483648.0", false, 0},
        {"4294967297", false, 0},
        {"4294975684", false, 0},
        {"18446744073709551615", false, 0},
        {"1e20", false, 0},
        {"-1e300", false, 0},
        {"\"443\"", false, 0},
        {"null", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const web::json::value member = web::json::value::parse(c.json);
        if (c.fits) {
            EXPECT_EQ(detail::integerValue(member), c.expected);
        } else {
            EXPECT_THROW(detail::integerValue(member), web::json::json_exception);
        }
    }
}

TEST(BoundedCopy, WritesAtMostTheCapacityAndANulAtTheCopiedLength) {
    const struct {
        const char* name;
        void (*copy)(const std::string&, const detail::CallerBuffer&);
        std::string text;
        // The capacity leaves out the closing NUL: a cut at capacity 4 writes five bytes, and
        // capacity 0 still writes one.
        int capacity;
        // The strings are built with an explicit length so that their NULs are compared too. For
        // "ab" at capacity 8, copyExact writes three bytes and copyZeroFilling eight. Lengths are
        // bytes, not characters, so a cut at 3 splits the second two-byte letter.
        std::string expectedBytes;  // the written prefix; the rest stays marked
    } cases[] = {
        {"exact, cut", copyExact, "abcdef", 4, std::string("abcd\0", 5)},
        {"exact, capacity 0", copyExact, "abcdef", 0, std::string("\0", 1)},
        {"exact, short text", copyExact, "ab", 8, std::string("ab\0", 3)},
        {"exact, exact fit", copyExact, "abcd", 4, std::string("abcd\0", 5)},
        {"exact, embedded NUL", copyExact, std::string("ab\0cd", 5), 4, std::string("ab\0\0\0", 5)},
        {"zero-filling, short text", copyZeroFilling, "ab", 8, std::string("ab\0\0\0\0\0\0", 8)},
        {"zero-filling, cut", copyZeroFilling, "abcdef", 4, std::string("abcd\0", 5)},
        {"zero-filling, capacity 0", copyZeroFilling, "abc", 0, std::string("\0", 1)},
        {"exact, multi-byte cut", copyExact, "\xC3\xA9\xC3\xA9", 3,
         std::string("\xC3\xA9\xC3\0", 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sixteen bytes are more than the longest expected prefix of eight, so each case leaves a
        // marked tail in which a write too far would show.
        GuardedBuffer buffer(16);
        c.copy(c.text, {"buffer", buffer.data(), c.capacity});
        EXPECT_EQ(buffer.bytes().substr(0, c.expectedBytes.size()), c.expectedBytes);
        EXPECT_TRUE(buffer.untouchedFrom(c.expectedBytes.size())) << buffer.bytes();
    }
}

}  // namespace
}  // namespace testing
}  // namespace vantrel
