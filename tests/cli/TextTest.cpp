// What the command line prints, in-process: its JSON must parse back to the
// same text whatever bytes a service sent, and nothing a terminal acts on is
// written raw.
#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "Text.h"

namespace vantrel::cli {
namespace {

using nlohmann::json;

// The JSON string that the command line prints for `text`, quotes included.
std::string jsonString(const std::string& text) {
    const std::string line = jsonLine(nlohmann::ordered_json{{"k", text}});
    return line.substr(5, line.size() - 6);  // {"k":...}
}

std::string allBytes() {
    std::string text;
    for (int byte = 0; byte < 256; ++byte) text.push_back(static_cast<char>(byte));
    return text;
}

const std::vector<std::string> kValidTexts = {
    "",
    "plain",
    "quote \" backslash \\ slash /",
    std::string("nul \0 inside", 12),
    "\b\f\n\r\t\x01\x1f\x7f",
    "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",  // été € 😀
    "\xc2\x80 \xc2\x9f \xef\xbf\xbf \xf4\x8f\xbf\xbf",  // edges of the ranges
};

TEST(JsonString, ParsesBackToTheSameValidText) {
    for (const std::string& text : kValidTexts) {
        const std::string literal = jsonString(text);
        EXPECT_EQ(json::parse(literal).get<std::string>(), text) << literal;
    }
}

TEST(JsonString, StaysValidJsonForAnyBytes) {
    std::vector<std::string> inputs = {allBytes()};
    for (int byte = 0; byte < 256; ++byte) inputs.emplace_back(1, static_cast<char>(byte));
    // Malformed sequences: overlong, surrogate, past U+10FFFF, cut short.
    for (const char* bad : {"\xc0\x80", "\xc1\xbf", "\xe0\x80\x80", "\xed\xa0\x80",
                            "\xf4\x90\x80\x80", "\xf5\x80\x80\x80", "\xe2\x82", "\xf0\x9f\x98"}) {
        inputs.emplace_back(bad);
    }
    std::mt19937 random(42);
    for (int i = 0; i < 500; ++i) {
        std::string text(random() % 12, '\0');
        for (char& c : text) c = static_cast<char>(random() % 256);
        inputs.push_back(text);
    }
    for (const std::string& text : inputs) {
        const std::string literal = jsonString(text);
        EXPECT_NO_THROW(json::parse(literal)) << literal;
    }
}

TEST(JsonString, ReplacesMalformedBytesAndKeepsTheRest) {
    const std::string replacement = "\xef\xbf\xbd";
    EXPECT_EQ(json::parse(jsonString("a\xff"
                                     "b")),
              "a" + replacement + "b");
    EXPECT_EQ(json::parse(jsonString("\xe2\x82"
                                     "x")),
              replacement + "x");
    EXPECT_EQ(json::parse(jsonString("\xed\xa0\x80")), replacement + replacement + replacement);
    EXPECT_EQ(jsonString("\x1f\x7f"), "\"\\u001f\\u007f\"");
}

TEST(Printable, ShowsControlsAndMalformedBytesAndKeepsText) {
    EXPECT_EQ(printable("plain text"), "plain text");
    EXPECT_EQ(printable("\xc3\xa9\xf0\x9f\x98\x80"), "\xc3\xa9\xf0\x9f\x98\x80");
    EXPECT_EQ(printable("\x1b[2J\t\x7f"), "\\x1b[2J\\x09\\x7f");
    EXPECT_EQ(printable("\xc2\x9b"
                        "1"),
              "\\u009b1");                         // C1 CSI
    EXPECT_EQ(printable("\xc2\xa0"), "\xc2\xa0");  // first after the C1 range
    EXPECT_EQ(printable("\x9b\xff"), "\\x9b\\xff");
}

TEST(Printable, ShowsDelC1AndInvisibleFormatCharacters) {
    struct Case {
        std::string raw;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"\x7f", "\\x7f"},
        {"\xc2\x80", "\\u0080"},
        {"\xc2\x85", "\\u0085"},
        {"\xc2\x9f", "\\u009f"},
        {"a\xe2\x80\xaa", "a\\u202a"},
        {"\xe2\x80\xae"
         "evil",
         "\\u202e"
         "evil"},
        {"\xe2\x81\xa6\xe2\x81\xa9", "\\u2066\\u2069"},
        // The other format characters and the two separators, which show as
        // nothing (or break the line) on a terminal.
        {"\xc2\xad", "\\u00ad"},                                            // soft hyphen
        {"\xd8\x9c", "\\u061c"},                                            // Arabic letter mark
        {"\xe2\x80\x8b\xe2\x80\x8e\xe2\x80\x8f", "\\u200b\\u200e\\u200f"},  // zero width, LRM, RLM
        {"\xe2\x80\xa8\xe2\x80\xa9", "\\u2028\\u2029"},                     // line, paragraph
        {"\xe2\x81\xa0\xe2\x81\xaf", "\\u2060\\u206f"},
        {"\xef\xbb\xbf", "\\ufeff"},                                     // byte order mark
        {"\xf3\xa0\x80\x81\xf3\xa0\x81\xbf", "\\U000e0001\\U000e007f"},  // tags
        {"\xf0\x93\x90\xbf", "\\U0001343f"},
        // Neighbours stay: no-break space, narrow no-break space, U+2065
        // (unassigned), the replacement character, the first tag's neighbour.
        {"\xc2\xa0\xe2\x80\xaf\xe2\x81\xa5\xef\xbf\xbd\xf3\xa0\x80\x80",
         "\xc2\xa0\xe2\x80\xaf\xe2\x81\xa5\xef\xbf\xbd\xf3\xa0\x80\x80"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(printable(c.raw), c.shown) << c.shown;
        // The JSON line escapes the same characters and still reads back.
        const std::string literal = jsonString(c.raw);
        EXPECT_EQ(json::parse(literal), c.raw) << literal;
        if (c.raw != c.shown) {
            EXPECT_EQ(literal.find(c.raw), std::string::npos) << literal;
        }
    }
    // Past U+FFFF, JSON has only the surrogate pair.
    EXPECT_EQ(jsonString("\xf3\xa0\x80\x81"), "\"\\udb40\\udc01\"");
}

TEST(Numbers, ShortestExactAndNullForJsonWhenNotFinite) {
    EXPECT_EQ(formatNumber(100.0), "100");
    EXPECT_EQ(formatNumber(0.1), "0.1");
    EXPECT_EQ(formatNumber(-2.5), "-2.5");
    EXPECT_EQ(std::stod(formatNumber(1.0 / 3.0)), 1.0 / 3.0);
    EXPECT_EQ(jsonLine(jsonNumber(std::numeric_limits<double>::infinity())), "null");
    EXPECT_EQ(jsonLine(jsonNumber(std::numeric_limits<double>::quiet_NaN())), "null");
    EXPECT_EQ(json::parse(jsonLine(jsonNumber(1e300))).get<double>(), 1e300);
    EXPECT_EQ(jsonLine(jsonNumber(0.1)), "0.1");
    EXPECT_EQ(jsonLine(jsonNumber(100.0)), "100");
    EXPECT_EQ(jsonLine(jsonNumber(-2.5)), "-2.5");
    EXPECT_EQ(json::parse(jsonLine(jsonNumber(1.0 / 3.0))).get<double>(), 1.0 / 3.0);
}

TEST(JsonObjectBuilder, WritesMembersInOrder) {
    EXPECT_EQ(jsonLine(nlohmann::ordered_json::object()), "{}");
    EXPECT_EQ(jsonLine({{"s", "a\"b"}, {"n", 0.5}, {"i", -3}, {"b", false}, {"r", {1}}}),
              R"({"s":"a\"b","n":0.5,"i":-3,"b":false,"r":[1]})");
}

}  // namespace
}  // namespace vantrel::cli
