// The history's two readers side by side: the shipped answer (fast path
// first, the JSON library when it declines) and the JSON library alone. What
// a caller can observe of a call is captured as an Outcome, and two Outcomes
// are compared field by field: doubles bit for bit, strings byte for byte.
//
// How a path is run is kept apart from the comparison: a PathRunner takes the
// body and fills the state and the records, so the same checks can drive the
// whole operation over a canned exchange instead.
#ifndef VANTREL_FUZZ_HISTORY_DIFFERENTIAL_H
#define VANTREL_FUZZ_HISTORY_DIFFERENTIAL_H

#include <VantrelRestApiClient/WalletRestApiClient.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "core/ClientState.h"
#include "core/Request.h"
#include "wallet/WalletOperations.h"

namespace vantrel {
namespace differential {

using Record = WalletRestApiClient::TransactionsHistory;
using Records = std::vector<Record>;

struct Outcome {
    bool result = false;
    std::string lastError;
    std::string exceptionType;  // empty when the call returned
    std::string exceptionText;
    Records records;
};

// Runs one reader over `body`; it may return or throw, as the operation does.
using PathRunner =
    std::function<bool(detail::ClientState& state, const std::string& body, Records& records)>;

// What the handle does around the reader: empty records and lastError first,
// exceptions left to the caller (caught here to be compared).
inline Outcome run(const PathRunner& runner, const std::string& body) {
    Outcome outcome;
    detail::ClientState state;
    state.lastError = "left over from an earlier call";
    try {
        state.lastError.clear();
        outcome.result = runner(state, body, outcome.records);
    } catch (const web::json::json_exception& error) {
        outcome.exceptionType = "web::json::json_exception";
        outcome.exceptionText = error.what();
    } catch (const std::out_of_range& error) {
        outcome.exceptionType = "std::out_of_range";
        outcome.exceptionText = error.what();
    } catch (const std::exception& error) {
        outcome.exceptionType = typeid(error).name();
        outcome.exceptionText = error.what();
    }
    outcome.lastError = state.lastError;
    return outcome;
}

// The shipped reader, from the body on.
inline bool shippedPath(detail::ClientState& state, const std::string& body, Records& records) {
    return detail::answerHistory(state, detail::historyRequest("token"), body, records);
}

// The JSON library alone: parse, check the shape, extract.
inline bool referencePath(detail::ClientState& state, const std::string& body, Records& records) {
    const detail::RequestDescription request = detail::historyRequest("token");
    web::json::value document;
    return detail::handleResponseBody(state, request, body, document) &&
           detail::extractHistory(document, records);
}

inline std::uint64_t bitsOf(double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// The first difference between two outcomes, or an empty text.
inline std::string firstDifference(const Outcome& a, const Outcome& b) {
    if (a.result != b.result) return "the result";
    if (a.lastError != b.lastError) return "LastError";
    if (a.exceptionType != b.exceptionType) return "the exception's type";
    if (a.exceptionText != b.exceptionText) return "the exception's text";
    if (a.records.size() != b.records.size()) return "the number of records kept";
    for (std::size_t i = 0; i < a.records.size(); ++i) {
        const Record& x = a.records[i];
        const Record& y = b.records[i];
        const std::string at = " of record " + std::to_string(i);
        if (x.id != y.id) return "_id" + at;
        if (x.walletFrom != y.walletFrom) return "walletFrom" + at;
        if (x.walletTo != y.walletTo) return "walletTo" + at;
        if (bitsOf(x.amount) != bitsOf(y.amount)) return "amount" + at;
        if (x.isExternal != y.isExternal) return "isExternal" + at;
        if (x.time != y.time) return "time" + at;
        if (x.createdAt != y.createdAt) return "createdAt" + at;
        if (x.updatedAt != y.updatedAt) return "updatedAt" + at;
    }
    return {};
}

}  // namespace differential
}  // namespace vantrel

#endif
