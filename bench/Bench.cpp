// The library against raw cpprestsdk exchanges of the same requests, on one
// loopback server in the same process. The library run and the raw run of a
// pair alternate, the first of the two swapping from one round to the next,
// so that drift of the machine hits both alike; each pair reports the ratio
// of its medians and the median of its per-round ratios. Every run is one
// Google Benchmark run of a fixed number of calls.
//
// Modes (one per process):
//   (default)             the groups in --groups=ops,history,threads
//   --pool-threads=K      crossplat::threadpool::initialize_with_threads(K)
//                         before any other use of cpprestsdk (K=0: leave the
//                         default size), then the groups in --groups=pool
//   --pool-census=library|raw   one call, then the count of threads that
//                         cpprestsdk started
//   --peak-memory=library|raw|raw-keep-body [--elements=N]   one history
//                         call after a warm-up; prints the growth of
//                         getrusage(RUSAGE_SELF).ru_maxrss over the baseline
// Other options: --rounds=N (every group), --scale=F (multiplies the length
// of calibrated runs), --history-sizes=1000,10000, --samples (every round to
// standard error). Google Benchmark's own flags pass through:
// --benchmark_filter selects pairs by key (op.GetWalletStatus,
// history.100000, threads.4, pool.1, server.floor) and --benchmark_min_time
// replaces the run lengths chosen here.
#include <VantrelRestApiClient/VpnRestApiClient.h>
#include <VantrelRestApiClient/WalletRestApiClient.h>
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <pplx/threadpool.h>
#include <regex.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "LoopbackServer.h"
#include "RawClient.h"
#include "Workload.h"

namespace {

using namespace vantrel::bench;
using Record = WalletRestApiClient::TransactionsHistory;

// ---------------------------------------------------------------- options

struct Options {
    std::string groups;  // empty: ops,history,threads, or pool with --pool-threads
    int rounds = 0;      // 0: each group's own count
    double scale = 1.0;
    std::vector<std::size_t> historySizes{1000, 10000, 100000, 1000000};
    std::string peakMemory;
    std::size_t elements = 100000;
    int poolThreads = -1;  // -1: not a pool run
    std::string poolCensus;
    bool minTimeFromFlag = false;
    bool samples = false;  // print every round's figures to stderr
    std::string filter;    // Google Benchmark's --benchmark_filter; empty: every pair
};

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::stringstream stream(text);
    std::string part;
    while (std::getline(stream, part, separator)) {
        if (!part.empty()) {
            parts.push_back(part);
        }
    }
    return parts;
}

// An extended POSIX regular expression searched in `text`, as Google
// Benchmark reads its filter. (std::regex trips GCC 12's uninitialised-use
// warning under the sanitizers.)
bool matches(const std::string& pattern, const std::string& text) {
    if (pattern.empty()) {
        return true;
    }
    regex_t compiled;
    if (regcomp(&compiled, pattern.c_str(), REG_EXTENDED | REG_NOSUB) != 0) {
        throw std::invalid_argument("bad --benchmark_filter: " + pattern);
    }
    const bool found = regexec(&compiled, text.c_str(), 0, nullptr, 0) == 0;
    regfree(&compiled);
    return found;
}

bool takeOption(const std::string& argument, const char* name, std::string& value) {
    const std::string prefix = std::string(name) + "=";
    if (argument.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    value = argument.substr(prefix.size());
    return true;
}

// Removes this program's options from argv, leaving Google Benchmark's.
Options parseOptions(int& argc, char** argv) {
    Options options;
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
        } else if (argument == "--samples") {
            options.samples = true;
        } else if (takeOption(argument, "--pool-census", value)) {
            options.poolCensus = value;
        } else {
            if (argument.compare(0, 21, "--benchmark_min_time=") == 0) {
                options.minTimeFromFlag = true;
            }
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    if (options.groups.empty()) {
        options.groups = options.poolThreads >= 0 ? "pool" : "ops,history,threads";
    }
    return options;
}

// ---------------------------------------------------------------- figures

std::string withThousands(std::size_t n) {
    std::string digits = std::to_string(n);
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

// Three significant figures at least, in the unit that suits.
std::string duration(double ns) {
    const char* units[] = {"ns", "µs", "ms", "s"};
    int unit = 0;
    while (ns >= 1000.0 && unit < 3) {
        ns /= 1000.0;
        ++unit;
    }
    return fixed(ns, ns >= 100.0 ? 0 : ns >= 10.0 ? 1 : 2) + " " + units[unit];
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

std::size_t countThreads() {
    std::size_t count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(tasks)) {
            count += entry->d_name[0] != '.';
        }
        closedir(tasks);
    }
    return count;
}

long maxResidentKib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

long statusKib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::size_t length = std::strlen(field);
    while (std::getline(status, line)) {
        if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':') {
            return std::atol(line.c_str() + length + 1);
        }
    }
    return -1;
}

// ---------------------------------------------------------------- operations

// One thread's outputs, reused across iterations by both variants alike.
struct Scratch {
    static constexpr int kCapacity = 255;
    char server[kCapacity + 1];
    char password[kCapacity + 1];
    char walletId[kCapacity + 1];
    char token[kCapacity + 1];
    char id[kCapacity + 1];
    int port = 0;
    double balance = 0.0;
    double earningBalance = 0.0;
    std::vector<std::pair<std::string, int>> regions;
    std::vector<Record> history;
};

std::string expect(bool holds, const char* what) {
    return holds ? std::string() : std::string("unexpected output: ") + what;
}

// Each operation: the library's handle type, the call (the same source for
// the library and the raw client), the check of its outputs, and the call
// that opens a new client's connection without timing it.
struct ServerParameters {
    using Library = VpnRestApiClient;
    static constexpr const char* name = "GetServerParameters";
    template <typename Client>
    static bool call(Client& client, Scratch& s) {
        return client.GetServerParameters(kToken, kRegion, s.server, Scratch::kCapacity, s.port,
                                          s.password, Scratch::kCapacity);
    }
    static std::string check(const Scratch& s, std::size_t) {
        return expect(s.port == kPort && std::strcmp(s.server, "vpn-fra-3.example.net") == 0 &&
                          std::strcmp(s.password, "Zm9vYmFyLXNoYWRvd3NvY2tz") == 0,
                      "server parameters");
    }
};

struct ServerRegions {
    using Library = VpnRestApiClient;
    static constexpr const char* name = "GetServerRegions";
    template <typename Client>
    static bool call(Client& client, Scratch& s) {
        return client.GetServerRegions(kToken, s.regions);
    }
    static std::string check(const Scratch& s, std::size_t) {
        return expect(s.regions.size() == kRegionCount && s.regions[2].second == 1190, "regions");
    }
};

struct CreateWallet {
    using Library = WalletRestApiClient;
    static constexpr const char* name = "CreateWallet";
    template <typename Client>
    static bool call(Client& client, Scratch& s) {
        return client.CreateWallet(s.walletId, Scratch::kCapacity, s.password, Scratch::kCapacity);
    }
    static std::string check(const Scratch& s, std::size_t) {
        return expect(std::strcmp(s.walletId, "65a1f0c2e4b0a1b2c3d4e5f6") == 0 &&
                          std::strcmp(s.password, "q7Z!x2\\\\Lm9#pR4vT") == 0,
                      "created wallet");
    }
};

struct Login {
    using Library = WalletRestApiClient;
    static constexpr const char* name = "LoginToWallet";
    template <typename Client>
    static bool call(Client& client, Scratch& s) {
        return client.LoginToWallet(kLogin, kPassword, s.token, Scratch::kCapacity, s.id,
                                    Scratch::kCapacity);
    }
    static std::string check(const Scratch& s, std::size_t) {
        return expect(std::strcmp(s.id, "65a1f0c2e4b0a1b2c3d4e5f6") == 0, "login");
    }
};

struct WalletStatus {
    using Library = WalletRestApiClient;
    static constexpr const char* name = "GetWalletStatus";
    template <typename Client>
    static bool call(Client& client, Scratch& s) {
        static const std::string token = kToken;
        return client.GetWalletStatus(token, s.balance, s.earningBalance);
    }
    static std::string check(const Scratch& s, std::size_t) {
        return expect(s.balance == kBalance && s.earningBalance == kEarningBalance,
                      "wallet status");
    }
};

struct SetPassword {
    using Library = WalletRestApiClient;
    static constexpr const char* name = "SetNewPassword";
    template <typename Client>
    static bool call(Client& client, Scratch&) {
        return client.SetNewPassword(kToken, kNewPassword);
    }
    static std::string check(const Scratch&, std::size_t) { return {}; }
};

struct History {
    using Library = WalletRestApiClient;
    static constexpr const char* name = "GetTransactionsHistory";
    template <typename Client>
    static bool call(Client& client, Scratch& s) {
        return client.GetTransactionsHistory(kToken, s.history);
    }
    static std::string check(const Scratch& s, std::size_t elements) {
        return expect(s.history.size() == elements &&
                          (elements == 0 || s.history.back().amount == historyAmount(elements - 1)),
                      "history");
    }
};

// A history client's first call is a small one, so that opening its
// connection is not one more large call.
template <typename Op, typename Client>
bool openingCall(Client& client, Scratch& s) {
    if constexpr (std::is_same_v<Op, History>) {
        return WalletStatus::call(client, s);
    } else {
        return Op::call(client, s);
    }
}

// The clients of one benchmark, one per benchmark thread, kept across runs
// so that every run but the first finds its connection open.
template <typename Client>
class ClientSet {
public:
    explicit ClientSet(std::string url) : url_(std::move(url)) {}
    Client& get(int threadIndex, bool& fresh) {
        std::lock_guard<std::mutex> lock(mutex_);
        std::unique_ptr<Client>& slot = clients_[threadIndex];
        fresh = slot == nullptr;
        if (fresh) {
            slot = std::make_unique<Client>(url_.c_str());
        }
        return *slot;
    }

private:
    std::string url_;
    std::mutex mutex_;
    std::map<int, std::unique_ptr<Client>> clients_;
};

template <typename Client, typename Call>
bool guarded(Client& client, Call&& call, std::string& error) {
    try {
        if (call()) {
            return true;
        }
        error = std::string("the call returned false: ") + client.LastError();
    } catch (const std::exception& exception) {
        error = std::string("exception: ") + exception.what();
    }
    return false;
}

struct Timing {
    double minTime = 0.1;  // seconds
    int iterations = 0;    // fixed count instead, when > 0
    int threads = 1;
};

template <typename Op, typename Client>
void registerCalls(const std::string& name, const std::string& url, std::size_t elements,
                   const Timing& timing, bool minTimeFromFlag) {
    auto clients = std::make_shared<ClientSet<Client>>(url);
    benchmark::internal::Benchmark* benchmark =
        benchmark::RegisterBenchmark(name.c_str(), [clients, elements](benchmark::State& state) {
            Scratch scratch;
            std::string error;
            bool fresh = false;
            Client& client = clients->get(state.thread_index(), fresh);
            if (fresh && !guarded(
                             client, [&] { return openingCall<Op>(client, scratch); }, error)) {
                state.SkipWithError(error.c_str());
            }
            for (auto _ : state) {
                if (!guarded(
                        client, [&] { return Op::call(client, scratch); }, error)) {
                    state.SkipWithError(error.c_str());
                    break;
                }
            }
            if (!state.error_occurred()) {
                const std::string problem = Op::check(scratch, elements);
                if (!problem.empty()) {
                    state.SkipWithError(problem.c_str());
                }
            }
            state.SetItemsProcessed(state.iterations());
        });
    benchmark->UseRealTime()->Unit(benchmark::kMicrosecond);
    if (timing.threads > 1) {
        benchmark->Threads(timing.threads);
    }
    if (timing.iterations > 0) {
        benchmark->Iterations(timing.iterations);
    } else if (!minTimeFromFlag) {
        benchmark->MinTime(timing.minTime);
    }
}

// ---------------------------------------------------------------- rounds

class Collector : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration) {
                continue;
            }
            if (run.error_occurred) {
                errors.push_back(run.benchmark_name() + ": " + run.error_message);
                continue;
            }
            static const double kNsPerUnit[] = {1.0, 1e3, 1e6, 1e9};
            last = run.GetAdjustedRealTime() * kNsPerUnit[run.time_unit];
            seen = true;
        }
    }
    double last = 0.0;
    bool seen = false;
    std::vector<std::string> errors;
};

Collector& collector() {
    static Collector instance;
    return instance;
}

std::string escapeForRegex(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        if (std::strchr(".^$|()[]{}*+?\\", c) != nullptr) {
            escaped += '\\';
        }
        escaped += c;
    }
    return escaped;
}

// Runs one registered benchmark once; its real time per call in ns, or a
// negative value on failure.
double runOnce(const std::string& name) {
    Collector& sink = collector();
    sink.seen = false;
    const std::size_t matched =
        benchmark::RunSpecifiedBenchmarks(&sink, "^" + escapeForRegex(name) + "(/|$)");
    if (matched != 1 || !sink.seen) {
        if (matched != 1) {
            sink.errors.push_back(name + ": matched " + std::to_string(matched) + " benchmarks");
        }
        return -1.0;
    }
    return sink.last;
}

struct PairResult {
    std::vector<double> library;
    std::vector<double> raw;
    double medianLibrary = 0.0;
    double medianRaw = 0.0;
    double ratioOfMedians = 0.0;
    double medianOfRatios = 0.0;
    bool ok = false;
};

bool& printSamples() {
    static bool enabled = false;
    return enabled;
}

int& pairsRun() {
    static int count = 0;
    return count;
}

// The runs of one pair so far. Its library and raw runs alternate, and the
// one that goes first swaps from one round to the next.
struct PairSamples {
    std::vector<double> library;
    std::vector<double> raw;
    std::vector<double> ratios;
};

bool runPairRound(const std::string& key, PairSamples& samples) {
    const bool libraryFirst = samples.library.size() % 2 == 0;
    double library = 0.0;
    double raw = 0.0;
    for (int turn = 0; turn < 2; ++turn) {
        const bool isLibrary = (turn == 0) == libraryFirst;
        const double ns = runOnce((isLibrary ? "library/" : "raw/") + key);
        if (ns < 0) {
            return false;
        }
        (isLibrary ? library : raw) = ns;
    }
    samples.library.push_back(library);
    samples.raw.push_back(raw);
    samples.ratios.push_back(library / raw);
    if (printSamples()) {
        std::fprintf(stderr, "    %s round %zu: library %s raw %s\n", key.c_str(),
                     samples.library.size() - 1, duration(library).c_str(), duration(raw).c_str());
    }
    return true;
}

PairResult summarize(const std::string& key, const PairSamples& samples) {
    PairResult result;
    if (samples.library.empty()) {
        return result;
    }
    result.library = samples.library;
    result.raw = samples.raw;
    result.medianLibrary = median(samples.library);
    result.medianRaw = median(samples.raw);
    result.ratioOfMedians = result.medianLibrary / result.medianRaw;
    result.medianOfRatios = median(samples.ratios);
    result.ok = true;
    const auto range = std::minmax_element(samples.ratios.begin(), samples.ratios.end());
    std::fprintf(
        stderr, "  %-24s library %-9s raw %-9s ratio %.3f (%zu rounds, ratios %.3f..%.3f)\n",
        key.c_str(), duration(result.medianLibrary).c_str(), duration(result.medianRaw).c_str(),
        result.medianOfRatios, samples.ratios.size(), *range.first, *range.second);
    return result;
}

PairResult runPair(const std::string& key, int rounds) {
    ++pairsRun();
    PairSamples samples;
    for (int round = 0; round < rounds; ++round) {
        if (!runPairRound(key, samples)) {
            return {};
        }
    }
    return summarize(key, samples);
}

// ---------------------------------------------------------------- table rows

struct Row {
    std::string measurement, library, raw, ratioOfMedians, medianOfRatios, target, met;
};

std::vector<Row>& rows() {
    static std::vector<Row> all;
    return all;
}

std::string verdict(bool met) { return met ? "yes" : "**no**"; }

void addPairRow(const std::string& measurement, const PairResult& pair,
                const std::function<std::string(double)>& show, const std::string& target = "",
                double limit = 0.0) {
    if (!pair.ok) {
        rows().push_back(
            {measurement, "failed", "failed", "", "", target, target.empty() ? "" : "**no**"});
        return;
    }
    rows().push_back({measurement, show(pair.medianLibrary), show(pair.medianRaw),
                      fixed(pair.ratioOfMedians, 3), fixed(pair.medianOfRatios, 3), target,
                      target.empty() ? "" : verdict(pair.medianOfRatios <= limit)});
}

void printRows() {
    for (const Row& row : rows()) {
        std::printf("| %s | %s | %s | %s | %s | %s | %s |\n", row.measurement.c_str(),
                    row.library.c_str(), row.raw.c_str(), row.ratioOfMedians.c_str(),
                    row.medianOfRatios.c_str(), row.target.c_str(), row.met.c_str());
    }
    std::fflush(stdout);
}

// ---------------------------------------------------------------- groups

// Declared after the server: the registered benchmarks own the clients, and
// those go first.
struct ClearBenchmarksFirst {
    ~ClearBenchmarksFirst() { benchmark::ClearRegisteredBenchmarks(); }
};

struct Suite {
    const Options& options;
    LoopbackServer& server;

    // How a pair is measured: rounds of one library run and one raw run, each
    // run a fixed number of calls chosen so that it lasts about runSeconds
    // (calibrated on the library), or one call per run when calibrate is off.
    struct Plan {
        double runSeconds;
        int rounds;
        int threads = 1;
        bool calibrate = true;
    };

    bool selected(const std::string& key) const { return matches(options.filter, key); }

    // Registers the library and raw benchmarks of a pair; false when the
    // calibration failed.
    template <typename Op>
    bool prepare(const std::string& key, const std::string& prefix, std::size_t elements,
                 const Plan& plan) {
        using Library = typename Op::Library;
        const std::string url = server.baseUrl(prefix);
        const bool fromFlag = options.minTimeFromFlag;
        Timing timing{0.0, 1, plan.threads};
        if (fromFlag) {
            timing.iterations = 0;
        } else if (plan.calibrate) {
            registerCalls<Op, Library>("calibrate/" + key, url, elements, {0.02, 0, plan.threads},
                                       false);
            const double ns = runOnce("calibrate/" + key);
            if (ns < 0) {
                return false;
            }
            const double calls = plan.runSeconds * options.scale * 1e9 / ns;
            timing.iterations = static_cast<int>(std::clamp(calls, 1.0, 1e6));
        }
        registerCalls<Op, Library>("library/" + key, url, elements, timing, fromFlag);
        registerCalls<Op, RawClient>("raw/" + key, url, elements, timing, fromFlag);
        return true;
    }

    int rounds(int own) const { return options.rounds > 0 ? options.rounds : own; }

    template <typename Op>
    PairResult measure(const std::string& key, const std::string& prefix, std::size_t elements,
                       const Plan& plan) {
        if (!prepare<Op>(key, prefix, elements, plan)) {
            return {};
        }
        return runPair(key, rounds(plan.rounds));
    }
};

template <typename Op>
PairResult operationRow(Suite& suite) {
    const std::string key = std::string("op.") + Op::name;
    if (!suite.selected(key)) {
        return {};
    }
    const std::string label =
        std::is_same_v<Op, History>
            ? std::string(Op::name) + " (" + std::to_string(kSmallHistory) + " elements)"
            : std::string(Op::name);
    const PairResult pair = suite.measure<Op>(key, "", kSmallHistory, {0, 1001, 1, false});
    addPairRow(label, pair, duration, "≤ 1.03", 1.03);
    return pair;
}

// The server's share of a call: the same GET /wallet from a plain socket.
void serverFloorRow(Suite& suite, const PairResult& walletStatus) {
    if (!suite.selected("server.floor")) {
        return;
    }
    const std::uint16_t port = suite.server.port();
    benchmark::internal::Benchmark* benchmark =
        benchmark::RegisterBenchmark("server/floor", [port](benchmark::State& state) {
            PlainConnection connection(port);
            long size = connection.get("/wallet");
            for (auto _ : state) {
                size = connection.get("/wallet");
                if (size <= 0) {
                    state.SkipWithError("the loopback server did not answer");
                    break;
                }
            }
        });
    benchmark->UseRealTime()->Unit(benchmark::kMicrosecond);
    if (!suite.options.minTimeFromFlag) {
        benchmark->MinTime(0.2 * suite.options.scale);
    }
    ++pairsRun();
    const double ns = runOnce("server/floor");
    if (ns < 0) {
        rows().push_back({"Loopback server alone", "failed", "failed", "", "", "", "**no**"});
        return;
    }
    std::fprintf(stderr, "  %-24s %s per GET /wallet from a plain socket\n", "server.floor",
                 duration(ns).c_str());
    const bool compared = walletStatus.ok;
    const double share = compared ? ns / walletStatus.medianRaw : 0.0;
    rows().push_back(
        {"Loopback server alone: GET /wallet from a plain socket client, against "
         "the raw GetWalletStatus",
         "", duration(ns), compared ? fixed(share, 3) : "", "",
         compared ? "≤ 0.25: the client is the bottleneck" : "",
         compared ? verdict(share <= 0.25) : ""});
}

void operationsGroup(Suite& suite) {
    std::fprintf(stderr, "seven operations, library against raw:\n");
    operationRow<ServerParameters>(suite);
    operationRow<ServerRegions>(suite);
    operationRow<CreateWallet>(suite);
    operationRow<Login>(suite);
    const PairResult walletStatus = operationRow<WalletStatus>(suite);
    operationRow<SetPassword>(suite);
    operationRow<History>(suite);
    serverFloorRow(suite, walletStatus);
}

// All sizes take turns within each round, so that the per-element figures
// of different sizes (and their ratio) come from the same stretch of time.
void historyGroup(Suite& suite) {
    std::fprintf(stderr, "history sizes, library against raw:\n");
    struct Size {
        std::size_t elements;
        std::string key;
        int pairsPerRound;
        PairSamples samples;
        std::vector<double> roundLibrary;  // this round's library runs
        std::vector<double> roundRaw;
    };
    std::vector<Size> sizes;
    for (const std::size_t elements : suite.options.historySizes) {
        const std::string key = "history." + std::to_string(elements);
        if (!suite.selected(key)) {
            continue;
        }
        // One call per run from 100,000 elements on; below, runs of about
        // 10 ms (1,000) or 30 ms (10,000), and more pairs per round.
        const Suite::Plan plan = elements >= 100000  ? Suite::Plan{0, 0, 1, false}
                                 : elements >= 10000 ? Suite::Plan{0.03, 0}
                                                     : Suite::Plan{0.01, 0};
        const int pairs = elements >= 1000000  ? 1
                          : elements >= 100000 ? 2
                          : elements >= 10000  ? 6
                                               : 8;
        std::fprintf(stderr, "  (serving %s elements)\n", withThousands(elements).c_str());
        const std::string prefix = "/n" + std::to_string(elements);
        serveHistory(suite.server, prefix, elements);
        if (!suite.prepare<History>(key, prefix, elements, plan)) {
            addPairRow("GetTransactionsHistory, " + withThousands(elements) + " elements", {},
                       duration);
            continue;
        }
        ++pairsRun();
        sizes.push_back({elements, key, pairs, {}, {}, {}});
    }
    auto find = [&](std::size_t elements) -> Size* {
        for (Size& size : sizes) {
            if (size.elements == elements) {
                return &size;
            }
        }
        return nullptr;
    };
    Size* small = find(10000);
    Size* large = find(1000000);
    std::vector<double> scalingLibrary;
    std::vector<double> scalingRaw;
    bool failed = false;
    const int rounds = suite.rounds(5);
    for (int round = 0; round < rounds && !failed; ++round) {
        for (Size& size : sizes) {
            size.roundLibrary.clear();
            size.roundRaw.clear();
            for (int pair = 0; pair < size.pairsPerRound && !failed; ++pair) {
                failed = !runPairRound(size.key, size.samples);
                if (!failed) {
                    size.roundLibrary.push_back(size.samples.library.back());
                    size.roundRaw.push_back(size.samples.raw.back());
                }
            }
        }
        if (!failed && small != nullptr && large != nullptr) {
            // Per element at 1,000,000 over per element at 10,000.
            scalingLibrary.push_back((median(large->roundLibrary) / 1e6) /
                                     (median(small->roundLibrary) / 1e4));
            scalingRaw.push_back((median(large->roundRaw) / 1e6) / (median(small->roundRaw) / 1e4));
        }
    }
    for (const Size& size : sizes) {
        const double n = static_cast<double>(size.elements);
        auto show = [n](double ns) { return duration(ns) + " (" + duration(ns / n) + "/element)"; };
        const bool targeted = size.elements == 100000;
        addPairRow("GetTransactionsHistory, " + withThousands(size.elements) + " elements",
                   failed ? PairResult{} : summarize(size.key, size.samples), show,
                   targeted ? "≤ 1.10" : "", 1.10);
    }
    if (!scalingLibrary.empty()) {
        const double library = median(scalingLibrary);
        std::fprintf(stderr, "  per element, 1,000,000 over 10,000: library %.3f raw %.3f\n",
                     library, median(scalingRaw));
        rows().push_back(
            {"History time per element, 1,000,000 against 10,000 elements (median of "
             "per-round ratios)",
             fixed(library, 3), fixed(median(scalingRaw), 3), "", "", "library ≤ 1.2",
             verdict(library <= 1.2)});
    }
}

void throughputGroup(Suite& suite, const std::string& labelPrefix, const std::string& keyPrefix,
                     const std::vector<int>& threadCounts, int rounds) {
    for (const int threads : threadCounts) {
        const std::string key = keyPrefix + std::to_string(threads);
        if (!suite.selected(key)) {
            continue;
        }
        const PairResult pair =
            suite.measure<WalletStatus>(key, "", kSmallHistory, {0.02, rounds, threads});
        auto show = [](double ns) {
            return withThousands(static_cast<std::size_t>(1e9 / ns)) + " calls/s";
        };
        const std::string handles = threads == 1
                                        ? " handle on 1 thread"
                                        : " handles on " + std::to_string(threads) + " threads";
        addPairRow(labelPrefix + std::to_string(threads) + handles, pair, show);
    }
}

void threadsGroup(Suite& suite) {
    std::fprintf(stderr, "handles on threads, GetWalletStatus:\n");
    throughputGroup(suite, "Throughput (GetWalletStatus), ", "threads.", {1, 2, 4, 8}, 31);
}

// Threads that cpprestsdk started: every thread but the main one, the
// server's acceptor and its connection threads.
std::size_t cpprestThreads(const LoopbackServer& server) {
    return countThreads() - 2 - server.openConnections();
}

void poolGroup(Suite& suite, std::size_t started) {
    const int threads = suite.options.poolThreads;
    const std::string size = threads > 0 ? std::to_string(threads) : std::string("default size");
    std::fprintf(stderr, "pool %s: %zu threads started by cpprestsdk\n", size.c_str(), started);
    // The pool's threads and Boost.Asio's resolver thread.
    const std::string label = "Pool " + size + " (cpprestsdk started " + std::to_string(started) +
                              " threads), GetWalletStatus, ";
    throughputGroup(suite, label, "pool.", {1, 4}, 31);
}

int poolCensus(const Options& options) {
    LoopbackServer server;
    serveOperations(server, "", kSmallHistory);
    bool ok = false;
    std::size_t started = 0;
    if (options.poolCensus == "library") {
        WalletRestApiClient client(server.baseUrl().c_str());
        double balance = 0.0;
        double earning = 0.0;
        ok = client.GetWalletStatus(kToken, balance, earning);
        started = cpprestThreads(server);
    } else if (options.poolCensus == "raw") {
        RawClient client(server.baseUrl().c_str());
        double balance = 0.0;
        double earning = 0.0;
        ok = client.GetWalletStatus(kToken, balance, earning);
        started = cpprestThreads(server);
    } else {
        std::fprintf(stderr, "--pool-census takes library or raw\n");
        return 2;
    }
    if (!ok) {
        std::fprintf(stderr, "census call failed\n");
        return 1;
    }
    std::printf("census %s cpprest_threads=%zu\n", options.poolCensus.c_str(), started);
    return 0;
}

// ---------------------------------------------------------------- peak memory

template <typename Client, typename Call>
int measurePeak(const Options& options, const LoopbackServer& server, Call call) {
    Client big(server.baseUrl("/big").c_str());
    Client warm(server.baseUrl("/warm").c_str());
    double balance = 0.0;
    double earning = 0.0;
    std::vector<Record> history;
    // Warm up: the measured client's connection, the pool, the parser and the
    // allocator, with calls small enough to leave the high-water mark alone.
    bool ok = big.GetWalletStatus(kToken, balance, earning);
    for (int i = 0; ok && i < 3; ++i) {
        ok = call(warm, history);
    }
    std::vector<Record>().swap(history);
    if (!ok) {
        std::fprintf(stderr, "warm-up failed\n");
        return 1;
    }
    const long baselineMax = maxResidentKib();
    const long baselineResident = statusKib("VmRSS");
    std::size_t records = 0;
    {
        std::vector<Record> measured;
        ok = call(big, measured);
        records = measured.size();
    }
    const long peak = maxResidentKib();
    if (!ok || records != options.elements) {
        std::fprintf(stderr, "measured call failed\n");
        return 1;
    }
    std::printf(
        "peak-memory %s elements=%zu growth_kib=%ld baseline_maxrss_kib=%ld "
        "baseline_rss_kib=%ld body_bytes=%zu\n",
        options.peakMemory.c_str(), options.elements, peak - baselineMax, baselineMax,
        baselineResident, historyBodySize(options.elements));
    return 0;
}

int peakMemory(const Options& options) {
    LoopbackServer server;
    serveHistory(server, "/big", options.elements);
    serveHistory(server, "/warm", 1000);
    if (options.peakMemory == "library") {
        return measurePeak<WalletRestApiClient>(
            options, server, [](WalletRestApiClient& client, std::vector<Record>& history) {
                return client.GetTransactionsHistory(kToken, history);
            });
    }
    if (options.peakMemory == "raw") {
        return measurePeak<RawClient>(options, server,
                                      [](RawClient& client, std::vector<Record>& history) {
                                          return client.GetTransactionsHistory(kToken, history);
                                      });
    }
    if (options.peakMemory == "raw-keep-body") {
        return measurePeak<RawClient>(
            options, server, [](RawClient& client, std::vector<Record>& history) {
                return client.GetTransactionsHistoryKeepingBody(kToken, history);
            });
    }
    std::fprintf(stderr, "--peak-memory takes library, raw or raw-keep-body\n");
    return 2;
}

int suiteRun(const Options& options) {
    LoopbackServer server;
    serveOperations(server, "", kSmallHistory);
    // The first use of cpprestsdk in this process is the library's: the
    // threads it starts tell the size of the pool it found.
    std::size_t started = 0;
    {
        WalletRestApiClient first(server.baseUrl().c_str());
        double balance = 0.0;
        double earning = 0.0;
        if (!first.GetWalletStatus(kToken, balance, earning)) {
            std::fprintf(stderr, "first call failed: %s\n", first.LastError());
            return 1;
        }
        started = cpprestThreads(server);
    }
    const ClearBenchmarksFirst clearFirst;
    Suite suite{options, server};
    for (const std::string& group : split(options.groups, ',')) {
        if (group == "ops") {
            operationsGroup(suite);
        } else if (group == "history") {
            historyGroup(suite);
        } else if (group == "threads") {
            threadsGroup(suite);
        } else if (group == "pool") {
            poolGroup(suite, started);
        } else {
            std::fprintf(stderr, "unknown group %s\n", group.c_str());
            return 2;
        }
    }
    if (pairsRun() == 0) {
        std::fprintf(stderr, "no benchmark matched the groups and the filter\n");
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    try {
        options = parseOptions(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bad option: %s\n", error.what());
        return 2;
    }
    // Before anything else touches cpprestsdk: its pool can be sized only once.
    if (options.poolThreads > 0) {
        try {
            crossplat::threadpool::initialize_with_threads(
                static_cast<std::size_t>(options.poolThreads));
        } catch (const std::exception& error) {
            std::fprintf(stderr, "the cpprestsdk pool was already initialised: %s\n", error.what());
            return 1;
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 2;
    }
    printSamples() = options.samples;
    const std::string filter = benchmark::GetBenchmarkFilter();
    if (!filter.empty() && filter != "." && filter != "all") {
        options.filter = filter;
    }
    int status = 0;
    try {
        if (!options.peakMemory.empty()) {
            return peakMemory(options);
        }
        if (!options.poolCensus.empty()) {
            return poolCensus(options);
        }
        status = suiteRun(options);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "failed: %s\n", error.what());
        status = 1;
    }
    printRows();
    benchmark::Shutdown();
    for (const std::string& error : collector().errors) {
        std::fprintf(stderr, "error: %s\n", error.c_str());
    }
    return status != 0 || !collector().errors.empty() ? 1 : 0;
}
