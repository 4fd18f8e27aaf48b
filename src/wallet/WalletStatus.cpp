#include "core/Request.h"
#include "wallet/WalletOperations.h"

namespace vantrel {
namespace detail {

bool getWalletStatus(ClientState& state, TextArgument token, double& balance,
                     double& earningBalance) {
    balance = 0.0;
    earningBalance = 0.0;

    RequestDescription request;
    request.wire.method = Method::Get;
    request.operation = "GetWalletStatus";
    request.retry = Retry::Read;
    request.wire.path = "/wallet";
    request.wire.headers = {{"Authorization", CallerText::of("token", token)}};
    request.phrases = {"Cannot get the wallet status. ",
                       "Exception by getting the wallet status. "};
    request.requiredKeys = {"address", "balance", "earningBalance"};

    return perform(state, request, [&](web::json::value& document) {
        balance = document[U("balance")].as_double();
        earningBalance = document[U("earningBalance")].as_double();
        return true;
    });
}

}  // namespace detail
}  // namespace vantrel
