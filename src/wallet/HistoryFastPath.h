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
// the right types and nothing else, written in a form whose value is certain.
// On anything else it returns false with `out` empty and throws nothing: the
// caller then hands the body to the JSON library, whose answer (records,
// exception, partial result) stays the reference. Never throws. The body is
// padded for the parse and given back exactly as it came.
//
// The elements are read in windows of at least `windowBytes` (and whole
// elements), one simdjson parse each: simdjson's index covers a window
// instead of the whole body (about half its size again), and stays in the
// cache while the records are read. The answer does not depend on the
// window's size; small ones are for trying the windows' edges.
inline constexpr std::size_t kHistoryWindowBytes = std::size_t{64} << 10;
bool parseHistoryFast(std::string& body, std::vector<WalletRestApiClient::TransactionsHistory>& out,
                      std::size_t windowBytes = kHistoryWindowBytes);

}  // namespace detail
}  // namespace vantrel

#endif
