/*
 * Turns the command line into an Options and takes out of argv what it consumed, so that the rest
 * can go on to Google Benchmark. parseOptions offers each argument to takeOption, name by name,
 * and cuts comma-separated values with split; selected later answers from the list made that way.
 * A number that does not convert throws out of the loop, before argc is updated.
 */
#include "Options.h"

#include <algorithm>
#include <sstream>

namespace vantrel {
namespace bench {

namespace {

// The "=" belongs to the prefix, so "--rounds" without a value does not match and stays in argv,
// while "--groups=" matches with an empty value. On no match `value` is left as it was.
bool takeOption(const std::string& argument, const char* name, std::string& value) {
    const std::string prefix = std::string(name) + "=";
    if (argument.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    value = argument.substr(prefix.size());
    return true;
}

}  // namespace

bool Options::selected(const std::string& key) const {
    return only.empty() || std::find(only.begin(), only.end(), key) != only.end();
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    std::string part;
    // Empty parts are dropped: "10,,20," gives 10 and 20, and an empty text gives an empty list.
    while (std::getline(stream, part, separator)) {
        if (!part.empty()) {
            parts.push_back(part);
        }
    }
    return parts;
}

Options parseOptions(int& argc, char** argv) {
    Options options;
    // argv[0] stays in place. `kept` never passes `i`, so compacting in place overwrites no
    // argument still to be read.
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        std::string value;
        if (takeOption(argument, "--groups", value)) {
            options.groups = value;
        } else if (takeOption(argument, "--rounds", value)) {
            options.rounds = std::stoi(value);
        } else if (takeOption(argument, "--scale", value)) {
            options.scale = std::stod(value);
        } else if (takeOption(argument, "--history-sizes", value)) {
            // The given sizes replace the defaults instead of adding to them.
            options.historySizes.clear();
            for (const std::string& size : split(value, ',')) {
                options.historySizes.push_back(std::stoul(size));
            }
        } else if (takeOption(argument, "--peak-memory", value)) {
            options.peakMemory = value;
        } else if (takeOption(argument, "--elements", value)) {
            options.elements = std::stoul(value);
        } else if (takeOption(argument, "--pool-threads", value)) {
            options.poolThreads = std::stoi(value);
        } else if (takeOption(argument, "--pool-census", value)) {
            options.poolCensus = value;
        } else if (takeOption(argument, "--health-latency", value)) {
            options.emulator = value;
        } else if (takeOption(argument, "--report", value)) {
            options.report = value;
        } else if (takeOption(argument, "--only", value)) {
            options.only = split(value, ',');
        } else if (argument == "--samples") {
            options.samples = true;
        } else {
            // 21 is the length of the prefix. The flag is only noted here; it still stays in argv
            // for Google Benchmark.
            if (argument.compare(0, 21, "--benchmark_min_time=") == 0) {
                options.minTimeFromFlag = true;
            }
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    // Decided after the loop because it depends on --pool-threads, which may come anywhere on the
    // line. 0 counts as a pool run too; only a negative value means none.
    if (options.groups.empty()) {
        options.groups = options.poolThreads >= 0 ? "pool" : "ops,history,threads";
    }
    return options;
}

}  // namespace bench
}  // namespace vantrel
