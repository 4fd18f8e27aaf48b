#include "core/AsyncRequest.h"
#include "core/Request.h"
#include "core/Text.h"
#include "wallet/WalletOperations.h"

namespace vantrel {
namespace detail {

namespace {

RequestDescription loginRequest(TextArgument login, TextArgument password) {
    RequestDescription request;
    request.wire.method = Method::Post;
    request.operation = "LoginToWallet";
    request.retry = Retry::Login;
    request.wire.path = "/login";
    request.wire.headers = {{"Content-Type", CallerText::of("content type", "application/json")}};
    request.wire.body = {{"login", CallerText::of("login", login)},
                         {"password", CallerText::of("password", password)}};
    request.phrases = {"Cannot login to the wallet. ", "Exception by login into wallet. "};
    request.requiredKeys = {"token", "id"};
    return request;
}

}  // namespace

bool loginToWallet(ClientState& state, TextArgument login, TextArgument password, char* tokenBuffer,
                   int tokenCapacity, char* idBuffer, int idCapacity) {
    const CallerBuffer token{"token buffer", tokenBuffer, tokenCapacity};
    const CallerBuffer id{"id buffer", idBuffer, idCapacity};

    RequestDescription request = loginRequest(login, password);
    request.buffers = {token, id};

    // Both texts are read before either buffer is written: a member that
    // cannot be read leaves both buffers as the caller left them.
    return perform(state, request, [&](web::json::value& document) {
        const std::string tokenText =
            member("token", [&] { return decodedText(document[U("token")]); });
        const std::string idText = member("id", [&] { return decodedText(document[U("id")]); });
        copyExact(tokenText, token);
        copyExact(idText, id);
        return true;
    });
}

std::shared_ptr<CallStopper> loginToWalletAsync(ClientState& state, const std::string& login,
                                                const std::string& password,
                                                Deliver<Login> deliver) {
    auto owned = std::make_shared<OwnedRequest>();
    owned->description = loginRequest(owned->keep(login), owned->keep(password));
    return performAsyncReading<Login>(
        state, owned,
        [](web::json::value& document) {
            Login value;
            value.token = member("token", [&] { return decodedText(document[U("token")]); });
            value.walletId = member("id", [&] { return decodedText(document[U("id")]); });
            return value;
        },
        std::move(deliver));
}

}  // namespace detail
}  // namespace vantrel
