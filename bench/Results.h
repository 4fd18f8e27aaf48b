// What a measuring process prints: one result per line on standard output,
// "KIND KEY name=value ...", for the report process to turn into the table.
#ifndef VANTREL_BENCH_RESULTS_H
#define VANTREL_BENCH_RESULTS_H

#include <map>
#include <string>
#include <vector>

#include "Rounds.h"

namespace vantrel {
namespace bench {

struct Result {
    std::string kind;  // pair, scaling, floor, fastpath, peak-memory, census, pool, health
    std::string key;
    std::map<std::string, double> values;
    bool has(const std::string& name) const { return values.count(name) != 0; }
    double get(const std::string& name) const {
        const auto found = values.find(name);
        return found == values.end() ? 0.0 : found->second;
    }
};

// Prints one result line; values in the order given.
void emit(const std::string& kind, const std::string& key,
          const std::vector<std::pair<std::string, double>>& values);
void emitPair(const std::string& key, const PairResult& pair);

// Reads a result line; false for a line of another form.
bool parseResult(const std::string& line, Result& result);

}  // namespace bench
}  // namespace vantrel

#endif
