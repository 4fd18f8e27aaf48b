// What an operation asks of the request procedure: the request that goes on
// the wire (the transport's argument) and what the procedure checks before
// and after it (the caller's buffers, the answer's members, the phrases of
// the failure texts).
#ifndef VANTREL_CORE_REQUEST_DESCRIPTION_H
#define VANTREL_CORE_REQUEST_DESCRIPTION_H

#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace vantrel {
namespace detail {

// A text argument of an operation, as either public form passes it: a
// NUL-terminated pointer (null kept, to be refused) or a std::string with its
// size, so that a NUL byte inside it is seen and refused, not cut at.
struct TextArgument {
    TextArgument(const char* text) : data(text), size(text == nullptr ? 0 : std::strlen(text)) {}
    TextArgument(const std::string& text) : data(text.data()), size(text.size()) {}

    const char* data;
    std::size_t size;
};

// A caller's text headed for the wire. `what` names it in failure texts and
// never the text itself, which may be a secret.
struct CallerText {
    const char* what;
    const char* data;  // null is refused before anything is sent
    std::size_t size;

    static CallerText of(const char* what, TextArgument text) {
        return {what, text.data, text.size};
    }
};

// A caller's buffer of capacity + 1 bytes that the operation may write. The
// same value is checked before sending (null, negative capacity) and written
// after the answer, so an operation cannot check one thing and write another.
struct CallerBuffer {
    const char* what;
    char* data;
    int capacity;
};

struct Header {
    const char* name;
    CallerText value;
};

// One member of a JSON object body; its value goes out as a JSON string.
struct BodyMember {
    const char* key;
    CallerText value;
};

enum class Method { Get, Post };

// Whether the request may go out on a kept-alive connection, and be sent
// again when that connection turns out to be closed before it was written.
enum class Connection {
    Shared,    // the handle's kept-alive connections
    New,       // a new connection, kept afterwards (a 408's second sending)
    OfItsOwn,  // a new connection, never reused, never sent twice
};

// The longest header value (a token) that is sent; a longer one is refused.
inline constexpr std::size_t kHeaderValueLimit = 8192;

// The most a single-object answer may hold; the history has its own bound.
inline constexpr std::size_t kObjectBodyLimit = std::size_t{16} << 20;

// What goes on the wire, and how much of the answer may come back.
struct WireRequest {
    Method method = Method::Get;
    const char* path = "";
    std::vector<Header> headers;
    std::vector<BodyMember> body;  // empty: the request has no body
    std::size_t bodyLimit = kObjectBodyLimit;
    Connection connection = Connection::Shared;
    // What is left of the call's deadline for this exchange, after earlier
    // attempts and waits; zero: the handle's whole deadline.
    std::chrono::milliseconds timeLeft{0};
};

// Whether a failed call may be sent again (see RetryPolicy.h): only one that
// cannot change anything on the service.
enum class Retry {
    Never,  // it may have acted: a wallet created, a password changed
    Read,   // reads nothing but the service's state
    Login,  // a read, but each issues a new token: only when the policy says so
};

// What the answer's document must look like before extraction starts.
enum class Shape {
    Any,    // only the required keys, if any, are checked
    Array,  // the document must be a JSON array
};

// The failure texts are composed from two phrases per operation:
// "<failure>Status code: 404", "<failure>Invalid token: ...",
// "<exception>Message: ...".
struct OperationPhrases {
    const char* failure;    // "Cannot get server credentials. "
    const char* exception;  // "Exception by getting server credentials. "
};

struct RequestDescription {
    const char* operation = "";  // its name, for the observer: "GetWalletStatus"
    WireRequest wire;
    std::vector<CallerBuffer> buffers;  // checked before anything is sent
    OperationPhrases phrases{"", ""};
    std::vector<const char*> requiredKeys;
    Shape shape = Shape::Any;
    Retry retry = Retry::Never;
};

// The start of a MissingMember text; ": no member \"port\"" or ": the answer
// is not an object" (an array) follows.
inline constexpr const char* kJsonParsingFailed = "Incoming JSON parsing failed";

// The most of a service's own error text that a failure text repeats.
inline constexpr std::size_t kServiceTextBound = 200;

}  // namespace detail
}  // namespace vantrel

#endif
