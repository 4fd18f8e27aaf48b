#include "core/Request.h"
#include "core/Text.h"
#include "wallet/HistoryFastPath.h"
#include "wallet/WalletOperations.h"

namespace vantrel {
namespace detail {

namespace {

// A history may be long; it has a bound of its own.
constexpr std::size_t kHistoryBodyLimit = std::size_t{1} << 30;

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

// What the call asks for, and what its answer must be.
RequestDescription historyRequest(TextArgument token) {
    RequestDescription request;
    request.wire.method = Method::Get;
    request.operation = "GetTransactionsHistory";
    request.retry = Retry::Read;
    request.wire.path = "/transaction";
    request.wire.headers = {{"Content-Type", CallerText::of("content type", "application/json")},
                            {"Authorization", CallerText::of("token", token)}};
    request.phrases = {"Cannot get transactions history for the wallet. ",
                       "Exception by getting transactions history for the wallet. "};
    request.shape = Shape::Array;
    request.wire.bodyLimit = kHistoryBodyLimit;
    return request;
}

}  // namespace

bool getTransactionsHistory(ClientState& state, TextArgument token, History& history) {
    history.clear();
    std::string body;
    if (!fetchBody(state, historyRequest(token), body)) {
        return false;
    }
    // The fast path answers only where it is certain to give the records
    // that the JSON library would; otherwise it leaves `history` empty and
    // the body as it came.
    if (parseHistoryFast(body, history)) {
        return true;
    }
    return notingMalformed(state,
                           [&] { return readHistoryDocument(state, std::move(body), history); });
}

// Records are appended one by one: an element that cannot be read ends the
// walk and keeps the records before it. Each element is released once its
// record exists, so the records grow into the memory the document gives back
// instead of on top of it.
bool readHistoryDocument(ClientState& state, std::string body, History& history) {
    web::json::value document;
    // Of the description, only what the document must be (an array) counts here.
    if (!parseDocument(state, historyRequest(nullptr), std::move(body), document)) {
        return false;
    }
    history.reserve(document.size());
    for (std::size_t i = 0; i < document.size(); ++i) {
        web::json::value& element = document.at(i);
        history.push_back(readRecord(element));
        element = web::json::value();
    }
    return true;
}

}  // namespace detail
}  // namespace vantrel
