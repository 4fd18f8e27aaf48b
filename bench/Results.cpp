/*
 * Writes measurements as single text lines on standard output and parses such lines back into a
 * Result. Words are separated by whitespace, so a key or value name must contain none to survive
 * the round trip.
 */
#include "Results.h"

#include <cstdio>
#include <sstream>

namespace vantrel {
namespace bench {

void emit(const std::string& kind, const std::string& key,
          const std::vector<std::pair<std::string, double>>& values) {
    std::string line = kind + " " + key;
    for (const auto& [name, value] : values) {
        char text[64];
        // Seventeen significant digits let std::stod recover the same double.
        std::snprintf(text, sizeof text, "%.17g", value);
        line += " " + name + "=" + text;
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void emitPair(const std::string& key, const PairResult& pair) {
    if (!pair.ok) {
        // A failed pair carries no medians, so a reader has to test has("failed"): get("a") would
        // just return 0.0.
        emit("pair", key, {{"failed", 1}});
        return;
    }
    emit("pair", key,
         {{"a", pair.medianA},
          {"b", pair.medianB},
          {"rom", pair.ratioOfMedians},
          {"mor", pair.medianOfRatios},
          {"rounds", static_cast<double>(pair.rounds)}});
}

bool parseResult(const std::string& line, Result& result) {
    std::istringstream words(line);
    if (!(words >> result.kind >> result.key)) {
        return false;
    }
    result.values.clear();
    std::string word;
    while (words >> word) {
        const std::size_t equals = word.find('=');
        if (equals == std::string::npos) {
            return false;
        }
        // std::stod throws on text such as "a=x"; values read before it stay in result.
        try {
            result.values[word.substr(0, equals)] = std::stod(word.substr(equals + 1));
        } catch (const std::exception&) {
            return false;
        }
    }
    return true;
}

}  // namespace bench
}  // namespace vantrel
