// What the benchmarks ask and what the loopback server answers: one canned
// body per path, the same for the library and for the raw exchanges.
#ifndef VANTREL_BENCH_WORKLOAD_H
#define VANTREL_BENCH_WORKLOAD_H

#include <cstddef>
#include <string>

#include "LoopbackServer.h"

namespace vantrel {
namespace bench {

inline constexpr const char* kToken = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJiZW5jaCJ9.c2lnbmF0dXJl";
inline constexpr const char* kRegion = "FRANKFURT";
inline constexpr const char* kLogin = "bench-user@example.com";
inline constexpr const char* kPassword = "correct horse battery staple";
inline constexpr const char* kNewPassword = "a new password, 2024";

// The values that the canned bodies hold, for checking outputs.
inline constexpr int kPort = 8388;
inline constexpr double kBalance = 1234.5;
inline constexpr double kEarningBalance = 67.25;
inline constexpr int kRegionCount = 5;
inline constexpr std::size_t kSmallHistory = 10;  // the history of the seven-operation table

// Answers the seven operations under `prefix` ("" or "/n1000"), with a history
// of `historyElements` records.
void serveOperations(LoopbackServer& server, const std::string& prefix,
                     std::size_t historyElements);

// Answers only "/wallet" and "/transaction" under `prefix`.
void serveHistory(LoopbackServer& server, const std::string& prefix, std::size_t elements);

// The JSON array of `elements` transaction records, as the service sends it.
std::string historyBody(std::size_t elements);
// Its exact size in bytes.
std::size_t historyBodySize(std::size_t elements);

// The amount of record `index`, for checking outputs.
double historyAmount(std::size_t index);

}  // namespace bench
}  // namespace vantrel

#endif
