#include "core/Request.h"

#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <thread>

#include "core/Members.h"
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
          int status, Failure failure, const std::string* body, const Attempt& attempt) {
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
                            body == nullptr ? 0 : body->size(),
                            attempt.number,
                            attempt.waitedBefore};
    try {
        observer(exchange);
    } catch (...) {
    }
}

// One exchange of `wire`, told to the observer when there is one. False on a
// transport failure, which `ended` and `reached` then describe.
bool exchangeTold(ClientState& state, const Observer* observer, const RequestDescription& request,
                  const WireRequest& wire, const Attempt& attempt, Answer& answer, Outcome& ended,
                  Progress& reached) {
    ExchangeFacts facts;
    try {
        answer = state.transport->exchange(wire, observer ? &facts : nullptr);
    } catch (const TransportFailure& failure) {
        reached = failure.progress();
        return toldExchange(observer, request, facts, &failure, answer, ended, attempt);
    }
    return toldExchange(observer, request, facts, nullptr, answer, ended, attempt);
}

Outcome& beginOperation(ClientState& state) {
    Outcome& outcome = state.outcome();
    outcome.lastError.clear();
    outcome.failure = Failure::None;
    outcome.statusCode = 0;
    return outcome;
}

}  // namespace

bool admitRequest(Outcome& outcome, const RequestDescription& request) {
    return checkArguments(outcome, request);
}

bool toldExchange(const Observer* observer, const RequestDescription& request,
                  const ExchangeFacts& facts, const TransportFailure* failure, const Answer& answer,
                  Outcome& ended, const Attempt& attempt) {
    if (failure != nullptr) {
        ended.lastError = std::string(request.phrases.exception) + "Message: " + failure->what();
        ended.failure = failure->kind();
        ended.statusCode = failure->status();
        if (observer) {
            tell(*observer, request, facts, failure->status(), failure->kind(), nullptr, attempt);
        }
        return false;
    }
    if (observer) {
        tell(*observer, request, facts, answer.status,
             answer.status == 200 ? Failure::None : Failure::Status, &answer.body, attempt);
    }
    return true;
}

bool wantsResend(bool answered, const Answer& answer) {
    // A 408 on a kept-alive connection is the server's idle limit running
    // out as the request arrived: it was not processed, and goes out once
    // more on a new connection. A request that must not be sent twice
    // never goes out on a kept-alive one, so it never comes here.
    return answered && answer.status == 408 && answer.reused;
}

WireRequest resendOf(const WireRequest& wire) {
    WireRequest again = wire;
    again.connection = Connection::New;
    return again;
}

bool concludeAnswer(const RequestDescription& request, bool answered, const Answer& answer,
                    Outcome& ended) {
    if (!answered) return false;
    ended.statusCode = answer.status;
    if (answer.status != 200) {
        ended.lastError = std::string(request.phrases.failure) +
                          "Status code: " + std::to_string(answer.status) +
                          whatTheServiceSaid(answer.body);
        ended.failure = Failure::Status;
        return false;
    }
    return true;
}

[[noreturn]] void throwMalformed(ClientState& state, const RequestDescription& request,
                                 const std::string& problem) {
    state.outcome().failure = Failure::MalformedAnswer;
    throw web::json::json_exception(std::string(request.operation) + ": " + problem);
}

bool fetchBody(ClientState& state, const RequestDescription& request, std::string& body,
               ContentType* contentType) {
    Outcome& outcome = beginOperation(state);
    if (!admitRequest(outcome, request)) {
        return false;
    }
    const std::shared_ptr<const Observer> observer = state.observer();
    // Null under the default policy: one attempt, and nothing more to read.
    const std::shared_ptr<const RetryPolicy> policy = state.retryPolicy();
    std::optional<RetryState::Clock::time_point> deadline;
    if (policy) {
        const std::chrono::milliseconds whole = state.transport->settings()->limits.deadline;
        if (whole.count() > 0) deadline = RetryState::Clock::now() + whole;
    }
    const WireRequest* wire = &request.wire;
    WireRequest limited;  // the request with what is left of the deadline
    Attempt attempt;
    Outcome ended;
    Answer answer;
    bool answered = false;
    for (;;) {
        ended = Outcome();  // an earlier attempt's failure is not this one's
        Progress reached;
        answered =
            exchangeTold(state, observer.get(), request, *wire, attempt, answer, ended, reached);
        if (wantsResend(answered, answer)) {
            // Part of the same attempt (see wantsResend).
            answered = exchangeTold(state, observer.get(), request, resendOf(*wire),
                                    Attempt{attempt.number, {}}, answer, ended, reached);
        }
        const AttemptEnd end =
            answered
                ? AttemptEnd{answer.status == 200 ? Failure::None : Failure::Status, answer.status,
                             true, true, answer.retryAfter}
                : AttemptEnd{
                      ended.failure, ended.statusCode, reached.answerBegan, reached.connected, {}};
        state.retry.noteAttempt(end);
        if (!policy) break;
        const auto now = RetryState::Clock::now();
        const RetryDecision next =
            state.retry.decide(*policy, request.retry, end, attempt.number, now, deadline);
        if (!next.retry) break;
        std::this_thread::sleep_for(next.wait);
        if (deadline) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*deadline - RetryState::Clock::now());
            if (left.count() <= 0) break;
            limited = request.wire;
            limited.timeLeft = left;
            wire = &limited;
        }
        attempt = Attempt{attempt.number + 1, next.wait};
    }
    const bool ok = concludeAnswer(request, answered, answer, ended);
    if (attempt.number > 1 && !ok) {
        ended.lastError += " (after " + std::to_string(attempt.number) + " attempts)";
    }
    // Written only now that the observer has run: whatever it called on
    // this thread gives way to this call's own outcome.
    outcome = std::move(ended);
    if (!ok) {
        return false;
    }
    body = std::move(answer.body);
    if (contentType != nullptr) *contentType = answer.contentType;
    return true;
}

bool parseDocument(ClientState& state, const RequestDescription& request, std::string body,
                   web::json::value& document) {
    return parseDocument(state.outcome(), request, std::move(body), document);
}

bool parseDocument(Outcome& outcome, const RequestDescription& request, std::string body,
                   web::json::value& document) {
    {
        // The text is not needed next to the document: let it go first.
        const utility::string_t text = to_string_t(std::move(body));
        // The answer's start, for the text of an answer that is not JSON.
        const auto start = [&text] { return printableExcerpt(text.substr(0, 64), 40); };
        try {
            document = web::json::value::parse(text);
        } catch (const web::json::json_exception& error) {
            throw NotJson(error.what(), start());
        } catch (const std::range_error& error) {
            // An escaped surrogate pair that does not pair makes the parser's
            // text conversion throw; it is a malformed body like any other.
            throw NotJson(error.what(), start());
        }
    }
    return checkDocument(outcome, request, document);
}

}  // namespace detail
}  // namespace vantrel
