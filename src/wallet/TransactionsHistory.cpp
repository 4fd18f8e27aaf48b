#include "core/AsyncRequest.h"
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
// `read(key, reader)` runs each member's reader.
template <typename Read>
WalletRestApiClient::TransactionsHistory readRecord(web::json::value& element, Read&& read) {
    auto text = [&](const char* key) {
        return read(key,
                    [&] { return decodedText(element[utility::conversions::to_string_t(key)]); });
    };
    WalletRestApiClient::TransactionsHistory record{};
    record.id = text("_id");
    record.walletTo = text("walletTo");
    record.walletFrom = text("walletFrom");
    record.amount = read("amount", [&] { return element[U("amount")].as_double(); });
    record.isExternal = read("isExternal", [&] { return element[U("isExternal")].as_bool(); });
    record.time = text("time");
    record.createdAt = text("createdAt");
    record.updatedAt = text("updatedAt");
    return record;
}

// Walks the document's elements into `history`, each released once its
// record exists.
template <typename Read>
void readRecords(web::json::value& document, History& history, Read&& read) {
    history.reserve(document.size());
    for (std::size_t i = 0; i < document.size(); ++i) {
        web::json::value& element = document.at(i);
        history.push_back(readRecord(
            element, [&](const char* key, auto&& reader) { return read(i, key, reader); }));
        element = web::json::value();
    }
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
    const RequestDescription request = historyRequest(token);
    std::string body;
    ContentType contentType;
    if (!fetchBody(state, request, body, &contentType)) {
        return false;
    }
    // The fast path answers only where it is certain to give the records
    // that the JSON library would; otherwise it leaves `history` empty and
    // the body as it came.
    if (parseHistoryFast(body, history)) {
        return true;
    }
    return notingMalformed(state, request, contentType,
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
    readRecords(document, history, [](std::size_t i, const char* key, auto&& reader) {
        return member(key, reader, "element " + std::to_string(i));
    });
    return true;
}

std::shared_ptr<CallStopper> getTransactionsHistoryAsync(ClientState& state,
                                                         const std::string& token,
                                                         Deliver<History> deliver) {
    auto owned = std::make_shared<OwnedRequest>();
    owned->description = historyRequest(owned->keep(token));
    const RequestDescription* request = &owned->description;
    return performAsync<History>(
        state, owned,
        [request](std::string body) {
            History history;
            if (parseHistoryFast(body, history)) return Result<History>(std::move(history));
            auto read = [](web::json::value& document) {
                History records;
                readRecords(document, records, [](std::size_t i, const char* key, auto&& reader) {
                    return member(key, reader, "element " + std::to_string(i));
                });
                return records;
            };
            return fromDocument<History>(*request, std::move(body), read);
        },
        std::move(deliver));
}

}  // namespace detail
}  // namespace vantrel
