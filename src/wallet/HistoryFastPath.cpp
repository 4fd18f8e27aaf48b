#include "wallet/HistoryFastPath.h"

#include <locale.h>
#include <simdjson.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string_view>
#include <utility>

// simdjson walks the structure (brackets, braces, commas, colons, UTF-8);
// every value is read here from its raw token, by the JSON library's own
// rules, so that nothing depends on where simdjson and the JSON library
// disagree (leading zeros, -0, huge numbers, surrogates, whitespace, BOM,
// comments). Whatever these readers are not sure of is refused.

namespace vantrel {
namespace detail {

namespace {

namespace od = simdjson::ondemand;
using Record = WalletRestApiClient::TransactionsHistory;

std::atomic<std::uint64_t> answers{0};

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// A raw token runs up to the next token: drop the whitespace after it.
std::string_view trimmed(std::string_view token) {
    while (!token.empty() && isJsonSpace(token.back())) {
        token.remove_suffix(1);
    }
    return token;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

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
        out.push_back(static_cast<char>(0xE0 | (unit >> 12)));
        out.push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
    }
}

// A string token, quotes included, decoded as the JSON library decodes it:
// bytes as they are, the eight short escapes, \uXXXX outside the surrogates.
// Surrogates (paired or not) and anything malformed are left to the library.
bool readString(std::string_view token, std::string& out) {
    token = trimmed(token);
    if (token.size() < 2 || token.front() != '"' || token.back() != '"') return false;
    const char* p = token.data() + 1;
    const char* const end = token.data() + token.size() - 1;
    out.clear();
    out.reserve(static_cast<std::size_t>(end - p));
    while (p < end) {
        const char* run = p;
        while (p < end && *p != '\\' && *p != '"' && static_cast<unsigned char>(*p) >= 0x20) {
            ++p;
        }
        out.append(run, p);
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
    }
    return true;
}

locale_t cLocale() {
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

// A number token read to the double that as_double() gives: a plain integer
// that fits 64 bits goes through its integer (so "-0" is +0.0), anything
// else through strtod in the C locale, sign applied afterwards. Only strict
// JSON numbers are taken, and only finite results.
bool readNumber(std::string_view token, double& out) {
    token = trimmed(token);
    const std::size_t n = token.size();
    std::size_t i = 0;
    const bool minus = n > 0 && token[0] == '-';
    if (minus) ++i;
    const std::size_t digitsStart = i;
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
            fits = value <= (UINT64_MAX - digit) / 10;
            value = value * 10 + digit;
        }
        if (fits) {
            const double magnitude = static_cast<double>(value);
            out = (minus && value != 0) ? -magnitude : magnitude;
            return true;
        }
    }
    const locale_t locale = cLocale();
    if (locale == static_cast<locale_t>(0)) return false;
    const std::string digits(token.substr(digitsStart));
    const double magnitude = strtod_l(digits.c_str(), nullptr, locale);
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

// The key's bytes as written; a key with an escape is not judged here.
bool rawKey(od::field& field, const char* bufferEnd, std::string_view& key) {
    const char* const start = field.key().raw();
    const char* p = start;
    while (p < bufferEnd && *p != '"') {
        if (*p == '\\') return false;
        ++p;
    }
    if (p == bufferEnd) return false;
    key = std::string_view(start, static_cast<std::size_t>(p - start));
    return true;
}

enum Member : unsigned {
    kId = 1u << 0,
    kWalletFrom = 1u << 1,
    kWalletTo = 1u << 2,
    kAmount = 1u << 3,
    kIsExternal = 1u << 4,
    kTime = 1u << 5,
    kCreatedAt = 1u << 6,
    kUpdatedAt = 1u << 7,
    kAllMembers = (1u << 8) - 1,
};

unsigned memberOf(std::string_view key) {
    if (key == "_id") return kId;
    if (key == "walletFrom") return kWalletFrom;
    if (key == "walletTo") return kWalletTo;
    if (key == "amount") return kAmount;
    if (key == "isExternal") return kIsExternal;
    if (key == "time") return kTime;
    if (key == "createdAt") return kCreatedAt;
    if (key == "updatedAt") return kUpdatedAt;
    return 0;
}

bool readMember(unsigned member, std::string_view token, Record& record) {
    switch (member) {
        case kId:
            return readString(token, record.id);
        case kWalletFrom:
            return readString(token, record.walletFrom);
        case kWalletTo:
            return readString(token, record.walletTo);
        case kAmount:
            return readNumber(token, record.amount);
        case kIsExternal:
            return readBool(token, record.isExternal);
        case kTime:
            return readString(token, record.time);
        case kCreatedAt:
            return readString(token, record.createdAt);
        case kUpdatedAt:
            return readString(token, record.updatedAt);
        default:
            return false;
    }
}

// A member the records do not hold: the JSON library reads it and drops it,
// so it only has to be valid. Scalars are checked by the same readers;
// nested values are left to the library (its depth limit, its rules).
bool validOtherMember(std::string_view token, std::string& scratch) {
    token = trimmed(token);
    if (token.empty()) return false;
    double number = 0.0;
    bool flag = false;
    switch (token.front()) {
        case '"':
            return readString(token, scratch);
        case 't':
        case 'f':
            return readBool(token, flag);
        case 'n':
            return token == "null";
        default:
            return readNumber(token, number);
    }
}

bool readRecord(od::value element, const char* bufferEnd, Record& record) {
    od::object object;
    if (element.get_object().get(object) != simdjson::SUCCESS) return false;
    unsigned seen = 0;
    std::string scratch;
    for (auto result : object) {
        od::field field;
        if (std::move(result).get(field) != simdjson::SUCCESS) return false;
        std::string_view key;
        if (!rawKey(field, bufferEnd, key)) return false;
        const std::string_view token = field.value().raw_json_token();
        const unsigned member = memberOf(key);
        if (member == 0) {
            if (!validOtherMember(token, scratch)) return false;
            continue;
        }
        // A second member of the same name: the library's document keeps
        // both, and which one its lookup finds is its own affair.
        if ((seen & member) != 0) return false;
        seen |= member;
        if (!readMember(member, token, record)) return false;
    }
    return seen == kAllMembers;
}

// The framing the JSON library and simdjson agree on: an array, with only
// the four JSON whitespace bytes around it.
bool plainArrayFraming(const std::string& body) {
    std::size_t first = 0;
    while (first < body.size() && isJsonSpace(body[first])) ++first;
    std::size_t last = body.size();
    while (last > first && isJsonSpace(body[last - 1])) --last;
    return last - first >= 2 && body[first] == '[' && body[last - 1] == ']';
}

bool parseInto(const std::string& body, std::vector<Record>& out) {
    if (!plainArrayFraming(body)) return false;
    const simdjson::padded_string padded(body);
    const char* const bufferEnd = padded.data() + padded.size();
    od::parser parser;
    od::document document;
    if (parser.iterate(padded).get(document) != simdjson::SUCCESS) return false;
    // The root value must end where the body's text ends: simdjson stops
    // after the array, the JSON library refuses anything left over.
    std::string_view root;
    if (document.raw_json().get(root) != simdjson::SUCCESS) return false;
    const char* const textEnd = padded.data() + body.size();
    if (root.empty() || root.front() != '[' || root.data() + root.size() != textEnd) return false;
    document.rewind();
    od::array array;
    if (document.get_array().get(array) != simdjson::SUCCESS) return false;
    std::size_t count = 0;
    if (array.count_elements().get(count) != simdjson::SUCCESS) return false;
    out.reserve(count);
    for (auto result : array) {
        od::value element;
        if (std::move(result).get(element) != simdjson::SUCCESS) return false;
        out.emplace_back();
        if (!readRecord(element, bufferEnd, out.back())) return false;
    }
    return out.size() == count;
}

}  // namespace

bool parseHistoryFast(const std::string& body, std::vector<Record>& out) {
    out.clear();
    bool answered = false;
    try {
        answered = parseInto(body, out);
    } catch (const std::exception&) {
        answered = false;  // out of memory: the library's path reports it its own way
    }
    if (!answered) {
        std::vector<Record>().swap(out);
        return false;
    }
    answers.fetch_add(1, std::memory_order_relaxed);
    return true;
}

std::uint64_t historyFastPathAnswers() { return answers.load(std::memory_order_relaxed); }

}  // namespace detail
}  // namespace vantrel
