#include "wallet/HistoryFastPath.h"

#include <simdjson.h>

#include <cstring>
#include <exception>
#include <string_view>
#include <utility>

#include "wallet/HistoryFastPathValues.h"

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

// One bit per member of a record.
constexpr unsigned kId = 1u << 0;
constexpr unsigned kWalletFrom = 1u << 1;
constexpr unsigned kWalletTo = 1u << 2;
constexpr unsigned kAmount = 1u << 3;
constexpr unsigned kIsExternal = 1u << 4;
constexpr unsigned kTime = 1u << 5;
constexpr unsigned kCreatedAt = 1u << 6;
constexpr unsigned kUpdatedAt = 1u << 7;
constexpr unsigned kAllMembers = (1u << 8) - 1;

unsigned memberOf(std::string_view key) {
    switch (key.size()) {
        case 3:
            return key == "_id" ? kId : 0;
        case 4:
            return key == "time" ? kTime : 0;
        case 6:
            return key == "amount" ? kAmount : 0;
        case 8:
            return key == "walletTo" ? kWalletTo : 0;
        case 9:
            return key == "createdAt" ? kCreatedAt : key == "updatedAt" ? kUpdatedAt : 0;
        case 10:
            return key == "walletFrom" ? kWalletFrom : key == "isExternal" ? kIsExternal : 0;
        default:
            return 0;
    }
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

bool readRecord(od::object object, const char* bufferEnd, std::string& scratch, Record& record) {
    unsigned seen = 0;
    for (auto result : object) {
        od::field field;
        if (std::move(result).get(field) != simdjson::SUCCESS) return false;
        std::string_view key;
        if (!rawKey(field, bufferEnd, key)) return false;
        const std::string_view token = field.value().raw_json_token();
        // The token runs up to the next one, which must go on with the object:
        // simdjson skips a value it was not asked to read without checking
        // what follows, and would take "a":"b":"c"} for the end of a member.
        const char next = token.data()[token.size()];
        if (next != ',' && next != '}') return false;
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

// simdjson reads a little past the text: the body gets that many spaces for
// the time of the parse, and loses them on every way out.
class Padding {
public:
    explicit Padding(std::string& body) : body_(body), size_(body.size()) {
        body_.append(simdjson::SIMDJSON_PADDING, ' ');
    }
    ~Padding() { body_.resize(size_); }
    Padding(const Padding&) = delete;
    Padding& operator=(const Padding&) = delete;
    std::size_t size() const { return size_; }

private:
    std::string& body_;
    std::size_t size_;
};

const char* skipSpace(const char* p, const char* end) {
    while (p < end && isJsonSpace(*p)) ++p;
    return p;
}

// The end of the flat object that starts at `p` (just past its '}'), found
// by the JSON string rule (a quote ends a string unless an odd number of
// backslashes precedes it); null for a nested value, or no end.
const char* flatObjectEnd(const char* p, const char* end) {
    for (++p; p < end; ++p) {
        const char c = *p;
        if (c == '}') return p + 1;
        if (c == '{' || c == '[' || c == ']') return nullptr;
        if (c != '"') continue;
        for (;;) {
            p = static_cast<const char*>(
                std::memchr(p + 1, '"', static_cast<std::size_t>(end - p - 1)));
            if (p == nullptr) return nullptr;
            const char* backslash = p;
            while (*(backslash - 1) == '\\') --backslash;
            if ((p - backslash) % 2 == 0) break;
        }
    }
    return nullptr;
}

// A run of whole elements, from the byte before its first element (the
// array's '[' or a comma) to the byte after its last (a comma or the
// array's ']').
struct Window {
    char* open;
    char* close;
};

// The window that starts at `open` and spans at least `bytes`, found by
// scanning every element with the string rule, and checking what lies
// between them (JSON whitespace, one comma) on the way. False for anything
// else.
bool scannedWindow(char* open, const char* end, std::size_t bytes, Window& window) {
    const char* p = skipSpace(open + 1, end);
    for (;;) {
        if (p == end || *p != '{') return false;
        const char* const stop = flatObjectEnd(p, end);
        if (stop == nullptr) return false;
        p = skipSpace(stop, end);
        if (p == end || (*p != ',' && *p != ']')) return false;
        if (*p == ']' || static_cast<std::size_t>(p - open) >= bytes) break;
        p = skipSpace(p + 1, end);
    }
    window = {open, open + (p - open)};
    return true;
}

// The same window guessed without a scan: the first comma or ']' past
// `bytes` that follows a '}' and JSON whitespace, or the array's closing
// ']' when the body ends first. The '}' may lie inside a string or close a
// nested value; the parse of the window then fails, and the scan decides.
bool guessedWindow(char* open, const char* end, std::size_t bytes, Window& window) {
    const char* close = nullptr;
    if (static_cast<std::size_t>(end - open) > bytes) {
        const char* p = open + bytes;
        while (close == nullptr && (p = static_cast<const char*>(std::memchr(
                                        p, '}', static_cast<std::size_t>(end - p)))) != nullptr) {
            const char* const after = skipSpace(p + 1, end);
            if (after < end && (*after == ',' || *after == ']')) close = after;
            p = after;
        }
    }
    if (close == nullptr) {
        close = end;
        while (close > open + 1 && isJsonSpace(*(close - 1))) --close;
        if (close == open + 1 || *--close != ']') return false;
    }
    window = {open, open + (close - open)};
    return true;
}

// For the time of the parse a window reads as an array of its own: its
// first and last bytes become '[' and ']', and get their own bytes back on
// every way out.
class AsArray {
public:
    explicit AsArray(const Window& window)
        : open_(window.open), close_(window.close), opened_(*open_), closed_(*close_) {
        *open_ = '[';
        *close_ = ']';
    }
    ~AsArray() {
        *open_ = opened_;
        *close_ = closed_;
    }
    AsArray(const AsArray&) = delete;
    AsArray& operator=(const AsArray&) = delete;

private:
    char* open_;
    char* close_;
    char opened_;
    char closed_;
};

// One window, parsed as one document: simdjson must find it to be a
// non-empty array of records that ends at the window's last byte. The
// window starts outside any string (it starts where the last one ended),
// so an end inside a string is an unclosed string to simdjson.
bool readWindow(od::parser& parser, const Window& window, const char* bufferEnd,
                std::string& scratch, std::vector<Record>& out) {
    const AsArray asArray(window);
    const std::size_t length = static_cast<std::size_t>(window.close - window.open) + 1;
    od::document document;
    if (parser.iterate(window.open, length, static_cast<std::size_t>(bufferEnd - window.open))
            .get(document) != simdjson::SUCCESS) {
        return false;
    }
    od::array array;
    if (document.get_array().get(array) != simdjson::SUCCESS) return false;
    bool any = false;
    for (auto element : array) {
        od::object object;
        if (element.get_object().get(object) != simdjson::SUCCESS) return false;
        out.emplace_back();
        if (!readRecord(object, bufferEnd, scratch, out.back())) return false;
        any = true;
    }
    return any && document.current_location().error() == simdjson::OUT_OF_BOUNDS;
}

// The body is read window by window; between windows the array goes on
// with a comma, and after the last one only JSON whitespace may follow.
bool parseInto(std::string& body, std::size_t windowBytes, std::vector<Record>& out) {
    const Padding padding(body);
    const char* const bufferEnd = body.data() + body.size();
    const char* const end = body.data() + padding.size();
    char* const open = body.data() + (skipSpace(body.data(), end) - body.data());
    if (open == end || *open != '[') return false;
    const char* const first = skipSpace(open + 1, end);
    if (first < end && *first == ']') return skipSpace(first + 1, end) == end;
    od::parser parser;
    std::string scratch;
    Window window{open, open};
    do {
        const std::size_t before = out.size();
        const Window last = window;
        if (!guessedWindow(last.close, end, windowBytes, window) ||
            !readWindow(parser, window, bufferEnd, scratch, out)) {
            out.erase(out.begin() + static_cast<std::ptrdiff_t>(before), out.end());
            if (!scannedWindow(last.close, end, windowBytes, window) ||
                !readWindow(parser, window, bufferEnd, scratch, out)) {
                return false;
            }
        }
        if (before == 0) {
            // Room for about as many records as elements of this window's
            // size fit the body; pages never written cost nothing. Only
            // after the first window proved to be records: a record is
            // never short, so the room stays within a few times the body.
            const std::size_t spanned = static_cast<std::size_t>(window.close - first);
            out.reserve(padding.size() / (spanned / out.size()) + 1);
        }
    } while (*window.close != ']');
    return skipSpace(window.close + 1, end) == end;
}

}  // namespace

bool parseHistoryFast(std::string& body, std::vector<Record>& out, std::size_t windowBytes) {
    out.clear();
    bool answered = false;
    try {
        answered = parseInto(body, windowBytes, out);
    } catch (const std::exception&) {
        answered = false;  // out of memory: the library's path reports it its own way
    }
    if (!answered) {
        std::vector<Record>().swap(out);
        return false;
    }
    return true;
}

}  // namespace detail
}  // namespace vantrel
