// The record behind every handle: one HTTP client, the last failure text and
// the count of handles that share it.
#ifndef VANTREL_CORE_CLIENT_STATE_H
#define VANTREL_CORE_CLIENT_STATE_H

#include <cpprest/http_client.h>

#include <atomic>
#include <memory>
#include <string>

namespace vantrel {
namespace detail {

struct ClientState {
    std::unique_ptr<web::http::client::http_client> httpClient;
    std::string lastError;
    // Copies of a handle share its state; the last one to go releases it.
    std::atomic<long> handles{1};
};

// Builds the state for a new handle. Throws when the base URL is null or the
// HTTP library refuses it.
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
