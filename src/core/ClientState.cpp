#include "core/ClientState.h"

#include <stdexcept>

#include "core/CurlTransport.h"

namespace vantrel {
namespace detail {

ClientState* createState(const char* baseUrl) {
    if (baseUrl == nullptr) {
        throw std::invalid_argument("The base URL is a null pointer");
    }
    return new ClientState(std::make_unique<CurlTransport>(baseUrl));
}

ClientState* shareState(ClientState* state) {
    state->handles.fetch_add(1, std::memory_order_relaxed);
    return state;
}

void releaseState(ClientState* state) {
    if (state != nullptr && state->handles.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete state;
    }
}

void assignState(ClientState*& target, ClientState* source) {
    // Sharing first makes self-assignment and a = b = a chains harmless.
    shareState(source);
    releaseState(target);
    target = source;
}

}  // namespace detail
}  // namespace vantrel
