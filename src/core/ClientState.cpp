#include "core/ClientState.h"

#include <stdexcept>

namespace vantrel {
namespace detail {

ClientState* createState(const char* baseUrl) {
    if (baseUrl == nullptr) {
        throw std::invalid_argument("The base URL is a null pointer");
    }
    web::http::client::http_client_config config;
    // Redirects would carry "Authorization" to whatever host "Location" names;
    // a 3xx answer is reported like any other status but 200 instead.
    config.set_max_redirects(0);
    auto state = std::make_unique<ClientState>();
    state->httpClient = std::make_unique<web::http::client::http_client>(
        web::uri(utility::conversions::to_string_t(std::string(baseUrl))), config);
    return state.release();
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
