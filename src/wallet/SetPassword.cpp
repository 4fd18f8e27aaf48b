#include "core/Request.h"
#include "wallet/WalletOperations.h"

namespace vantrel {
namespace detail {

bool setNewPassword(ClientState& state, const char* token, const char* newPassword) {
    RequestDescription request;
    request.method = Method::Post;
    request.path = "/setUserPassword";
    request.headers = {{"Authorization", CallerText::of("token", token)}};
    request.body = {{"userPassword", CallerText::of("new password", newPassword)}};
    request.phrases = {"Cannot change password for the wallet. ",
                       "Exception by changing password for the wallet. "};
    request.requiredKeys = {"ok"};

    // The service's own refusal is a false with no failure text.
    return perform(state, request,
                   [](web::json::value& document) { return document[U("ok")].as_bool(); });
}

}  // namespace detail
}  // namespace vantrel
