/*
 * Reads a wallet's two balances with one GET, blocking or asynchronously, from a request built in
 * one place. The blocking form writes into the caller's doubles, the asynchronous form fills a
 * WalletStatus that is delivered in a Result.
 */
#include "core/AsyncRequest.h"
#include "core/Request.h"
#include "wallet/WalletOperations.h"

namespace vantrel {
namespace detail {

namespace {

RequestDescription walletStatusRequest(TextArgument token) {
    RequestDescription request;
    request.wire.method = Method::Get;
    request.operation = "GetWalletStatus";
    request.retry = Retry::Read;
    request.wire.path = "/wallet";
    request.wire.headers = {{"Authorization", CallerText::of("token", token)}};
    request.phrases = {"Cannot get the wallet status. ",
                       "Exception by getting the wallet status. "};
    // "address" is demanded as well, though neither form reads it.
    request.requiredKeys = {"address", "balance", "earningBalance"};
    return request;
}

}  // namespace

bool getWalletStatus(ClientState& state, TextArgument token, double& balance,
                     double& earningBalance) {
    balance = 0.0;
    earningBalance = 0.0;
    return perform(state, walletStatusRequest(token), [&](web::json::value& document) {
        // The outputs are written in turn: if earningBalance cannot be read, `balance` already
        // holds the new value, so a false does not mean that both are zero.
        balance = member("balance", [&] { return document[U("balance")].as_double(); });
        earningBalance =
            member("earningBalance", [&] { return document[U("earningBalance")].as_double(); });
        return true;
    });
}

std::shared_ptr<CallStopper> getWalletStatusAsync(ClientState& state, const std::string& token,
                                                  Deliver<WalletStatus> deliver) {
    auto owned = std::make_shared<OwnedRequest>();
    owned->description = walletStatusRequest(owned->keep(token));
    // The reader here returns the bare value, where performAsync() takes one that gets the body
    // text and returns a Result.
    return performAsyncReading<WalletStatus>(
        state, owned,
        [](web::json::value& document) {
            WalletStatus value;
            value.balance = member("balance", [&] { return document[U("balance")].as_double(); });
            value.earningBalance =
                member("earningBalance", [&] { return document[U("earningBalance")].as_double(); });
            return value;
        },
        std::move(deliver));
}

}  // namespace detail
}  // namespace vantrel
