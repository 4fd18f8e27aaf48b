#include "core/Request.h"
#include "core/Text.h"
#include "wallet/HistoryFastPath.h"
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

// Reads the element in place: a missing member or a non-object element throws
// the same JSON exception that a lookup on a copy would, and the document is
// thrown away afterwards, so the nulls that operator[] adds are never seen.
WalletRestApiClient::TransactionsHistory readRecord(web::json::value& element) {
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
// walk and keeps the records before it. Each element is released once its
// record exists, so the records grow into the memory the document gives back
// instead of on top of it.
bool extractHistory(web::json::value& document, History& history) {
    history.reserve(document.size());
    for (std::size_t i = 0; i < document.size(); ++i) {
        web::json::value& element = document.at(i);
        history.push_back(readRecord(element));
        element = web::json::value();
    }
    return true;
}

bool answerHistory(ClientState& state, const RequestDescription& request, std::string body,
                   History& history) {
    if (parseHistoryFast(body, history)) {
        return true;
    }
    web::json::value document;
    return handleResponseBody(state, request, std::move(body), document) &&
           extractHistory(document, history);
}

bool getTransactionsHistory(ClientState& state, const char* token, History& history) {
    state.lastError.clear();
    const RequestDescription request = historyRequest(token);
    std::string body;
    return fetchBody(state, request, body) &&
           answerHistory(state, request, std::move(body), history);
}

}  // namespace detail
}  // namespace vantrel
