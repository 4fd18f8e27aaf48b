#include "core/Text.h"
#include "wallet/WalletOperations.h"

namespace vantrel {
namespace detail {

RequestDescription historyRequest(const char* token) {
    return {Method::Get,
            "/transaction",
            {{"Content-Type", CallerText::of("content type", "application/json")},
             {"Authorization", CallerText::of("token", token)}},
            {},
            {},
            "Cannot get transactions history for the wallet. Status code: ",
            "Exception by getting transactions history for the wallet. Message: ",
            {},
            Shape::Array};
}

namespace {

WalletRestApiClient::TransactionsHistory readRecord(web::json::value element) {
    WalletRestApiClient::TransactionsHistory record{};
    record.id = decodedText(element[U("_id")]);
    record.walletTo = decodedText(element[U("walletTo")]);
    record.walletFrom = decodedText(element[U("walletFrom")]);
    record.amount = element[U("amount")].as_double();
    record.isExternal = element[U("isExternal")].as_bool();
    record.time = decodedText(element[U("time")]);
    record.createdAt = decodedText(element[U("createdAt")]);
    record.updatedAt = decodedText(element[U("updatedAt")]);
    return record;
}

}  // namespace

// Records are appended one by one: an element that cannot be read ends the
// walk and keeps the records before it.
bool extractHistory(web::json::value& document, History& history) {
    history.reserve(document.size());
    for (std::size_t i = 0; i < document.size(); ++i) {
        history.push_back(readRecord(document.at(i)));
    }
    return true;
}

}  // namespace detail
}  // namespace vantrel
