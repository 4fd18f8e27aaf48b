#include "core/Request.h"

#include <cpprest/containerstream.h>

#include <cstring>
#include <stdexcept>

namespace vantrel {
namespace detail {

namespace {

using utility::conversions::to_string_t;

// "Cannot get server credentials. Status code: " -> "Cannot get server credentials. "
std::string refusalPrefix(const RequestDescription& request) {
    static const std::size_t statusTail = std::strlen("Status code: ");
    std::string prefix = request.statusPrefix;
    if (prefix.size() >= statusTail) {
        prefix.resize(prefix.size() - statusTail);
    }
    return prefix;
}

const char* textProblem(const CallerText& text, bool isHeader) {
    if (text.data == nullptr) {
        return "it is a null pointer";
    }
    if (isHeader) {
        // The HTTP library writes header values as they are: a line break
        // would start a header line of the caller's making.
        for (std::size_t i = 0; i < text.size; ++i) {
            const char c = text.data[i];
            if (c == '\r' || c == '\n') {
                return "it contains a line break";
            }
            if (c == '\0') {
                return "it contains a NUL byte";
            }
        }
    }
    return nullptr;
}

// Refuses, before anything is sent, what could write outside a caller's
// memory or change the request beyond its own field.
bool checkArguments(ClientState& state, const RequestDescription& request) {
    auto refuse = [&](const char* what, const std::string& problem) {
        state.lastError = refusalPrefix(request) + "Invalid " + what + ": " + problem;
        return false;
    };
    for (const CallerBuffer& buffer : request.buffers) {
        if (buffer.data == nullptr) {
            return refuse(buffer.what, "it is a null pointer");
        }
        if (buffer.capacity < 0) {
            return refuse(buffer.what,
                          "its capacity " + std::to_string(buffer.capacity) + " is negative");
        }
    }
    for (const Header& header : request.headers) {
        if (const char* problem = textProblem(header.value, true)) {
            return refuse(header.value.what, problem);
        }
    }
    for (const BodyMember& member : request.body) {
        if (const char* problem = textProblem(member.value, false)) {
            return refuse(member.value.what, problem);
        }
    }
    return true;
}

utility::string_t nativeText(const CallerText& text) {
    return to_string_t(std::string(text.data, text.size));
}

web::http::http_request buildRequest(const RequestDescription& request) {
    web::http::http_request message(request.method == Method::Get ? web::http::methods::GET
                                                                  : web::http::methods::POST);
    for (const Header& header : request.headers) {
        message.headers().add(to_string_t(header.name), nativeText(header.value));
    }
    message.set_request_uri(web::uri(to_string_t(request.path)));
    if (!request.body.empty()) {
        web::json::value body;
        for (const BodyMember& member : request.body) {
            body[to_string_t(member.key)] = web::json::value::string(nativeText(member.value));
        }
        message.set_body(body);
    }
    return message;
}

// Sends and reads the whole body. Only the transport's own exception is
// turned into a failure; anything else passes through.
bool exchange(ClientState& state, const RequestDescription& request,
              web::http::http_request message, std::string& body) {
    try {
        web::http::http_response response = state.httpClient->request(std::move(message)).get();
        if (response.status_code() != web::http::status_codes::OK) {
            state.lastError = request.statusPrefix + std::to_string(response.status_code());
            return false;
        }
        concurrency::streams::container_buffer<std::string> buffer;
        response.body().read_to_end(buffer).get();
        body = std::move(buffer.collection());
        return true;
    } catch (const web::http::http_exception& error) {
        state.lastError = request.exceptionPrefix + std::string(error.what());
        return false;
    }
}

bool checkDocument(ClientState& state, const RequestDescription& request,
                   const web::json::value& document) {
    if (request.shape == Shape::Array && !document.is_array()) {
        state.lastError = kJsonParsingFailed;
        return false;
    }
    for (const char* key : request.requiredKeys) {
        if (!document.has_field(to_string_t(key))) {
            state.lastError = kJsonParsingFailed;
            return false;
        }
    }
    return true;
}

}  // namespace

bool handleResponseBody(ClientState& state, const RequestDescription& request, std::string body,
                        web::json::value& document) {
    {
        // The text is not needed next to the document: let it go first.
        const utility::string_t text = to_string_t(std::move(body));
        try {
            document = web::json::value::parse(text);
        } catch (const std::range_error& error) {
            // An escaped surrogate pair that does not pair makes the parser's
            // text conversion throw; it is a malformed body like any other.
            throw web::json::json_exception(error.what());
        }
    }
    return checkDocument(state, request, document);
}

bool fetchBody(ClientState& state, const RequestDescription& request, std::string& body) {
    return checkArguments(state, request) && exchange(state, request, buildRequest(request), body);
}

bool makeRequest(ClientState& state, const RequestDescription& request,
                 web::json::value& document) {
    std::string body;
    if (!fetchBody(state, request, body)) {
        return false;
    }
    return handleResponseBody(state, request, std::move(body), document);
}

}  // namespace detail
}  // namespace vantrel
