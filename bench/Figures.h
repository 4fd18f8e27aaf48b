// Small helpers for figures: formatting, medians, and what the process uses.
#ifndef VANTREL_BENCH_FIGURES_H
#define VANTREL_BENCH_FIGURES_H

#include <cstddef>
#include <string>
#include <vector>

namespace vantrel {
namespace bench {

std::string withThousands(std::size_t n);
std::string fixed(double value, int decimals);
// Three significant figures at least, in the unit that suits (from ns).
std::string duration(double ns);
double median(std::vector<double> values);

std::size_t countThreads();
long maxResidentKib();              // getrusage's high-water mark
long statusKib(const char* field);  // a line of /proc/self/status, in KiB

}  // namespace bench
}  // namespace vantrel

#endif
