#include "wallet/WalletOperations.h"

namespace vantrel {
namespace detail {

RequestDescription setPasswordRequest(const char* token, const char* newPassword) {
    return {Method::Post,
            "/setUserPassword",
            {{"Authorization", CallerText::of("token", token)}},
            {{"userPassword", CallerText::of("new password", newPassword)}},
            {},
            "Cannot change password for the wallet. Status code: ",
            "Exception by changing password for the wallet. Message: ",
            {"ok"}};
}

// The service's own refusal is a false with no failure text.
bool extractSetPassword(web::json::value& document) { return document[U("ok")].as_bool(); }

}  // namespace detail
}  // namespace vantrel
