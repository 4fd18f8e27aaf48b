// A second reader of the history body, much faster than the JSON library's
// document, that answers only where it reads exactly what the JSON library
// would: same records, same bytes, same doubles to the bit.
#ifndef VANTREL_WALLET_HISTORY_FAST_PATH_H
#define VANTREL_WALLET_HISTORY_FAST_PATH_H

#include <VantrelRestApiClient/WalletRestApiClient.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vantrel {
namespace detail {

// Fills `out` with one record per element and returns true when the body is
// a plain array of objects, each holding the eight members exactly once with
// the right types and nothing else but scalar members, written in a form
// whose value is certain. On anything else it returns false with `out` empty
// and throws nothing: the caller then hands the body to the JSON library,
// whose answer (records, exception, partial result) stays the reference.
// Reads the body in one pass and holds nothing but the records.
bool parseHistoryFast(const std::string& body,
                      std::vector<WalletRestApiClient::TransactionsHistory>& out);

}  // namespace detail
}  // namespace vantrel

#endif
