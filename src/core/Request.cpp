#include "core/Request.h"

#include <cstring>
#include <stdexcept>

#include "core/Text.h"

namespace vantrel {
namespace detail {

namespace {

using utility::conversions::to_string_t;

const char* textProblem(const CallerText& text, bool isHeader) {
    if (text.data == nullptr) {
        return "it is a null pointer";
    }
    if (isHeader) {
        return headerValueProblem(text.data, text.size);
    }
    // A body member goes out JSON-escaped; only a NUL byte, which the same
    // text given as a const char* would end at, is refused.
    return std::memchr(text.data, '\0', text.size) != nullptr ? "it contains a NUL byte" : nullptr;
}

// Refuses, before anything is sent, what could write outside a caller's
// memory or change the request beyond its own field.
bool checkArguments(Outcome& outcome, const RequestDescription& request) {
    auto refuse = [&](const char* what, const std::string& problem) {
        outcome.lastError =
            std::string(request.phrases.failure) + "Invalid " + what + ": " + problem;
        outcome.failure = Failure::InvalidArgument;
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
    for (const Header& header : request.wire.headers) {
        if (const char* problem = textProblem(header.value, true)) {
            return refuse(header.value.what, problem);
        }
    }
    for (const BodyMember& member : request.wire.body) {
        if (const char* problem = textProblem(member.value, false)) {
            return refuse(member.value.what, problem);
        }
    }
    return true;
}

bool checkDocument(Outcome& outcome, const RequestDescription& request,
                   const web::json::value& document) {
    auto missing = [&outcome](const std::string& what) {
        outcome.lastError = std::string(kJsonParsingFailed) + ": " + what;
        outcome.failure = Failure::MissingMember;
        return false;
    };
    if (request.shape == Shape::Array && !document.is_array()) {
        return missing("the answer is not an array");
    }
    for (const char* key : request.requiredKeys) {
        if (!document.has_field(to_string_t(key))) {
            return missing(document.is_object() ? std::string("no member \"") + key + "\""
                                                : "the answer is not an object");
        }
    }
    return true;
}

// The body with each byte that is not UTF-8 written as the JSON text \\xNN,
// which the JSON library would refuse, and the excerpt shows as \xNN.
std::string withEscapedBytes(const std::string& body) {
    std::string escaped;
    for (std::size_t at = 0; at < body.size();) {
        const std::size_t length = utf8SequenceLength(body, at);
        if (length > 0) {
            escaped.append(body, at, length);
            at += length;
        } else {
            static const char* const kHex = "0123456789abcdef";
            const unsigned char byte = static_cast<unsigned char>(body[at++]);
            escaped += "\\\\x";
            escaped += kHex[byte >> 4];
            escaped += kHex[byte & 15];
        }
    }
    return escaped;
}

// "; the service says: ..." when a failure's body is a JSON object with a
// string member "error" (or else "message"); nothing otherwise.
std::string whatTheServiceSaid(const std::string& body) {
    if (body.empty()) return "";
    try {
        const web::json::value document =
            web::json::value::parse(to_string_t(withEscapedBytes(body)));
        if (!document.is_object()) return "";
        for (const char* key : {"error", "message"}) {
            const auto& object = document.as_object();
            const auto member = object.find(to_string_t(key));
            if (member != object.end() && member->second.is_string()) {
                return "; the service says: " +
                       printableExcerpt(
                           utility::conversions::to_utf8string(member->second.as_string()),
                           kServiceTextBound);
            }
        }
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        // Not JSON, or not text the JSON library can convert: nothing said.
    }
    return "";
}

// The observer's view of an exchange. What it throws stays with it.
void tell(const Observer& observer, const RequestDescription& request, const ExchangeFacts& facts,
          int status, Failure failure, const std::string* body) {
    const Exchange exchange{request.operation,
                            request.wire.method == Method::Get ? "GET" : "POST",
                            request.wire.path,
                            status,
                            failure,
                            facts.resent,
                            facts.reused,
                            facts.bytesSent,
                            facts.bytesReceived,
                            facts.nameLookup,
                            facts.connect,
                            facts.tlsHandshake,
                            facts.firstByte,
                            facts.total,
                            facts.contentType.empty() ? nullptr : facts.contentType.c_str(),
                            body == nullptr ? nullptr : body->data(),
                            body == nullptr ? 0 : body->size()};
    try {
        observer(exchange);
    } catch (...) {
    }
}

// One exchange of `wire`, told to the observer when there is one. False on a
// transport failure, which `ended` then describes.
bool exchangeTold(ClientState& state, const Observer* observer, const RequestDescription& request,
                  const WireRequest& wire, Answer& answer, Outcome& ended) {
    ExchangeFacts facts;
    try {
        answer = state.transport->exchange(wire, observer ? &facts : nullptr);
    } catch (const TransportFailure& failure) {
        ended.lastError = std::string(request.phrases.exception) + "Message: " + failure.what();
        ended.failure = failure.kind();
        ended.statusCode = failure.status();
        if (observer) tell(*observer, request, facts, failure.status(), failure.kind(), nullptr);
        return false;
    }
    if (observer) {
        tell(*observer, request, facts, answer.status,
             answer.status == 200 ? Failure::None : Failure::Status, &answer.body);
    }
    return true;
}

Outcome& beginOperation(ClientState& state) {
    Outcome& outcome = state.outcome();
    outcome.lastError.clear();
    outcome.failure = Failure::None;
    outcome.statusCode = 0;
    return outcome;
}

}  // namespace

bool fetchBody(ClientState& state, const RequestDescription& request, std::string& body) {
    Outcome& outcome = beginOperation(state);
    if (!checkArguments(outcome, request)) {
        return false;
    }
    const std::shared_ptr<const Observer> observer = state.observer();
    Outcome ended;
    Answer answer;
    bool answered = exchangeTold(state, observer.get(), request, request.wire, answer, ended);
    if (answered && answer.status == 408 && answer.reused) {
        // A 408 on a kept-alive connection is the server's idle limit running
        // out as the request arrived: it was not processed, and goes out once
        // more on a new connection. A request that must not be sent twice
        // never goes out on a kept-alive one, so it never comes here.
        WireRequest again = request.wire;
        again.connection = Connection::New;
        answered = exchangeTold(state, observer.get(), request, again, answer, ended);
    }
    if (answered) {
        ended.statusCode = answer.status;
        if (answer.status != 200) {
            ended.lastError = std::string(request.phrases.failure) +
                              "Status code: " + std::to_string(answer.status) +
                              whatTheServiceSaid(answer.body);
            ended.failure = Failure::Status;
        }
    }
    // Written only now that the observer has run: whatever it called on
    // this thread gives way to this call's own outcome.
    outcome = std::move(ended);
    if (!answered || answer.status != 200) {
        return false;
    }
    body = std::move(answer.body);
    return true;
}

bool parseDocument(ClientState& state, const RequestDescription& request, std::string body,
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
    return checkDocument(state.outcome(), request, document);
}

}  // namespace detail
}  // namespace vantrel
