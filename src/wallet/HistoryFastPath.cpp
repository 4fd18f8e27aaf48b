#include "wallet/HistoryFastPath.h"

#include <simdjson.h>

#include <cstring>
#include <exception>
#include <string_view>
#include <utility>

#include "wallet/HistoryFastPathValues.h"

// One pass over the body, by the JSON grammar for the only shape a history
// has: an array of flat objects whose values are strings, numbers, true,
// false or null. Every value is read from its raw token by the JSON library's
// own rules (HistoryFastPathValues), so that nothing depends on where a
// generic parser and the JSON library disagree (leading zeros, -0, huge
// numbers, surrogates, whitespace, BOM, comments). Whatever is not plainly
// that shape (a nested value, an escaped or non-ASCII key, a byte out of
// place) is refused and left to the JSON library. simdjson checks the UTF-8
// of the strings that hold bytes past ASCII.

namespace vantrel {
namespace detail {

namespace {

using Record = WalletRestApiClient::TransactionsHistory;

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

// The member whose key starts at `p` (just past its opening quote), when the
// key is exactly one of the eight: their bytes and the closing quote, which
// no key holds unescaped. `p` is left past that quote. 0 otherwise.
unsigned knownKey(const char*& p, const char* end) {
    struct Key {
        const char* quoted;
        std::size_t size;
        unsigned member;
    };
    static const Key kKeys[] = {{"_id\"", 4, kId},
                                {"walletFrom\"", 11, kWalletFrom},
                                {"walletTo\"", 9, kWalletTo},
                                {"amount\"", 7, kAmount},
                                {"isExternal\"", 11, kIsExternal},
                                {"time\"", 5, kTime},
                                {"createdAt\"", 10, kCreatedAt},
                                {"updatedAt\"", 10, kUpdatedAt}};
    for (const Key& key : kKeys) {
        if (*p == key.quoted[0] && static_cast<std::size_t>(end - p) >= key.size &&
            std::memcmp(p, key.quoted, key.size) == 0) {
            p += key.size;
            return key.member;
        }
    }
    return 0;
}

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

// A string member's token: without an escape its bytes are the text.
bool readText(std::string_view token, bool escaped, std::string& out) {
    if (escaped) return readString(token, out);
    out.assign(token.data() + 1, token.size() - 2);
    return true;
}

bool readMember(unsigned member, std::string_view token, bool escaped, Record& record) {
    switch (member) {
        case kId:
            return readText(token, escaped, record.id);
        case kWalletFrom:
            return readText(token, escaped, record.walletFrom);
        case kWalletTo:
            return readText(token, escaped, record.walletTo);
        case kAmount:
            return readNumber(token, record.amount);
        case kIsExternal:
            return readBool(token, record.isExternal);
        case kTime:
            return readText(token, escaped, record.time);
        case kCreatedAt:
            return readText(token, escaped, record.createdAt);
        case kUpdatedAt:
            return readText(token, escaped, record.updatedAt);
        default:
            return false;
    }
}

// A member the records do not hold: the JSON library reads it and drops it,
// so it only has to be valid. Nested values never reach here.
bool validOtherMember(std::string_view token, std::string& scratch) {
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

const char* skipSpace(const char* p, const char* end) {
    while (p < end && isJsonSpace(*p)) ++p;
    return p;
}

bool isDelimiter(char c) { return c == ',' || c == '}' || c == ']' || isJsonSpace(c); }

class Reader {
public:
    Reader(const std::string& body, std::vector<Record>& out)
        : begin_(body.data()), end_(body.data() + body.size()), out_(out) {}

    bool read() {
        const char* p = skipSpace(begin_, end_);
        if (p == end_ || *p != '[') return false;
        p = skipSpace(p + 1, end_);
        if (p < end_ && *p == ']') return skipSpace(p + 1, end_) == end_;
        for (;;) {
            const char* const start = p;
            if (p == end_ || *p != '{') return false;
            // Filled where it stays in the cache, then moved into place.
            Record record{};
            if (!readObject(p, record)) return false;
            out_.push_back(std::move(record));
            if (out_.size() == 1) {
                // Room for about as many records as elements of this one's
                // size fit the body; pages never written cost nothing. Only
                // once it proved to be a record: a record is never short, so
                // the room stays within a few times the body.
                const auto span = static_cast<std::size_t>(p - start);
                out_.reserve(static_cast<std::size_t>(end_ - begin_) / span + 1);
            }
            p = skipSpace(p, end_);
            if (p == end_) return false;
            if (*p == ']') return skipSpace(p + 1, end_) == end_;
            if (*p != ',') return false;
            p = skipSpace(p + 1, end_);
        }
    }

private:
    // A string token from its opening quote: `p` ends past its closing
    // quote, `escaped` says whether it holds an escape (an escape's next
    // byte is never its end). A raw control byte is refused here; bytes past
    // ASCII are checked as UTF-8, as the JSON library's reading needs.
    bool stringToken(const char*& p, std::string_view& token, bool& escaped, bool& ascii) {
        const char* const start = p;
        const char* q = p + 1;
        escaped = false;
        ascii = true;
        for (;;) {
            const char* const run = plainRunEnd(q, end_, ascii);
            if (run == end_) return false;
            if (*run == '"') {
                q = run + 1;
                break;
            }
            if (*run != '\\' || end_ - run < 2) return false;  // a control byte, or no end
            escaped = true;
            q = run + 2;
        }
        token = std::string_view(start, static_cast<std::size_t>(q - start));
        p = q;
        return ascii || simdjson::validate_utf8(token.data(), token.size());
    }

    // `p` on the object's '{', left past its '}'.
    bool readObject(const char*& p, Record& record) {
        unsigned seen = 0;
        p = skipSpace(p + 1, end_);
        if (p < end_ && *p == '}') return false;  // no members
        for (;;) {
            if (p == end_ || *p != '"') return false;
            ++p;
            unsigned member = knownKey(p, end_);
            bool escaped = false;
            bool ascii = true;
            if (member == 0) {
                std::string_view key;
                --p;
                if (!stringToken(p, key, escaped, ascii)) return false;
                // A key with an escape or past ASCII is not judged here.
                if (escaped || !ascii) return false;
                member = memberOf(key.substr(1, key.size() - 2));
            }
            p = skipSpace(p, end_);
            if (p == end_ || *p != ':') return false;
            p = skipSpace(p + 1, end_);
            if (p == end_) return false;
            std::string_view token;
            escaped = true;  // readers of other tokens check every byte
            if (*p == '"') {
                if (!stringToken(p, token, escaped, ascii)) return false;
            } else if (*p == '{' || *p == '[') {
                return false;  // nested values are the library's (its depth limit, its rules)
            } else {
                const char* const start = p;
                while (p < end_ && !isDelimiter(*p)) ++p;
                token = std::string_view(start, static_cast<std::size_t>(p - start));
            }
            if (member == 0) {
                if (!validOtherMember(token, scratch_)) return false;
            } else {
                // A second member of the same name: the library's document
                // keeps both, and which one its lookup finds is its own affair.
                if ((seen & member) != 0) return false;
                seen |= member;
                if (!readMember(member, token, escaped, record)) return false;
            }
            p = skipSpace(p, end_);
            if (p == end_) return false;
            if (*p == '}') {
                ++p;
                return seen == kAllMembers;
            }
            if (*p != ',') return false;
            p = skipSpace(p + 1, end_);
        }
    }

    const char* const begin_;
    const char* const end_;
    std::vector<Record>& out_;
    std::string scratch_;
};

}  // namespace

bool parseHistoryFast(const std::string& body, std::vector<Record>& out) {
    out.clear();
    bool answered = false;
    try {
        answered = Reader(body, out).read();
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
