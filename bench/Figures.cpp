/*
 * Formats measured figures as text, takes medians, and reads this process's own thread count and
 * memory from the system. The functions share no state, and duration prints through fixed.
 */
#include "Figures.h"

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace vantrel {
namespace bench {

std::string withThousands(std::size_t n) {
    std::string digits = std::to_string(n);
    // Working from the right keeps the remaining positions valid: 1234567 gets a comma at 4, then
    // at 1, giving 1,234,567.
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) {
        digits.insert(static_cast<std::size_t>(i), ",");
    }
    return digits;
}

std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string duration(double ns) {
    const char* units[] = {"ns", "µs", "ms", "s"};
    int unit = 0;
    // 1234567 ns is divided twice and prints as 1.23 ms; seconds are the last unit, however large
    // the value.
    while (ns >= 1000.0 && unit < 3) {
        ns /= 1000.0;
        ++unit;
    }
    return fixed(ns, ns >= 100.0 ? 0 : ns >= 10.0 ? 1 : 2) + " " + units[unit];
}

double median(std::vector<double> values) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

std::size_t countThreads() {
    std::size_t count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(tasks)) {
            // Skips the . and .. entries; the calling thread is counted too.
            count += entry->d_name[0] != '.';
        }
        closedir(tasks);
    }
    return count;
}

long maxResidentKib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in KiB.
    return usage.ru_maxrss;
}

long statusKib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t length = std::strlen(field);
    while (std::getline(status, line)) {
        // The colon keeps a field from matching a longer name that starts with it.
        if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':') {
            return std::atol(line.c_str() + length + 1);
        }
    }
    return -1;
}

}  // namespace bench
}  // namespace vantrel
