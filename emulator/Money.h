#pragma once

#include <cstdint>

namespace vantrel::emulator {

// Amounts and balances are whole numbers of this unit, so that every transfer moves
// exactly what it takes from the sender to the recipient.
using Units = std::int64_t;
constexpr Units kUnitsPerCoin = 100'000'000;  // one unit is 0.00000001
// The largest balance or amount: 10,000,000 coins. Below 10^15 units every value has at
// most 15 significant digits, so its JSON number (a double) reads back as exactly it.
constexpr Units kMaxUnits = 1'000'000'000'000'000;
// Share of every incoming transfer credited to the recipient's earning balance, in
// percent, rounded down to whole units.
constexpr Units kEarningPercent = 1;

// Converts a JSON or command-line number to units. Returns null on success, or why the
// value is refused: not finite, negative, above kMaxUnits, or not a whole number of
// units (the double nearest to one counts as one, since that is what a client that
// writes "0.1" sends).
const char* toUnits(double value, Units& out);

// The JSON number for `units`.
double toNumber(Units units);

}  // namespace vantrel::emulator
