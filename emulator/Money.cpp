/*
 * Converts between coin numbers and whole units, accepting only values that survive the round
 * trip.
 */
#include "Money.h"

#include <cmath>

namespace vantrel::emulator {

const char* toUnits(double value, Units& out) {
    if (!std::isfinite(value)) {
        return "must be a finite number";
    }
    if (value < 0) {
        return "must not be negative";
    }
    // Checked before llround, so the product fits the integer.
    if (value > static_cast<double>(kMaxUnits) / static_cast<double>(kUnitsPerCoin)) {
        return "must be at most 10000000";
    }
    const auto units = static_cast<Units>(std::llround(value * static_cast<double>(kUnitsPerCoin)));
    // 0.1 becomes 10000000 units and reads back equal; 0.000000001 rounds to 0 and is refused.
    if (toNumber(units) != value) {
        return "must be a whole number of 0.00000001";
    }
    out = units;
    return nullptr;
}

double toNumber(Units units) {
    return static_cast<double>(units) / static_cast<double>(kUnitsPerCoin);
}

}  // namespace vantrel::emulator
