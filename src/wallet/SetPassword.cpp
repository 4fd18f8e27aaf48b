/*
 * Changes a wallet's password with one POST that carries the caller's token as the Authorization
 * header, and turns the `ok` member of the answer into the result.
 */
#include "core/Request.h"
#include "wallet/WalletOperations.h"

namespace vantrel {
namespace detail {

bool setNewPassword(ClientState& state, TextArgument token, TextArgument newPassword) {
    RequestDescription request;
    request.wire.method = Method::Post;
    request.operation = "SetNewPassword";
    request.wire.path = "/setUserPassword";
    request.wire.headers = {{"Authorization", CallerText::of("token", token)}};
    request.wire.body = {{"userPassword", CallerText::of("new password", newPassword)}};
    request.phrases = {"Cannot change password for the wallet. ",
                       "Exception by changing password for the wallet. "};
    request.requiredKeys = {"ok"};

    // The service's own refusal is a false with no failure text.
    return perform(state, request, [&state](web::json::value& document) {
        // `as_bool` throws on anything but a JSON boolean, so a text such as "false" is not taken
        // for a refusal; only a real false is.
        if (!document[U("ok")].as_bool()) {
            state.outcome().failure = Failure::Refused;
            return false;
        }
        return true;
    });
}

}  // namespace detail
}  // namespace vantrel
