#include "core/Request.h"
#include "core/Text.h"
#include "wallet/WalletOperations.h"

namespace vantrel {
namespace detail {

bool loginToWallet(ClientState& state, TextArgument login, TextArgument password, char* tokenBuffer,
                   int tokenCapacity, char* idBuffer, int idCapacity) {
    const CallerBuffer token{"token buffer", tokenBuffer, tokenCapacity};
    const CallerBuffer id{"id buffer", idBuffer, idCapacity};

    RequestDescription request;
    request.wire.method = Method::Post;
    request.operation = "LoginToWallet";
    request.retry = Retry::Login;
    request.wire.path = "/login";
    request.wire.headers = {{"Content-Type", CallerText::of("content type", "application/json")}};
    request.wire.body = {{"login", CallerText::of("login", login)},
                         {"password", CallerText::of("password", password)}};
    request.buffers = {token, id};
    request.phrases = {"Cannot login to the wallet. ", "Exception by login into wallet. "};
    request.requiredKeys = {"token", "id"};

    // Both texts are read before either buffer is written: a member that
    // cannot be read leaves both buffers as the caller left them.
    return perform(state, request, [&](web::json::value& document) {
        const std::string tokenText = decodedText(document[U("token")]);
        const std::string idText = decodedText(document[U("id")]);
        copyExact(tokenText, token);
        copyExact(idText, id);
        return true;
    });
}

}  // namespace detail
}  // namespace vantrel
