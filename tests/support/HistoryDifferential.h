// The history's two readers side by side, on the body of a 200 answer: the
// fast path, and the JSON library's reading that the operation falls back
// on. What a caller can observe of a call is captured as an Outcome, and two
// Outcomes are compared field by field: doubles bit for bit, strings byte
// for byte.
//
// Where the fast path answers, the call returns true with its records and
// an empty LastError, and that must be exactly the library's outcome. Where
// it declines, the library's reading is the call's, so the fast path must
// only leave no records behind and give the body back as it came.
#ifndef VANTREL_TESTS_HISTORY_DIFFERENTIAL_H
#define VANTREL_TESTS_HISTORY_DIFFERENTIAL_H

#include <VantrelRestApiClient/WalletRestApiClient.h>
#include <cpprest/json.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "core/ClientState.h"
#include "wallet/HistoryFastPath.h"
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

// The JSON library's reading of `body`, as a call that received it would
// end. Exceptions are caught to be compared.
inline Outcome reference(const std::string& body) {
    Outcome outcome;
    detail::ClientState state(nullptr);  // the reading never reaches the network
    try {
        outcome.result = detail::readHistoryDocument(state, body, outcome.records);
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
    outcome.lastError = detail::lastErrorOf(state);
    return outcome;
}

struct FastReading {
    bool answered = false;
    bool bodyKept = false;  // the body came back byte for byte
    Records records;
};

// The fast path's reading of `body` into a vector that still holds records
// from before.
inline FastReading fast(const std::string& body) {
    FastReading reading;
    std::string copy = body;
    reading.records.resize(2);
    reading.answered = detail::parseHistoryFast(copy, reading.records);
    reading.bodyKept = copy == body;
    return reading;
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

// How a call given `body` would differ with the fast path from the JSON
// library alone, or an empty text.
inline std::string firstDifference(const FastReading& fast, const Outcome& library) {
    if (!fast.bodyKept) return "the body, not given back as it came";
    if (!fast.answered) {
        return fast.records.empty() ? std::string() : "the records a refusal left behind";
    }
    Outcome answered;
    answered.result = true;
    answered.records = fast.records;
    return firstDifference(answered, library);
}

}  // namespace differential
}  // namespace vantrel

#endif
