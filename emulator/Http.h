#pragma once

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel::emulator {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method;
    std::string target;  // path, optionally followed by "?query"
    Headers headers;     // names are matched without regard to case
    std::string body;
};

// How the server sends an answer: normally, unless a fault rule asked otherwise.
struct Delivery {
    std::chrono::milliseconds delay{0};         // wait this long first
    bool drop = false;                          // close without answering
    std::optional<std::size_t> truncateBodyAt;  // send the header and this much body, close
    std::size_t trickleBytes = 0;               // above 0: send this many bytes at a time
    std::chrono::milliseconds tricklePause{0};  // between two trickled pieces
};

// Reads a long body a piece at a time, in order.
class BodyCursor {
public:
    virtual ~BodyCursor() = default;
    // Appends the next piece (at most a few kilobytes) to `out`; false, appending
    // nothing, once the body is complete.
    virtual bool next(std::string& out) = 0;
};

// A body too long to hold whole (a history, the state): the server writes it a piece
// at a time as the connection drains, so that a connection holds a bounded window of
// it whatever its length. It reads immutable records, so it needs no lock.
class LongBody {
public:
    virtual ~LongBody() = default;
    // A fresh cursor at the body's start; every one reads the same text.
    virtual std::unique_ptr<BodyCursor> open() const = 0;
    // The body's length in bytes; by default counted by reading it once, which costs
    // as much as writing it: long bodies know theirs.
    virtual std::size_t length() const;
    // The same body with `member` of each element turned into a value of another type,
    // for the malformed-body fault; null when it has no elements to spoil.
    virtual std::shared_ptr<const LongBody> spoiled(const std::string&) const { return nullptr; }
};

struct Response {
    int status = 200;
    Headers headers;
    std::string body;  // empty when longBody is set
    std::shared_ptr<const LongBody> longBody;
    Delivery delivery;
};

// The length of a long body.
inline std::size_t lengthOf(const LongBody& body) { return body.length(); }
// The whole body as text, for callers that hold answers whole (tests, fuzzers).
std::string bodyText(const Response& response);

constexpr std::size_t kMaxBodyBytes = 64 * 1024;
// Deeper documents are refused before parsing; no request of the API needs more than 2.
constexpr int kMaxJsonDepth = 64;

// ASCII letters compared without regard to case, as HTTP header names are.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// The first value of the header `name`, or null.
const std::string* findHeader(const Headers& headers, std::string_view name);

// The target without its query or fragment, which is what routing and logging use.
std::string_view pathOf(std::string_view target);

// "METHOD /path STATUS 1.234ms". Bytes that could break the log's one-line-per-request
// shape are replaced and the path is shortened, because both come from the client.
std::string formatLogLine(std::string_view method, std::string_view target, int status,
                          double durationMs);

// "2026-12-22T17:42:21.123Z".
std::string isoTime(std::chrono::system_clock::time_point t);

Response jsonResponse(int status, const nlohmann::json& body);

// A JSON object of scalar members written as text, without a tree (see dismantle), for
// the answers a request can meet the end of memory with. Members are written in the
// order given, which callers keep to the one a JSON object of them is written in.
class ObjectText {
public:
    ObjectText& add(std::string_view name, const std::string& value);
    ObjectText& add(std::string_view name, bool value);
    ObjectText& add(std::string_view name, double value);
    ObjectText& add(std::string_view name, long long value);
    Response answer(int status = 200);  // moves the text out

private:
    void name(std::string_view name);
    std::string text_ = "{";
};
// {"error": message}: every refusal, of the services and of the HTTP shell, has this form.
Response errorResponse(int status, std::string message);

// Either the parsed object or the answer that refuses the request.
struct ObjectOrError {
    // Only the members asked for, a nested value as an empty one of its type: a map of
    // scalars is destroyed without allocating, which a tree is not (and a destructor
    // that meets the end of memory ends the process).
    nlohmann::json::object_t object;
    std::optional<Response> error;
};

// Any JSON document, or discarded when invalid or nested deeper than kMaxJsonDepth.
nlohmann::json parseBounded(const std::string& text);

// Empties a document leaves first. A tree's own destructor first allocates a list of
// all its nodes, and a destructor that meets the end of memory ends the process; an
// emptied one allocates nothing. Recurses as deep as the document, which parseBounded
// bounds.
void dismantle(nlohmann::json& document) noexcept;

// Dismantles a document when it goes out of scope, also while an exception unwinds.
class Dismantling {
public:
    explicit Dismantling(nlohmann::json& document) : document_(document) {}
    ~Dismantling() { dismantle(document_); }
    Dismantling(const Dismantling&) = delete;
    Dismantling& operator=(const Dismantling&) = delete;

private:
    nlohmann::json& document_;
};

// The body as a JSON object, refusing invalid, non-object and too deeply nested text;
// it keeps the top-level members `names` only.
ObjectOrError parseObject(const std::string& body, std::initializer_list<std::string_view> names);

// The string member `name`, or the 400 that refuses its absence or its type.
std::optional<Response> readString(const nlohmann::json::object_t& object, const char* name,
                                   std::string& out);

}  // namespace vantrel::emulator
