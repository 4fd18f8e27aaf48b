// libFuzzer target: the history's simdjson fast path against the JSON
// library's reading that the operation falls back on, over the same body.
// Where the fast path answers, any difference from the library in the
// result, LastError, the records (doubles bit for bit, strings byte for
// byte), the exception's type and text or the number of records kept ends
// the run; where it declines, records left behind or a body not given back
// as it came do.
//
// Each input is tried twice: as the whole body, and as one member's raw value
// inside an otherwise plain record (the first byte picks the member), so that
// the value readers are reached by almost every input instead of by the rare
// one that happens to be a well-formed history.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "HistoryDifferential.h"

namespace {

using namespace vantrel::differential;

void compare(const std::string& body, const Outcome& plain) {
    const FastReading reading = fast(body);
    const std::string difference = firstDifference(reading, plain);
    if (difference.empty()) return;
    std::fprintf(stderr,
                 "HistoryDifferentialFuzzer: the fast path changes %s\n"
                 "  fast path: %s, %zu records\n"
                 "  library:   result %d, %zu records, LastError \"%s\", exception %s \"%s\"\n",
                 difference.c_str(), reading.answered ? "answered" : "declined",
                 reading.records.size(), plain.result, plain.records.size(),
                 plain.lastError.c_str(), plain.exceptionType.c_str(), plain.exceptionText.c_str());
    std::fflush(stderr);
    std::abort();
}

// A plain history of two records whose first record takes `value` as the raw
// JSON text of one member.
std::string spliced(unsigned char selector, const std::string& value) {
    static const char* const kMembers[] = {"_id",        "walletFrom", "walletTo",  "amount",
                                           "isExternal", "time",       "createdAt", "updatedAt"};
    static const char* const kPlain[] = {"\"i\"", "\"f\"", "\"w\"", "1.5",
                                         "false", "\"t\"", "\"c\"", "\"u\""};
    const unsigned chosen = selector % 8;
    std::string first = "{";
    std::string second = "{";
    for (unsigned i = 0; i < 8; ++i) {
        const std::string key = std::string(i ? "," : "") + '"' + kMembers[i] + "\":";
        first += key + (i == chosen ? value : std::string(kPlain[i]));
        second += key + kPlain[i];
    }
    return "[" + first + "}," + second + "}]";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const Outcome plain = reference(input);
    compare(input, plain);
    if (size > 0) {
        const std::string body = spliced(data[0], input.substr(1));
        compare(body, reference(body));
    }
    return 0;
}
