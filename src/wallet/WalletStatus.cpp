#include "wallet/WalletOperations.h"

namespace vantrel {
namespace detail {

RequestDescription walletStatusRequest(const std::string& token) {
    return {Method::Get,
            "/wallet",
            {{"Authorization", CallerText::of("token", token)}},
            {},
            {},
            "Cannot get the wallet status. Status code: ",
            "Exception by getting the wallet status. Message: ",
            {"address", "balance", "earningBalance"}};
}

bool extractWalletStatus(web::json::value& document, double& balance, double& earningBalance) {
    balance = document[U("balance")].as_double();
    earningBalance = document[U("earningBalance")].as_double();
    return true;
}

}  // namespace detail
}  // namespace vantrel
