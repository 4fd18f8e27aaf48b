/*
 * Turns HTTP text into the values the emulator works with and back: header lookup, paths, log
 * lines, timestamps, JSON answers and JSON request bodies. JSON to be parsed passes a nesting scan
 * first; parseObject then streams it into a flat map of wanted members, while parseBounded builds
 * a whole tree. A body that parseObject or readString refuses comes back as a finished 400 answer,
 * so callers check for that error before they use the value. The functions share no mutable state
 * between calls.
 */
#include "Http.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace vantrel::emulator {
namespace {

using json = nlohmann::json;

// The "..." that marks a cut comes on top, so a shortened path takes up to 203 bytes.
constexpr std::size_t kMaxLoggedPathBytes = 200;

// A cheap scan that bounds nesting before the parser sees the text, so that no
// document can make parsing or destroying the tree recurse deeply.
bool nestingWithin(std::string_view text, int maxDepth) {
    // Counts open brackets only and does not match their kinds. With maxDepth 64 the 65th open
    // bracket fails. A stray closer can take the count below zero, but the parser rejects such
    // text at that closer.
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > maxDepth) {
                return false;
            }
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return true;
}

}  // namespace

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Maps A to Z by hand, so the result does not depend on the locale and other bytes must
        // match exactly.
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

const std::string* findHeader(const Headers& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringCase(key, name)) {
            // Points into `headers`, so it holds only until that vector changes or goes away.
            return &value;
        }
    }
    return nullptr;
}

std::string_view pathOf(std::string_view target) {
    // With neither mark present, find_first_of gives npos and substr keeps the whole target.
    // "/a?b#c" gives "/a". The view borrows the caller's text.
    return target.substr(0, target.find_first_of("?#"));
}

std::string formatLogLine(std::string_view method, std::string_view target, int status,
                          double durationMs) {
    auto clean = [](std::string_view text, std::size_t limit) {
        std::string out;
        for (char c : text.substr(0, limit)) {
            const auto byte = static_cast<unsigned char>(c);
            // A space (0x20) is replaced too, so the method and the path each stay one field of
            // the line. The cast to unsigned puts bytes from 0x80 up above 0x7e, not below zero.
            out.push_back(byte < 0x21 || byte > 0x7e ? '?' : c);
        }
        if (text.size() > limit) {
            out += "...";
        }
        return out;
    };
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.3fms", durationMs);
    return clean(method, 32) + ' ' + clean(pathOf(target), kMaxLoggedPathBytes) + ' ' +
           std::to_string(status) + ' ' + duration;
}

std::string isoTime(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    const long long ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
    long long seconds = ms / 1000;
    long long millis = ms % 1000;
    // Division truncates towards zero, so times before 1970 leave a negative remainder. For -1 ms,
    // seconds is 0 and millis -1; borrowing a second gives -1 and 999, which prints as
    // 23:59:59.999 on the last day of 1969.
    if (millis < 0) {
        millis += 1000;
        seconds -= 1;
    }
    const std::time_t asTimeT = static_cast<std::time_t>(seconds);
    std::tm utc{};
    // Fails when the year does not fit in tm; a fixed time then keeps the format intact.
    if (gmtime_r(&asTimeT, &utc) == nullptr) {
        return "1970-01-01T00:00:00.000Z";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(millis));
    return text;
}

std::size_t LongBody::length() const {
    std::size_t length = 0;
    std::string piece;
    // next() appends, so the piece is emptied after each round. Without that, pieces of 10 and 20
    // bytes would count as 10 and then 30.
    for (auto cursor = open(); cursor->next(piece); piece.clear()) {
        length += piece.size();
    }
    return length;
}

std::string bodyText(const Response& response) {
    if (!response.longBody) {
        return response.body;
    }
    std::string text;
    // The loop needs no body: each call appends its piece straight to `text`.
    for (auto cursor = response.longBody->open(); cursor->next(text);) {
    }
    return text;
}

Response jsonResponse(int status, const json& body) {
    Response response;
    response.status = status;
    response.headers.emplace_back("Content-Type", "application/json");
    // Replacing bad UTF-8 keeps dump() from throwing; parsed input is valid UTF-8 already,
    // so this only guards against a future change echoing raw bytes.
    response.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
    return response;
}

void ObjectText::name(std::string_view name) {
    // The text starts as "{", so a length above 1 means a member is there already and a comma is
    // due.
    if (text_.size() > 1) {
        text_ += ',';
    }
    text_ += '"';
    text_ += name;  // the emulator's own names, which need no escaping
    text_ += "\":";
}

ObjectText& ObjectText::add(std::string_view member, const std::string& value) {
    name(member);
    // A JSON string value does the quoting and escaping and holds no child nodes.
    text_ += json(value).dump(-1, ' ', false, json::error_handler_t::replace);
    return *this;
}

ObjectText& ObjectText::add(std::string_view member, bool value) {
    name(member);
    text_ += value ? "true" : "false";
    return *this;
}

ObjectText& ObjectText::add(std::string_view member, double value) {
    name(member);
    text_ += json(value).dump();
    return *this;
}

ObjectText& ObjectText::add(std::string_view member, long long value) {
    name(member);
    text_ += std::to_string(value);
    return *this;
}

Response ObjectText::answer(int status) {
    // Closes the object and gives its text away, so an ObjectText answers once and takes no
    // members afterwards.
    text_ += '}';
    Response response;
    response.status = status;
    response.headers.emplace_back("Content-Type", "application/json");
    response.body = std::move(text_);
    return response;
}

Response errorResponse(int status, std::string message) {
    // Written as text: a tree allocates when destroyed, and this answers running out of
    // memory too.
    Response response;
    response.status = status;
    response.headers.emplace_back("Content-Type", "application/json");
    response.body = "{\"error\":" +
                    json(std::move(message)).dump(-1, ' ', false, json::error_handler_t::replace) +
                    "}";
    return response;
}

void dismantle(json& document) noexcept {
    if (document.is_array()) {
        auto& items = document.get_ref<json::array_t&>();
        // Children are emptied before clear() runs, so what it destroys are scalars and empty
        // containers, with no nested nodes left to list.
        for (json& item : items) {
            dismantle(item);
        }
        items.clear();
    } else if (document.is_object()) {
        auto& members = document.get_ref<json::object_t&>();
        for (auto& member : members) {
            dismantle(member.second);
        }
        members.clear();
    }
}

nlohmann::json parseBounded(const std::string& text) {
    if (!nestingWithin(text, kMaxJsonDepth)) {
        // A discarded value is how both refusals are reported; callers test is_discarded().
        return json(json::value_t::discarded);
    }
    // Built into a tree of ours, so that a parse that runs out of memory leaves a partial
    // tree that is dismantled before it is destroyed.
    json document;
    // The builder writes into `document` by reference. With exceptions off, bad syntax is flagged
    // as an error, which leaves the catch below for failures such as running out of memory.
    nlohmann::detail::json_sax_dom_parser<json> builder(document, /*allow_exceptions_=*/false);
    bool parsed = false;
    try {
        parsed = json::sax_parse(text, &builder) && !builder.is_errored();
    } catch (...) {
        dismantle(document);
        throw;
    }
    if (!parsed) {
        dismantle(document);
        return json(json::value_t::discarded);
    }
    return document;
}

namespace {

// Keeps the wanted members of a top-level object, each nested value as an empty one of
// its type.
class TopLevelMembers : public json::json_sax_t {
public:
    TopLevelMembers(std::initializer_list<std::string_view> names, json::object_t& out)
        : names_(names), out_(out) {}

    bool isObject() const { return isObject_; }

    bool null() override { return keep(json()); }
    bool boolean(bool value) override { return keep(json(value)); }
    bool number_integer(number_integer_t value) override { return keep(json(value)); }
    bool number_unsigned(number_unsigned_t value) override { return keep(json(value)); }
    bool number_float(number_float_t value, const string_t&) override { return keep(json(value)); }
    bool string(string_t& value) override { return keep(json(std::move(value))); }
    bool binary(binary_t&) override { return keep(json()); }
    bool start_object(std::size_t) override {
        // Only an object opened at depth 0 sets this. For [{"a":1}] the inner object opens at
        // depth 1, so the flag stays false and nothing is kept.
        isObject_ = isObject_ || depth_ == 0;
        return open(json::object());
    }
    bool start_array(std::size_t) override { return open(json::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& name) override {
        // Keys deeper down leave wanted_ and key_ alone. They may do so because keep() ignores
        // values below depth 1, and the next top-level key sets both again.
        if (depth_ == 1) {
            wanted_ = std::find(names_.begin(), names_.end(), name) != names_.end();
            key_ = wanted_ ? std::move(name) : std::string();
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    bool keep(json value) {
        if (depth_ == 1 && isObject_ && wanted_) {
            out_[key_] = std::move(value);  // a repeated member: the last one counts
        }
        return true;
    }
    bool open(json empty) {
        // Must run before the depth grows, while the container still counts as a value of its
        // parent. With "a" wanted, {"a":{"b":1}} stores an empty object for "a", and the 1 arrives
        // at depth 2 and is passed over.
        keep(std::move(empty));
        ++depth_;
        return true;
    }
    bool close() {
        --depth_;
        return true;
    }

    // Refers to the caller's array without owning it, so this handler must not outlive the call
    // that was given the names.
    std::initializer_list<std::string_view> names_;
    json::object_t& out_;
    int depth_ = 0;
    bool isObject_ = false;
    bool wanted_ = false;
    std::string key_;
};

}  // namespace

ObjectOrError parseObject(const std::string& body, std::initializer_list<std::string_view> names) {
    ObjectOrError result;
    if (!nestingWithin(body, kMaxJsonDepth)) {
        result.error = errorResponse(400, "the JSON body is nested too deeply");
        return result;
    }
    TopLevelMembers members(names, result.object);
    if (!json::sax_parse(body, &members)) {
        // Members read before the syntax error are already in the map; they are dropped so that a
        // refused body yields none.
        result.object.clear();
        result.error = errorResponse(400, "the body is not valid JSON");
    } else if (!members.isObject()) {
        result.object.clear();
        result.error = errorResponse(400, "the body must be a JSON object");
    }
    return result;
}

std::optional<Response> readString(const json::object_t& object, const char* name,
                                   std::string& out) {
    const auto it = object.find(name);
    if (it == object.end()) {
        return errorResponse(400, std::string("missing member \"") + name + "\"");
    }
    if (!it->second.is_string()) {
        return errorResponse(400, std::string("member \"") + name + "\" must be a string");
    }
    // Written only on success; after a refusal `out` keeps its earlier value.
    out = it->second.get<std::string>();
    return std::nullopt;
}

}  // namespace vantrel::emulator
