#include "core/Text.h"
#include "wallet/WalletOperations.h"

namespace vantrel {
namespace detail {

RequestDescription loginRequest(const char* login, const char* password, const TextOutput& token,
                                const TextOutput& id) {
    return {Method::Post,
            "/login",
            {{"Content-Type", CallerText::of("content type", "application/json")}},
            {{"login", CallerText::of("login", login)},
             {"password", CallerText::of("password", password)}},
            {{"token buffer", token.buffer, token.capacity},
             {"id buffer", id.buffer, id.capacity}},
            "Cannot login to the wallet. Status code: ",
            "Exception by login into wallet. Message: ",
            {"token", "id"}};
}

// Both texts are complete before either buffer is written: both or neither.
bool extractLogin(web::json::value& document, const TextOutput& token, const TextOutput& id) {
    const std::string tokenText = decodedText(document[U("token")]);
    const std::string idText = decodedText(document[U("id")]);
    copyExact(tokenText, token.buffer, token.capacity);
    copyExact(idText, id.buffer, id.capacity);
    return true;
}

}  // namespace detail
}  // namespace vantrel
