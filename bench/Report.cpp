// --report=FILE: the one table, from the results that the measuring processes
// printed. Every target and every verdict of the benchmarks is here.
#include <unistd.h>

#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Figures.h"
#include "Modes.h"
#include "Results.h"

namespace vantrel {
namespace bench {

namespace {

// The targets, as medians of per-round ratios (library over raw) in one run.
constexpr double kOperationTarget = 0.80;
constexpr double kHistoryTimeTarget = 0.30;    // at 100,000 elements
constexpr double kHistoryMemoryTarget = 0.50;  // peak RSS growth, 100,000 elements
constexpr double kScalingTarget = 1.2;         // per element, 1,000,000 over 10,000
constexpr double kFastPathShareTarget = 1.0;   // of the library's history calls
constexpr double kServerShareLimit = 0.25;     // the client must be the bottleneck

// One line of the table, already formatted as text. An empty `met` marks a row without a target,
// which the closing count leaves out.
struct Row {
    std::string measurement, a, b, ratioOfMedians, medianOfRatios, target, met;
};

// The closing count in report() compares with exactly "yes", and looks for the bold form in
// verbatim rows, so these texts must change together.
std::string verdict(bool met) { return met ? "yes" : "**no**"; }

// Looks results up by kind and key, and gathers the rows in the order in which the row functions
// add them, which is the order printed.
class Table {
public:
    // Stores pointers into `results`, so that vector must outlive the table and must not grow
    // after this. Results with the same kind and key keep their order in the file.
    explicit Table(const std::vector<Result>& results) {
        for (const Result& result : results) {
            byKey_[result.kind + " " + result.key].push_back(&result);
        }
    }
    // The first result wins when a key is repeated. Null means that it was not measured, and
    // callers then leave the row out.
    const Result* find(const std::string& kind, const std::string& key) const {
        const auto found = byKey_.find(kind + " " + key);
        return found == byKey_.end() ? nullptr : found->second.front();
    }
    // For figures reported once per process, such as peak memory, where each repeat counts.
    std::vector<const Result*> all(const std::string& kind, const std::string& key) const {
        const auto found = byKey_.find(kind + " " + key);
        return found == byKey_.end() ? std::vector<const Result*>{} : found->second;
    }

    // A pair's row: its a and b figures shown by `show`, with a target on
    // the median of ratios when `limit` > 0.
    void pair(const std::string& key, const std::string& label,
              const std::function<std::string(double)>& show, double limit = 0.0,
              const std::string& target = "") {
        // A pair that was not run gives no row, so a partial run is not charged with its target.
        const Result* result = find("pair", key);
        if (result == nullptr) {
            return;
        }
        // A failed pair has no figures to show. If it carries a target it counts as missed;
        // otherwise it stays out of the count.
        if (result->has("failed")) {
            rows.push_back({label, "failed", "failed", "", "", target, limit > 0 ? "**no**" : ""});
            return;
        }
        // The verdict rests on the median of the per-round ratios, not on the ratio of medians
        // shown beside it. It uses the unrounded value, and a ratio equal to the limit passes.
        const double mor = result->get("mor");
        rows.push_back({label, show(result->get("a")), show(result->get("b")),
                        fixed(result->get("rom"), 3), fixed(mor, 3), target,
                        limit > 0 ? verdict(mor <= limit) : ""});
    }

    std::vector<Row> rows;

private:
    std::map<std::string, std::vector<const Result*>> byKey_;
};

// `ns` is the time per call: 250,000 ns gives 4,000 calls/s. The cast drops the fraction.
std::string callsPerSecond(double ns) {
    return withThousands(static_cast<std::size_t>(1e9 / ns)) + " calls/s";
}

// 1,536 KiB shows as 1.5 MiB.
std::string mib(double kib) { return fixed(kib / 1024.0, 1) + " MiB"; }

// The six plain operations share one label rule and one target. The rows after them without a
// limit are there for comparison and get no verdict.
void operationRows(Table& table) {
    const std::string target = "≤ " + fixed(kOperationTarget, 2);
    for (const char* name : {"GetServerParameters", "GetServerRegions", "CreateWallet",
                             "LoginToWallet", "GetWalletStatus", "SetNewPassword"}) {
        table.pair(std::string("op.") + name, name, duration, kOperationTarget, target);
    }
    // Kept out of the loop because its label also names the size of the history.
    table.pair("op.GetTransactionsHistory",
               "GetTransactionsHistory (" + std::to_string(kSmallHistory) + " elements)", duration,
               kOperationTarget, target);
    table.pair("fresh.CreateWallet",
               "CreateWallet's POST on a new client (so a new connection) per call, against a "
               "kept-alive client; both raw cpprestsdk",
               duration);
    table.pair("anchor.GetWalletStatus",
               "Anchor: GetWalletStatus, library against libcurl (keep-alive easy handle, parsed "
               "with cpprestsdk) in the raw column",
               duration);
    table.pair("anchor.raw.GetWalletStatus",
               "Anchor: GetWalletStatus, raw cpprestsdk in the library column against libcurl in "
               "the raw column: the HTTP library's own cost",
               duration);
    // Checks that the loopback server does not dominate the timings: its time alone is divided by
    // the raw client's time for the same request. With 20 µs against 100 µs the share is 0.20,
    // within the limit of 0.25.
    const Result* floor = table.find("floor", "server.floor");
    const Result* status = table.find("pair", "op.GetWalletStatus");
    // Both results must be there and carry their figures; a result can exist without them, as a
    // failed pair does.
    if (floor != nullptr && floor->has("ns") && status != nullptr && status->has("b")) {
        const double share = floor->get("ns") / status->get("b");
        table.rows.push_back(
            {"Loopback server alone: GET /wallet from a plain socket client, "
             "against the raw GetWalletStatus",
             "", duration(floor->get("ns")), fixed(share, 3), "",
             "≤ " + fixed(kServerShareLimit, 2) + ": the client is the bottleneck",
             verdict(share <= kServerShareLimit)});
    }
}

void historyRows(Table& table) {
    for (const std::size_t n : {1000, 10000, 100000, 1000000}) {
        // Shows the whole call and its cost per element: 50 ms for 100,000 elements is 500 ns
        // each. `n` is captured by value, so each size divides by its own count.
        auto perElement = [n](double ns) {
            return duration(ns) + " (" + duration(ns / static_cast<double>(n)) + "/element)";
        };
        // Only this size carries a target; the limit of 0.0 passed for the others makes pair()
        // leave the verdict empty.
        const bool targeted = n == 100000;
        table.pair("history." + std::to_string(n),
                   "GetTransactionsHistory, " + withThousands(n) + " elements, fetch and parse",
                   perElement, targeted ? kHistoryTimeTarget : 0.0,
                   targeted ? "≤ " + fixed(kHistoryTimeTarget, 2) : "");
    }
    // A ratio of 1.0 means that time grows in step with the number of elements, and 1.2 that each
    // element costs 20 % more in the larger history. Only the library's figure `a` is judged; `b`
    // is shown beside it.
    if (const Result* scaling = table.find("scaling", "history.1000000/10000")) {
        const double a = scaling->get("a");
        table.rows.push_back(
            {"History time per element, 1,000,000 against 10,000 elements "
             "(median of per-round ratios)",
             fixed(a, 3), fixed(scaling->get("b"), 3), "", "",
             "library ≤ " + fixed(kScalingTarget, 1), verdict(a <= kScalingTarget)});
    }
    // With no calls counted the share is 0, so the row fails instead of dividing by zero. The
    // target is a share of 1.0, so a single call answered another way misses it: 99 of 100 is a
    // "no".
    if (const Result* share = table.find("fastpath", "history")) {
        const double calls = share->get("calls");
        const double fraction = calls > 0 ? share->get("answered") / calls : 0.0;
        table.rows.push_back(
            {"Fast path's share of the library's history calls above (well-formed histories)",
             fixed(100.0 * fraction, 1) + " % (" +
                 withThousands(static_cast<std::size_t>(share->get("answered"))) + " of " +
                 withThousands(static_cast<std::size_t>(calls)) + ")",
             "", "", "", "100 %", verdict(fraction >= kFastPathShareTarget)});
    }
    table.pair("anchor.history.100000",
               "Anchor: GetTransactionsHistory, 100,000 elements, library against libcurl "
               "(keep-alive easy handle, parsed with cpprestsdk) in the raw column",
               duration);
    table.pair("read.history.100000",
               "GetTransactionsHistory, 100,000 elements, the library's whole call against the raw "
               "body read alone (read_to_end, nothing parsed): the read's share",
               duration);
}

void memoryRows(Table& table) {
    // One figure for each process that ran this mode; an empty list means that none reported.
    auto growth = [&](const char* mode) {
        std::vector<double> kib;
        for (const Result* result : table.all("peak-memory", mode)) {
            kib.push_back(result->get("growth_kib"));
        }
        return kib;
    };
    const std::vector<double> library = growth("library");
    const std::vector<double> raw = growth("raw");
    const std::vector<double> keep = growth("raw-keep-body");
    // With neither side measured there is no row at all. With one side missing, or a raw growth
    // that cannot serve as divisor, the row is marked failed and counts as a missed target. The
    // emptiness tests come first, so median() is not called on an empty list here.
    if (library.empty() || raw.empty() || median(raw) <= 0) {
        if (!library.empty() || !raw.empty()) {
            table.rows.push_back({"Peak RSS growth of one GetTransactionsHistory call", "failed",
                                  "failed", "", "", "≤ 0.50", "**no**"});
        }
        return;
    }
    // A ratio of medians, unlike the pair rows: each process measures one client, so there are no
    // rounds to match up. 60 MiB against 150 MiB gives 0.400, which meets the target.
    const double ratio = median(library) / median(raw);
    table.rows.push_back(
        {"Peak RSS growth of one GetTransactionsHistory call, 100,000 elements "
         "(median of " +
             std::to_string(library.size()) + " processes)",
         mib(median(library)), mib(median(raw)), fixed(ratio, 3), "",
         "≤ " + fixed(kHistoryMemoryTarget, 2), verdict(ratio <= kHistoryMemoryTarget)});
    // A reference row without target or verdict: it sets the library against a raw client that
    // holds on to the body text.
    if (!keep.empty() && median(keep) > 0) {
        table.rows.push_back({"Same, raw keeping the body string until its records are made",
                              mib(median(library)), mib(median(keep)),
                              fixed(median(library) / median(keep), 3), "", "", ""});
    }
}

void threadRows(Table& table) {
    // These rows carry no limit. The figures are times per call shown as rates, so the ratio
    // columns still mean faster library when below 1.
    for (const int n : {1, 2, 4, 8}) {
        const std::string handles =
            n == 1 ? " handle on 1 thread" : " handles on " + std::to_string(n) + " threads";
        table.pair("threads." + std::to_string(n),
                   "Throughput (GetWalletStatus), " + std::to_string(n) + handles, callsPerSecond);
    }
    // Both censuses are needed, since the check is that the two thread counts are exactly equal:
    // one thread more or fewer on either side is a "no".
    const Result* library = table.find("census", "library");
    const Result* raw = table.find("census", "raw");
    if (library != nullptr && raw != nullptr) {
        const double a = library->get("cpprest_threads");
        const double b = raw->get("cpprest_threads");
        table.rows.push_back(
            {"Threads that cpprestsdk starts at the first call (default pool and "
             "Asio's resolver), library alone against raw alone",
             fixed(a, 0), fixed(b, 0), "", "", "the library leaves the pool alone",
             verdict(a == b)});
    }
    // 0 stands for the default pool size. Sizes without a result of their own are skipped together
    // with their two pair rows.
    for (const int k : {0, 1, 2, 4}) {
        const Result* pool = table.find("pool", std::to_string(k));
        if (pool == nullptr) {
            continue;
        }
        const std::string size = k > 0 ? std::to_string(k) : "default size";
        // The label gives the number of threads reported as started next to the size asked for, so
        // that a difference between them is visible.
        const std::string label = "Pool " + size + " (cpprestsdk started " +
                                  fixed(pool->get("started"), 0) + " threads), GetWalletStatus, ";
        table.pair("pool." + std::to_string(k) + ".1", label + "1 handle on 1 thread",
                   callsPerSecond);
        table.pair("pool." + std::to_string(k) + ".4", label + "4 handles on 4 threads",
                   callsPerSecond);
    }
}

void healthRows(Table& table) {
    // The idle figures are the base of every row here, so without them there is nothing to
    // compare.
    const Result* idle = table.find("health", "idle");
    if (idle == nullptr) {
        return;
    }
    const double base = idle->get("median_ns");
    for (const auto& [key, label] : std::vector<std::pair<std::string, std::string>>{
             {"login-flood", "during a flood of bogus /login requests"},
             {"history-fetch", "during fetches of a 100,000-transaction history"}}) {
        const Result* busy = table.find("health", key);
        // A load that was not measured is skipped, and a base of zero cannot be a divisor.
        if (busy == nullptr || base <= 0) {
            continue;
        }
        // Within this loop the name hides the median() function. 500 µs under load against 200 µs
        // idle gives 2.50; the row has no target.
        const double median = busy->get("median_ns");
        table.rows.push_back({"Emulator: GET /_emulator/health " + label + " (median, p90 " +
                                  duration(busy->get("p90_ns")) + "), against idle (p90 " +
                                  duration(idle->get("p90_ns")) + ")",
                              duration(median), "idle " + duration(base), fixed(median / base, 2),
                              "", "", ""});
    }
}

// Describes the machine that writes the report, which is the measuring one only if both steps run
// on the same host.
std::string machine() {
    std::ifstream info("/proc/cpuinfo");
    std::string line;
    std::string cpu = "unknown CPU";
    while (std::getline(info, line)) {
        // /proc/cpuinfo repeats this line for each logical CPU, so the first is enough. If there
        // is none, "unknown CPU" stays.
        if (line.compare(0, 10, "model name") == 0) {
            // Skips the colon and the space after it.
            cpu = line.substr(line.find(':') + 2);
            break;
        }
    }
    char day[32];
    const std::time_t now = std::time(nullptr);
    // The day is in UTC. Its ten characters and the terminator fit well within the buffer.
    std::strftime(day, sizeof day, "%Y-%m-%d", std::gmtime(&now));
    return std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " cores, " + cpu + "; " + day;
}

}  // namespace

// Reads the results file, builds the rows and prints them as a Markdown table with a closing
// count. Returns 1 only when the file cannot be opened; missed targets are shown in the text and
// do not change the return value.
int report(const Options& options) {
    std::ifstream file(options.report);
    if (!file) {
        std::fprintf(stderr, "cannot read %s\n", options.report.c_str());
        return 1;
    }
    std::vector<Result> results;
    std::vector<std::string> verbatim;  // rows that a process wrote as table rows
    std::string line;
    Result result;
    while (std::getline(file, line)) {
        // Ready-made rows are told apart by their leading bar and bypass the Table. Other lines
        // that do not parse as a result are ignored, so the file may hold further output.
        if (line.compare(0, 1, "|") == 0) {
            verbatim.push_back(line);
        } else if (parseResult(line, result)) {
            results.push_back(result);
        }
    }
    // Built only once `results` is complete, because the table points into it. The order of the
    // calls below is the order of the sections.
    Table table(results);
    operationRows(table);
    historyRows(table);
    memoryRows(table);
    threadRows(table);
    healthRows(table);

    std::string elapsed;
    // The time runs from the recorded start to now, so it is meaningful when the report follows
    // the run directly: a start at 1,000 and a report at 1,090 give 90 s.
    if (const Result* started = table.find("started", "run")) {
        elapsed = "; " + fixed(static_cast<double>(std::time(nullptr)) - started->get("epoch"), 0) +
                  " s of benchmarks";
    }
    std::printf("\nMachine: %s%s.\n", machine().c_str(), elapsed.c_str());
    std::printf(
        "Library/raw: time ratio (below 1: the library is faster); for calls/s rows, raw calls/s "
        "over library calls/s.\n\n");
    // The seven headings follow the order of the fields of Row, which is also the order in which
    // they are printed below.
    std::printf(
        "| Measurement | Library | Raw cpprestsdk | Library/raw, ratio of medians | Library/raw, "
        "median of round ratios | Target | Met |\n| --- | --- | --- | --- | --- | --- | --- |\n");
    int targets = 0;
    int met = 0;
    for (const Row& row : table.rows) {
        std::printf("| %s | %s | %s | %s | %s | %s | %s |\n", row.measurement.c_str(),
                    row.a.c_str(), row.b.c_str(), row.ratioOfMedians.c_str(),
                    row.medianOfRatios.c_str(), row.target.c_str(), row.met.c_str());
        // The comparisons add 0 or 1: "yes" raises both counts, "**no**" only the targets, and an
        // empty cell neither.
        targets += !row.met.empty();
        met += row.met == "yes";
    }
    for (const std::string& row : verbatim) {
        std::printf("%s\n", row.c_str());
        // The verdict must be the last cell, and " yes |" is six characters long. The size test
        // comes first because size() - 6 would wrap around on a shorter row.
        const bool yes = row.size() >= 6 && row.compare(row.size() - 6, 6, " yes |") == 0;
        const bool no = row.find("| **no** |") != std::string::npos;
        // A verbatim row counts at most once, and one without either verdict is printed but not
        // counted.
        targets += yes || no;
        met += yes;
    }
    std::printf("\nTargets and checks met: %d of %d.\n", met, targets);
    return 0;
}

}  // namespace bench
}  // namespace vantrel
