// The one request procedure that every operation runs.
#ifndef VANTREL_CORE_REQUEST_H
#define VANTREL_CORE_REQUEST_H

#include <cpprest/json.h>

#include <chrono>
#include <string>
#include <utility>

#include "core/ClientState.h"
#include "core/Members.h"
#include "core/RequestDescription.h"

namespace vantrel {
namespace detail {

// Empties lastError, the failure kind and the status, checks the caller's arguments, runs the
// exchange and checks the status. On true, `body` holds the whole answer; on false, lastError says
// why.
// `contentType`, when given, receives the 200's Content-Type.
bool fetchBody(ClientState& state, const RequestDescription& request, std::string& body,
               ContentType* contentType = nullptr);

// The steps of fetchBody around the exchange, which the asynchronous path
// runs too (so that both follow one procedure), each writing `ended`:
// - admitRequest: the check of the caller's arguments, before anything is sent;
// - toldExchange: after one exchange, the observer told; false on a
//   transport failure (`failure`, null when an answer came);
// - wantsResend: whether that answer asks for the request once more, which
//   resendOf gives (at most once a call);
// - concludeAnswer: the status check of the final answer; true for a 200,
//   whose body is then the whole answer.
// Which attempt of a call an exchange is (see RetryPolicy), for the
// observer; a resend after a 408 belongs to the attempt it repeats.
struct Attempt {
    int number = 1;
    std::chrono::milliseconds waitedBefore{0};
};

bool admitRequest(Outcome& ended, const RequestDescription& request);
bool toldExchange(const Observer* observer, const RequestDescription& request,
                  const ExchangeFacts& facts, const TransportFailure* failure, const Answer& answer,
                  Outcome& ended, const Attempt& attempt = Attempt{});
bool wantsResend(bool answered, const Answer& answer);
WireRequest resendOf(const WireRequest& wire);
bool concludeAnswer(const RequestDescription& request, bool answered, const Answer& answer,
                    Outcome& ended);

// Parses `body` (released before the document is checked) and checks its
// keys or shape. On false, lastError says why. Errors in the JSON are not
// caught.
bool parseDocument(ClientState& state, const RequestDescription& request, std::string body,
                   web::json::value& document);
bool parseDocument(Outcome& outcome, const RequestDescription& request, std::string body,
                   web::json::value& document);

// Runs `step` (a callable returning bool) on the answer of `request`; what
// the JSON library could not read leaves it as web::json::json_exception
// naming the operation and the member ("GetWalletStatus: member \"balance\"
// is not a number") or, for a body that is not JSON, its content type and
// first bytes; the failure kind says MalformedAnswer and LastError() stays
// empty.
[[noreturn]] void throwMalformed(ClientState& state, const RequestDescription& request,
                                 const std::string& problem);
template <typename Step>
bool notingMalformed(ClientState& state, const RequestDescription& request,
                     const ContentType& contentType, Step&& step) {
    try {
        return std::forward<Step>(step)();
    } catch (const NotJson& error) {
        throwMalformed(state, request, notJsonText(contentType.data(), error.start()));
    } catch (const MalformedMember& error) {
        throwMalformed(state, request, error.what());
    } catch (const web::json::json_exception& error) {
        throwMalformed(state, request, error.what());
    }
}

// An operation: fetch, parse, then `extract` from the document (a callable
// taking web::json::value& and returning bool).
template <typename Extract>
bool perform(ClientState& state, const RequestDescription& request, Extract&& extract) {
    std::string body;
    ContentType contentType;
    if (!fetchBody(state, request, body, &contentType)) {
        return false;
    }
    return notingMalformed(state, request, contentType, [&] {
        web::json::value document;
        return parseDocument(state, request, std::move(body), document) &&
               std::forward<Extract>(extract)(document);
    });
}

}  // namespace detail
}  // namespace vantrel

#endif
