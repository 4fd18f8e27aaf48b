// The history's fast path against the JSON library, over the inputs where
// the two are known to read JSON differently. For each body: whether the fast
// path answers or declines, and that a call given it would end exactly as
// with the JSON library alone.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "HistoryDifferential.h"

namespace vantrel {
namespace testing {
namespace {

using differential::FastReading;
using differential::Outcome;
using Members = std::vector<std::pair<std::string, std::string>>;

// The eight members of a plain record, as raw JSON texts.
Members plainMembers() {
    return {{"_id", R"("65a1f0c2000000000000000a")"},
            {"walletFrom", R"("64f0aa000000000000000001")"},
            {"walletTo", R"("64f0bb000000000000000002")"},
            {"amount", "12.25"},
            {"isExternal", "false"},
            {"time", R"("2024-01-15T10:00:00.000Z")"},
            {"createdAt", R"("2024-01-15T10:00:00.120Z")"},
            {"updatedAt", R"("2024-01-15T10:00:01.120Z")"}};
}

// Members are written in the given order, with no escaping and no check for repeats, so a broken
// key or value reaches the body as it is. An empty list gives {}.
std::string object(const Members& members) {
    std::string text = "{";
    for (const auto& [key, value] : members) {
        if (text.size() > 1) text += ',';
        text += '"' + key + "\":" + value;
    }
    return text + '}';
}

std::string plain() { return object(plainMembers()); }

// A plain record with one member's value replaced by a raw JSON text.
std::string with(const std::string& key, const std::string& value) {
    Members members = plainMembers();
    for (auto& member : members) {
        // The value goes in raw and may break out of its place: ValueFollowedByAColon gives
        // walletTo the text "_id":"60Z"}, which closes the object early. A key that no member has
        // changes nothing, and the case would then silently test plain().
        if (member.first == key) member.second = value;
    }
    return object(members);
}

// A plain record with one more member, written as raw JSON ("key":value).
std::string withMember(const std::string& member) {
    std::string text = plain();
    // Taking off the closing brace makes room at the end, so a repeated key comes after the plain
    // one: with "amount":99 the record holds 12.25 first and 99 last. The text is not checked and
    // may hold several members or a broken one.
    text.pop_back();
    return text + ',' + member + '}';
}

std::string without(const std::string& key) {
    Members members;
    for (const auto& member : plainMembers()) {
        if (member.first != key) members.push_back(member);
    }
    return object(members);
}

std::string array(const std::vector<std::string>& elements) {
    std::string text = "[";
    for (const std::string& element : elements) {
        if (text.size() > 1) text += ',';
        text += element;
    }
    return text + ']';
}

std::string one(const std::string& element) { return array({element}); }

// The arrays sit in a record that itself sits in the history array, which adds two levels:
// nested(125) inside one(withMember()) is 127 deep, hence the name Nesting127. nested(2) gives
// "extra":[[]].
std::string nested(int levels) {
    return "\"extra\":" + std::string(levels, '[') + std::string(levels, ']');
}

// Fast means that the fast path answers by itself, Library that it declines and leaves the body to
// the JSON library.
enum class Reader { Fast, Library };

struct Case {
    // Becomes part of the GoogleTest name, so it must be unique in the table and made of letters,
    // digits or underscores.
    const char* name;
    // A std::string and not a C string, because some bodies hold NUL bytes and must keep their
    // full length.
    std::string body;
    // Says who answers, not whether the body is valid: ExtraObject is good JSON, yet Library is
    // expected.
    Reader expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Without it a failing parameter would be printed as the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// The amounts sit on both sides of what a double can hold. The smallest subnormal is about
// 4.94e-324, so 5e-324 rounds to it and 2e-324, less than half of it, rounds to zero; both are
// answered, while 1e400, past the largest double of about 1.8e308, is declined. 9007199254740993
// is 2 to the 53 plus 1, which no double holds. 123456789012345.6 also has sixteen digits, but
// 1234567890123456 is below 2 to the 53 and so still exact.
std::vector<Case> cases() {
    // A valid body that several cases spoil at an edge. It ends in 120Z"}], so Truncated, which
    // drops three characters, leaves the last string without its closing quote.
    const std::string two = array({plain(), with("amount", "3")});
    // One bad record hands the whole body to the library, good neighbours included, as in
    // SecondElementBroken. In these rows a member outside the eight may be a string, a number,
    // true, false or null, but an object or array there declines, even an empty one. A second
    // amount or _id declines too, while a second __v does not. A body with a NUL byte has to be
    // built with an explicit length, since a plain literal would end at that byte.
    return {
        // Plain histories: the fast path answers.
        {"TwoRecords", two, Reader::Fast},
        {"Empty", "[]", Reader::Fast},
        {"JsonWhitespaceEverywhere", " \t\r\n[ \n" + plain() + " ,\t" + plain() + "\r\n] \n",
         Reader::Fast},
        {"ShortEscapes", one(with("_id", R"("q\"b\\s\/b\bf\fn\nr\rt\t")")), Reader::Fast},
        {"UnicodeEscapes", one(with("time", R"("\u0041\u00e9\u00E9\u20ac\uffff")")), Reader::Fast},
        {"EscapedNul", one(with("walletTo", R"("a\u0000b")")), Reader::Fast},
        {"RawUtf8", one(with("walletFrom", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\"")),
         Reader::Fast},
        {"BracketsInsideStrings", one(with("_id", R"("}{][,:")")), Reader::Fast},
        {"ElementEndsInsideStrings",
         array({with("_id", R"("a}, {")"), with("time", R"("}]")"), with("walletTo", R"("} ,")")}),
         Reader::Fast},
        {"EscapedQuoteBeforeBrace", one(with("_id", R"("a\"}\"")")), Reader::Fast},
        {"EvenBackslashesBeforeQuote", one(with("_id", R"("a\\\\")")), Reader::Fast},
        {"MembersInAnyOrder",
         one(R"({"updatedAt":"u","createdAt":"c","time":"t","isExternal":true,"amount":1,)"
             R"("walletTo":"w","walletFrom":"f","_id":"i"})"),
         Reader::Fast},
        {"MinusZeroInteger", one(with("amount", "-0")), Reader::Fast},
        {"MinusZeroDecimal", one(with("amount", "-0.0")), Reader::Fast},
        {"SmallestSubnormal", one(with("amount", "5e-324")), Reader::Fast},
        {"BelowSubnormal", one(with("amount", "2e-324")), Reader::Fast},
        {"Exponents", array({with("amount", "1E+2"), with("amount", "-25e-1")}), Reader::Fast},
        {"PastTwoTo53", one(with("amount", "9007199254740993")), Reader::Fast},
        {"LargestUint64", one(with("amount", "18446744073709551615")), Reader::Fast},
        {"TwoTo64", one(with("amount", "18446744073709551616")), Reader::Fast},
        {"PastMinusTwoTo63", one(with("amount", "-9223372036854775809")), Reader::Fast},
        {"MinusTwoTo63", one(with("amount", "-9223372036854775808")), Reader::Fast},
        {"ThirtyDigits", one(with("amount", "123456789012345678901234567890")), Reader::Fast},
        {"ShortDecimals",
         array({with("amount", "0.1"), with("amount", "-123.25"),
                with("amount", "9.007199254740993"), with("amount", "123456789012345.6"),
                with("amount", "0.000001e-16"), with("amount", "1.5e22"),
                with("amount", "-0.0e5")}),
         Reader::Fast},
        // Sixteen digits no longer make an exact double: scaling the rounded
        // mantissa rounds twice (to 981599141979440).
        {"SixteenDigitsPastTwoTo53", one(with("amount", "981599141979439.9")), Reader::Fast},
        {"DecimalsPastTheShortcut",
         array({with("amount", "1234567890123456.7"), with("amount", "1e23"),
                with("amount", "1e-23"), with("amount", "4.9406564584124654e-324"),
                with("amount", "1.7976931348623157e308")}),
         Reader::Fast},
        {"LongFraction",
         one(with("amount", "0.1000000000000000055511151231257827021181583404541015625")),
         Reader::Fast},

        // The traps: where the readers differ, or the library refuses, the library
        // decides; members the records do not hold are only checked.
        {"Overflow", one(with("amount", "1e400")), Reader::Library},
        {"NegativeOverflow", one(with("amount", "-1e400")), Reader::Library},
        {"LeadingZero", one(with("amount", "012")), Reader::Library},
        {"NegativeLeadingZero", one(with("amount", "-01")), Reader::Library},
        {"BareFraction", one(with("amount", ".5")), Reader::Library},
        {"PlusSign", one(with("amount", "+1")), Reader::Library},
        {"DotWithoutDigits", one(with("amount", "1.")), Reader::Library},
        {"AmountAsString", one(with("amount", R"("12")")), Reader::Library},
        {"AmountNull", one(with("amount", "null")), Reader::Library},
        {"FlagAsNumber", one(with("isExternal", "1")), Reader::Library},
        {"FlagCut", one(with("isExternal", "tru")), Reader::Library},
        {"FlagTrailingLetters", one(with("isExternal", "truex")), Reader::Library},
        {"IdAsNumber", one(with("_id", "12345")), Reader::Library},
        {"IdNull", one(with("_id", "null")), Reader::Library},
        {"IdObject", one(with("_id", R"({"k":"v"})")), Reader::Library},
        {"PairedSurrogates", one(with("_id", R"("\ud83d\ude00")")), Reader::Library},
        {"LoneHighSurrogate", one(with("_id", R"("\ud800")")), Reader::Library},
        {"LoneLowSurrogate", one(with("_id", R"("\udc00")")), Reader::Library},
        {"HighSurrogateThenLetter", one(with("_id", R"("\ud800\u0041")")), Reader::Library},
        {"ShortUnicodeEscape", one(with("_id", R"("\u12")")), Reader::Library},
        {"UnknownEscape", one(with("_id", R"("\x41")")), Reader::Library},
        {"InvalidUtf8", one(with("_id", "\"\xff\xfe\"")), Reader::Library},
        {"OverlongUtf8", one(with("_id", "\"\xc0\xaf\"")), Reader::Library},
        {"RawControlByte", one(with("_id", "\"a\x01z\"")), Reader::Library},
        {"RawTab", one(with("_id", "\"a\tz\"")), Reader::Library},
        {"RawNulInString", one(with("_id", std::string("\"a\0z\"", 5))), Reader::Library},
        {"DuplicateAmount", one(withMember(R"("amount":99)")), Reader::Library},
        {"DuplicateId", one(withMember(R"("_id":"other")")), Reader::Library},
        {"EscapedKey", one(R"({"_\u0069d":"x",)" + without("_id").substr(1)), Reader::Library},
        {"MissingMember", one(without("updatedAt")), Reader::Library},
        {"ValueFollowedByAColon", array({with("walletTo", R"("_id":"60Z"})"), plain()}),
         Reader::Library},
        {"ExtraString", one(withMember(R"("note":"n")")), Reader::Fast},
        {"ExtraNumber", one(withMember(R"("__v":0)")), Reader::Fast},
        {"ExtraTrue", one(withMember(R"("x":true)")), Reader::Fast},
        {"ExtraNull", one(withMember(R"("x":null)")), Reader::Fast},
        {"ExtraFalseAndEscapes", one(withMember(R"("x":false,"y":"\u00e9\n")")), Reader::Fast},
        {"DuplicateOtherMember", one(withMember(R"("__v":0,"__v":1)")), Reader::Fast},
        {"OtherMemberOverflow", one(withMember(R"("x":1e400)")), Reader::Library},
        {"OtherMemberSurrogate", one(withMember(R"("x":"\ud800")")), Reader::Library},
        {"OtherMemberLeadingZero", one(withMember(R"("x":01)")), Reader::Library},
        {"OtherMemberRawControl", one(withMember("\"x\":\"\x02\"")), Reader::Library},
        {"ExtraObjectBeforeAComma", array({withMember(R"("x":{"a":1},"y":2)"), plain()}),
         Reader::Library},
        {"ExtraObject", one(withMember(R"("x":{"a":[1,{"b":null}]})")), Reader::Library},
        {"ExtraArray", one(withMember(R"("x":[])")), Reader::Library},
        {"Nesting127", one(withMember(nested(125))), Reader::Library},
        {"Nesting128", one(withMember(nested(126))), Reader::Library},
        {"Nesting129", one(withMember(nested(127))), Reader::Library},
        {"Nesting130", one(withMember(nested(128))), Reader::Library},
        {"ByteOrderMark", "\xef\xbb\xbf" + two, Reader::Library},
        {"VerticalTab", "\v" + two, Reader::Library},
        {"FormFeedInside", "[" + plain() + "\f]", Reader::Library},
        {"NextLineByte", "\x85" + two, Reader::Library},
        {"NoBreakSpace", two + "\xa0", Reader::Library},
        {"NulBetweenTokens", "[" + plain() + std::string(1, '\0') + "]", Reader::Library},
        {"BlockComment", "[/* c */" + plain() + "]", Reader::Library},
        {"LineComment", two + "// c\n", Reader::Library},
        {"TrailingText", two + " x", Reader::Library},
        {"TrailingArray", two + " []", Reader::Library},
        {"MissingCommaBetweenElements", "[" + plain() + plain() + "]", Reader::Library},
        {"LetterInPlaceOfAComma", "[" + plain() + " x " + plain() + "]", Reader::Library},
        {"DoubleComma", "[" + plain() + ",," + plain() + "]", Reader::Library},
        {"LeadingComma", "[," + plain() + "]", Reader::Library},
        {"UnclosedString", "[" + plain().substr(0, 20), Reader::Library},
        {"TrailingComma", "[" + plain() + ",]", Reader::Library},
        {"Truncated", two.substr(0, two.size() - 3), Reader::Library},
        {"NotAnArray", plain(), Reader::Library},
        {"Null", "null", Reader::Library},
        {"EmptyBody", "", Reader::Library},
        {"OnlySpaces", "   ", Reader::Library},
        {"ElementNotAnObject", array({plain(), "1"}), Reader::Library},
        {"ElementNull", "[null]", Reader::Library},
        {"SecondElementBroken", array({plain(), with("amount", R"("x")"), plain()}),
         Reader::Library},
        {"SecondElementMissesMember", array({plain(), without("time")}), Reader::Library},
        // Where the reader's own grammar could go wrong.
        {"EmptyObject", "[{}]", Reader::Library},
        {"NoValue", one(withMember(R"("x":)")), Reader::Library},
        {"NoColon", one(withMember(R"("x" 1)")), Reader::Library},
        {"KeyNotAString", one(withMember("x:1")), Reader::Library},
        {"NonAsciiKey", one(withMember("\"\xc3\xa9\":1")), Reader::Library},
        {"InvalidUtf8Key", one(withMember("\"\xff\":1")), Reader::Library},
        {"NumberRunsIntoLetters", one(with("amount", "12abc")), Reader::Library},
        {"TwoNumbersInARow", one(with("amount", "1 2")), Reader::Library},
        {"UnquotedWord", one(withMember("\"x\":nul")), Reader::Library},
        {"BackslashBeforeTheEnd", "[{\"_id\":\"a\\", Reader::Library},
        {"ObjectClosedByBracket", "[" + plain().substr(0, plain().size() - 1) + "]]",
         Reader::Library},
        {"NonAsciiOutsideStrings", "[" + plain() + "\xc3\xa9]", Reader::Library},
    };
}

class HistoryFastPathTest : public ::testing::TestWithParam<Case> {};

TEST_P(HistoryFastPathTest, AnswersOnlyWhereItReadsAsTheJsonLibraryDoes) {
    const Case& c = GetParam();
    const Outcome library = differential::reference(c.body);
    const FastReading fast = differential::fast(c.body);
    // Who answered and what came out are checked apart, so a body read correctly by the wrong
    // reader still fails. The comparison below also runs for bodies that the fast path declines.
    EXPECT_EQ(fast.answered, c.expected == Reader::Fast);
    EXPECT_EQ(differential::firstDifference(fast, library), "")
        << "library: result " << library.result << ", " << library.exceptionType << " "
        << library.exceptionText << ", " << library.records.size() << " records";
}

INSTANTIATE_TEST_SUITE_P(Traps, HistoryFastPathTest, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.name);
                         });

// The string reader scans a word at a time: an escape, an escaped quote, a
// raw control byte or UTF-8 at every offset of a string as long as two words
// and more, so that each lands at every byte of a word and across the edge.
TEST(HistoryFastPathStrings, ReadAsTheJsonLibraryDoesAtEveryOffset) {
    // Each text goes between the quotes as raw JSON: R"(\n)" is a backslash and a letter, not a
    // line feed. 1f is the last of the low control bytes that JSON forbids raw in a string, while
    // DEL, 7f, is allowed. The NUL is built by count, since a literal would give an empty string.
    const struct {
        const char* what;
        std::string text;
        Reader expected;
    } specials[] = {{"escape", R"(\n)", Reader::Fast},
                    {"escaped quote", R"(\")", Reader::Fast},
                    {"escaped backslash", R"(\\)", Reader::Fast},
                    {"unicode escape", R"(\u00e9)", Reader::Fast},
                    {"UTF-8", "\xc3\xa9", Reader::Fast},
                    {"DEL", "\x7f", Reader::Fast},
                    {"control byte", "\x1f", Reader::Library},
                    {"NUL", std::string(1, '\0'), Reader::Library}};
    for (const auto& special : specials) {
        // Counted in eight-byte words from the start of the string, offset 7 splits a two-byte
        // escape: its backslash is the last byte of the first word and its letter the first byte
        // of the next. Offsets 16 and 17 lie past two whole words.
        for (std::size_t offset = 0; offset <= 17; ++offset) {
            // Nine letters after the special keep the closing quote more than eight bytes away, so
            // the scan has to go on correctly after it.
            const std::string value = std::string(offset, 'a') + special.text + std::string(9, 'z');
            const std::string body = one(with("walletTo", '"' + value + '"'));
            SCOPED_TRACE(std::string(special.what) + " at offset " + std::to_string(offset));
            const Outcome library = differential::reference(body);
            const FastReading fast = differential::fast(body);
            EXPECT_EQ(fast.answered, special.expected == Reader::Fast);
            EXPECT_EQ(differential::firstDifference(fast, library), "");
        }
    }
}

// The values the fast path produces, spelled out for the cases where a
// careless reader goes wrong (the comparison above would pass if both readers
// were wrong the same way).
TEST(HistoryFastPathValues, MatchTheJsonLibrarysDocumentedReadings) {
    std::vector<WalletRestApiClient::TransactionsHistory> records;
    std::string body =
        array({with("amount", "-0"), with("amount", "-0.0"), with("amount", "18446744073709551616"),
               with("_id", R"("a\u0000\u00e9\/")"), with("amount", "981599141979439.9")});
    ASSERT_TRUE(detail::parseHistoryFast(body, records));
    ASSERT_EQ(records.size(), 5u);
    // The integer -0 loses its sign and the decimal -0.0 below keeps it. The bits are compared
    // because 0.0 == -0.0 is true and would hide a mix-up.
    EXPECT_EQ(differential::bitsOf(records[0].amount), differential::bitsOf(0.0));
    EXPECT_EQ(differential::bitsOf(records[1].amount), differential::bitsOf(-0.0));
    // This is 2 to the 64, one more than the largest uint64. A double holds it exactly, so plain
    // equality is enough.
    EXPECT_EQ(records[2].amount, 18446744073709551616.0);
    EXPECT_EQ(records[3].id, std::string("a\0\xc3\xa9/", 5));
    EXPECT_EQ(records[0].walletFrom, "64f0aa000000000000000001");
    EXPECT_FALSE(records[0].isExternal);
    EXPECT_EQ(records[3].amount, 12.25);
    // Doubles lie 0.125 apart here, so the right reading is 981599141979439.875. Taken without the
    // point, the digits 9815991419794399 exceed 2 to the 53 and round to 9815991419794400;
    // dividing that by ten would give 981599141979440.
    EXPECT_EQ(differential::bitsOf(records[4].amount), differential::bitsOf(981599141979439.9));
}

}  // namespace
}  // namespace testing
}  // namespace vantrel
