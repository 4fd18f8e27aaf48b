// The record behind every handle: its exchange, the last failure (text, kind
// and status) and the count of handles that share it.
#ifndef VANTREL_CORE_CLIENT_STATE_H
#define VANTREL_CORE_CLIENT_STATE_H

#include <atomic>
#include <memory>
#include <string>

#include "core/Transport.h"

namespace vantrel {
namespace detail {

struct ClientState {
    explicit ClientState(std::unique_ptr<Transport> exchange) : transport(std::move(exchange)) {}

    std::unique_ptr<Transport> transport;
    std::string lastError;
    Failure failure = Failure::None;
    int statusCode = 0;  // of the last answer that arrived; 0 when none did
    // Copies of a handle share its state; the last one to go releases it. The
    // count is kept here by hand rather than in a std::shared_ptr because a
    // handle holds exactly one pointer (its layout is part of the library's
    // binary interface) and a shared_ptr is two.
    std::atomic<long> handles{1};
};

// Builds the state for a new handle, with the libcurl exchange. Throws
// std::invalid_argument for a null base URL and web::uri_exception for one
// that cannot be used (see parseBaseUrl).
ClientState* createState(const char* baseUrl);

// Adds a handle to `state` and returns it.
ClientState* shareState(ClientState* state);

// Drops a handle from `state`; the last one releases it.
void releaseState(ClientState* state);

// Copy assignment of handles: `target` drops its state and shares `source`'s.
void assignState(ClientState*& target, ClientState* source);

}  // namespace detail
}  // namespace vantrel

#endif
