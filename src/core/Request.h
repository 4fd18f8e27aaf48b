// The one request procedure that every operation runs.
#ifndef VANTREL_CORE_REQUEST_H
#define VANTREL_CORE_REQUEST_H

#include "core/ClientState.h"
#include "core/RequestDescription.h"

#include <cpprest/json.h>

#include <string>
#include <utility>

namespace vantrel {
namespace detail {

// Checks the caller's arguments, sends the request, waits for the answer and
// hands its parsed, checked document to `document`. On false, lastError says
// why. Errors in the JSON are not caught.
bool makeRequest(ClientState& state, const RequestDescription& request,
                 web::json::value& document);

// The part of makeRequest up to the body: check the arguments, send, wait
// for a 200 and take its body. On false, lastError says why.
bool fetchBody(ClientState& state, const RequestDescription& request, std::string& body);

// The part of makeRequest after the body has arrived: parse, then check the
// keys or the shape. Needs no socket, so it can be fed any bytes.
bool handleResponseBody(ClientState& state, const RequestDescription& request, std::string body,
                        web::json::value& document);

// An operation: empty lastError, run the procedure, then `extract` from the
// document (a callable taking web::json::value& and returning bool).
template <typename Extract>
bool perform(ClientState& state, const RequestDescription& request, Extract&& extract) {
    state.lastError.clear();
    web::json::value document;
    if (!makeRequest(state, request, document)) {
        return false;
    }
    return std::forward<Extract>(extract)(document);
}

}  // namespace detail
}  // namespace vantrel

#endif
