// The history's two readers side by side: the shipped answer (fast path
// first, the JSON library when it declines) and the JSON library alone. What
// a caller can observe of a call is captured as an Outcome, and two Outcomes
// are compared field by field: doubles bit for bit, strings byte for byte.
//
// Both run the shipped operation over a canned exchange, once with the fast
// path allowed and once without it.
#ifndef VANTREL_TESTS_HISTORY_DIFFERENTIAL_H
#define VANTREL_TESTS_HISTORY_DIFFERENTIAL_H

#include <VantrelRestApiClient/WalletRestApiClient.h>
#include <cpprest/json.h>

#include <cstdint>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "CannedExchange.h"
#include "core/ClientState.h"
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

// Runs the shipped GetTransactionsHistory on a canned 200 answer with `body`,
// with the fast path allowed or not. Exceptions are caught to be compared.
inline Outcome run(bool fastPath, const std::string& body) {
    Outcome outcome;
    testing::CannedClient canned(body);
    canned.state.fastPaths = fastPath;
    canned.state.lastError = "left over from an earlier call";
    outcome.records.resize(2);  // the operation must empty them first
    try {
        outcome.result = detail::getTransactionsHistory(canned.state, "token", outcome.records);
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
    outcome.lastError = canned.state.lastError;
    return outcome;
}

// The shipped reading: the fast path first, the JSON library when it declines.
inline Outcome shipped(const std::string& body) { return run(true, body); }

// The JSON library alone.
inline Outcome reference(const std::string& body) { return run(false, body); }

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
