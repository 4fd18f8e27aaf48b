// Unquoted text and the two bounded copies, on the library's internal code.
#include <gtest/gtest.h>

#include <stdexcept>

#include "GuardedBuffer.h"
#include "core/Text.h"

namespace vantrel {
namespace testing {
namespace {

using detail::copyExact;
using detail::copyZeroFilling;
using detail::unquotedText;

TEST(UnquotedText, DropsTheFirstAndLastCharacterOfTheJsonText) {
    const struct {
        const char* json;
        const char* expected;
    } cases[] = {
        {R"("abc")", "abc"},       {"1234", "23"},      {"true", "ru"},
        {"null", "ul"},            {R"("")", ""},       {R"("a\"b")", R"(a\"b)"},
        {R"("a\\b")", R"(a\\b)"},  {"[1,2]", "1,2"},    {R"("\u00e9")", "\xC3\xA9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(unquotedText(web::json::value::parse(c.json)), c.expected);
    }
}

TEST(UnquotedText, OneCharacterJsonTextThrowsOutOfRange) {
    EXPECT_THROW(unquotedText(web::json::value::parse("7")), std::out_of_range);
}

TEST(BoundedCopy, WritesAtMostTheCapacityAndANulAtTheCopiedLength) {
    const struct {
        const char* name;
        void (*copy)(const std::string&, char*, int);
        std::string text;
        int capacity;
        std::string expectedBytes;  // the written prefix; the rest stays marked
    } cases[] = {
        {"exact, cut", copyExact, "abcdef", 4, std::string("abcd\0", 5)},
        {"exact, capacity 0", copyExact, "abcdef", 0, std::string("\0", 1)},
        {"exact, short text", copyExact, "ab", 8, std::string("ab\0", 3)},
        {"exact, exact fit", copyExact, "abcd", 4, std::string("abcd\0", 5)},
        {"exact, embedded NUL", copyExact, std::string("ab\0cd", 5), 4,
         std::string("ab\0\0\0", 5)},
        {"zero-filling, short text", copyZeroFilling, "ab", 8, std::string("ab\0\0\0\0\0\0", 8)},
        {"zero-filling, cut", copyZeroFilling, "abcdef", 4, std::string("abcd\0", 5)},
        {"zero-filling, capacity 0", copyZeroFilling, "abc", 0, std::string("\0", 1)},
        {"exact, multi-byte cut", copyExact, "\xC3\xA9\xC3\xA9", 3,
         std::string("\xC3\xA9\xC3\0", 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GuardedBuffer buffer(16);
        c.copy(c.text, buffer.data(), c.capacity);
        EXPECT_EQ(buffer.bytes().substr(0, c.expectedBytes.size()), c.expectedBytes);
        EXPECT_TRUE(buffer.untouchedFrom(c.expectedBytes.size())) << buffer.bytes();
    }
}

}  // namespace
}  // namespace testing
}  // namespace vantrel
