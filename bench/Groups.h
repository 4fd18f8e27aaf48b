// The groups of pairs that one measuring process runs: the operations, the
// history sizes, handles on threads and the pool sizes.
#ifndef VANTREL_BENCH_GROUPS_H
#define VANTREL_BENCH_GROUPS_H

#include <algorithm>
#include <cstddef>
#include <string>
#include <type_traits>

#include "LoopbackServer.h"
#include "Options.h"
#include "Rounds.h"

namespace vantrel {
namespace bench {

struct Suite {
    const Options& options;
    LoopbackServer& server;
    Runner& runner;
    // The library's history calls, for the fast path's share of them.
    CallCount libraryHistoryCalls = std::make_shared<std::atomic<std::int64_t>>(0);

    // How a pair is measured: rounds of one a run and one b run, each run a
    // fixed number of calls chosen so that it lasts about runSeconds
    // (calibrated on side a), or one call per run when calibrate is off.
    struct Plan {
        double runSeconds;
        int rounds;
        int threads = 1;
        bool calibrate = true;
    };

    int rounds(int own) const { return options.rounds > 0 ? options.rounds : own; }

    // Registers "a/KEY" (Op on A) and "b/KEY" (Op on B); false when the
    // calibration failed.
    template <typename Op, typename A, typename B>
    bool prepare(const std::string& key, const std::string& prefix, std::size_t elements,
                 const Plan& plan) {
        const std::string url = server.baseUrl(prefix);
        const bool fromFlag = options.minTimeFromFlag;
        const bool countedA = std::is_same_v<Op, History> && std::is_same_v<A, WalletRestApiClient>;
        const CallCount counter = countedA ? libraryHistoryCalls : nullptr;
        Timing timing{0.0, 1, plan.threads};
        if (fromFlag) {
            timing.iterations = 0;
        } else if (plan.calibrate) {
            registerCalls<Op, A>("calibrate/" + key, url, elements, {0.02, 0, plan.threads}, false,
                                 counter);
            const double ns = runner.runOnce("calibrate/" + key);
            if (ns < 0) {
                return false;
            }
            const double calls = plan.runSeconds * options.scale * 1e9 / ns;
            timing.iterations = static_cast<int>(std::clamp(calls, 1.0, 1e6));
        }
        registerCalls<Op, A>("a/" + key, url, elements, timing, fromFlag, counter);
        registerCalls<Op, B>("b/" + key, url, elements, timing, fromFlag);
        return true;
    }

    template <typename Op, typename A, typename B>
    PairResult measure(const std::string& key, const std::string& prefix, std::size_t elements,
                       const Plan& plan) {
        if (!prepare<Op, A, B>(key, prefix, elements, plan)) {
            return {};
        }
        return runner.pair(key, rounds(plan.rounds));
    }
};

void operationsGroup(Suite& suite);
void historyGroup(Suite& suite);
void threadsGroup(Suite& suite);
void poolGroup(Suite& suite);

}  // namespace bench
}  // namespace vantrel

#endif
