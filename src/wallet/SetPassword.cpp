/*
 * Changes a wallet's password with one POST whose answer must hold a boolean "ok", in a blocking
 * and an asynchronous form. Both take their request from the same builder, so path, header and
 * body cannot drift apart. An "ok" of false counts as a refusal: the blocking form notes it in the
 * state's outcome, the asynchronous form puts it in the delivered Result.
 */
#include "core/AsyncRequest.h"
#include "core/Request.h"
#include "wallet/WalletOperations.h"

namespace vantrel {
namespace detail {

namespace {

RequestDescription setPasswordRequest(TextArgument token, TextArgument newPassword) {
    RequestDescription request;
    request.wire.method = Method::Post;
    request.operation = "SetNewPassword";
    request.wire.path = "/setUserPassword";
    request.wire.headers = {{"Authorization", CallerText::of("token", token)}};
    request.wire.body = {{"userPassword", CallerText::of("new password", newPassword)}};
    request.phrases = {"Cannot change password for the wallet. ",
                       "Exception by changing password for the wallet. "};
    request.requiredKeys = {"ok"};
    return request;
}

}  // namespace

bool setNewPassword(ClientState& state, TextArgument token, TextArgument newPassword) {
    // The service's own refusal is a false with no failure text.
    return perform(state, setPasswordRequest(token, newPassword),
                   [&state](web::json::value& document) {
                       if (!member("ok", [&] { return document[U("ok")].as_bool(); })) {
                           state.outcome().failure = Failure::Refused;
                           return false;
                       }
                       return true;
                   });
}

std::shared_ptr<CallStopper> setNewPasswordAsync(ClientState& state, const std::string& token,
                                                 const std::string& newPassword,
                                                 Deliver<bool> deliver) {
    auto owned = std::make_shared<OwnedRequest>();
    // The description takes what keep() hands back and not the caller's strings, because the
    // request goes on after this function has returned.
    owned->description = setPasswordRequest(owned->keep(token), owned->keep(newPassword));
    // The reader below captures this bare pointer and not `owned`, so it is good only as long as
    // the OwnedRequest passed beside it lives.
    const RequestDescription* request = &owned->description;
    return performAsync<bool>(
        state, owned,
        [request](std::string body) {
            auto ok = [](web::json::value& document) {
                return member("ok", [&] { return document[U("ok")].as_bool(); });
            };
            // Here false is still a successful read; only the next step turns it into a failure. A
            // read that failed skips that step, so value() is not asked of it.
            Result<bool> read = fromDocument<bool>(*request, std::move(body), ok);
            // The service's refusal: a failure of its own kind, with no text.
            if (read.ok() && !read.value()) return Result<bool>(Failure::Refused, 200, "");
            return read;
        },
        std::move(deliver));
}

}  // namespace detail
}  // namespace vantrel
