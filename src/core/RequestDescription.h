// What an operation asks of the request procedure: everything that differs
// between operations, and nothing else.
#ifndef VANTREL_CORE_REQUEST_DESCRIPTION_H
#define VANTREL_CORE_REQUEST_DESCRIPTION_H

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace vantrel {
namespace detail {

// A caller's text headed for the wire. `what` names it in failure texts and
// never the text itself, which may be a secret.
struct CallerText {
    const char* what;
    const char* data;  // null is refused before anything is sent
    std::size_t size;

    static CallerText of(const char* what, const char* text) {
        return {what, text, text == nullptr ? 0 : std::strlen(text)};
    }
    static CallerText of(const char* what, const std::string& text) {
        return {what, text.data(), text.size()};
    }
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

// A caller buffer that the operation may write: checked before sending.
struct CallerBuffer {
    const char* what;
    const char* data;
    int capacity;
};

enum class Method { Get, Post };

// What the response document must look like before extraction starts.
enum class Shape {
    Any,    // only the required keys, if any, are checked
    Array,  // the document must be a JSON array
};

struct RequestDescription {
    Method method;
    const char* path;
    std::vector<Header> headers;
    std::vector<BodyMember> body;  // empty: the request has no body
    std::vector<CallerBuffer> buffers;
    const char* statusPrefix;     // "Cannot .... Status code: "
    const char* exceptionPrefix;  // "Exception by .... Message: "
    std::vector<const char*> requiredKeys;
    Shape shape = Shape::Any;
};

inline constexpr const char* kJsonParsingFailed = "Incoming JSON parsing failed";

}  // namespace detail
}  // namespace vantrel

#endif
