// vantrel check: probes a deployment with the read-only operations, each twice on one
// handle, and reports per operation what the library met and whether each answer keeps
// to the services' document bundled in the command line. The probes go through the
// asynchronous forms, as an application would use them: the reads at once, each read's
// two calls one after the other.
#include <VantrelRestApiClient/VpnRestApiClient.h>
#include <VantrelRestApiClient/WalletRestApiClient.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Commands.h"
#include "ConnectionOptions.h"
#include "Contract.h"
#include "Output.h"
#include "Text.h"

namespace vantrel::cli {
namespace {

using Clock = std::chrono::steady_clock;

enum class Verdict { Ok, OutsideContract, Failed };

const char* word(Verdict verdict) {
    switch (verdict) {
        case Verdict::Ok:
            return "ok";
        case Verdict::OutsideContract:
            return "outside";
        case Verdict::Failed:
            break;
    }
    return "failed";
}

// What the observer saw of the last exchange of a handle.
struct Seen {
    bool any = false;
    bool reused = false;
    bool answered = false;  // an answer came whole: its status and body are there to judge
    int attempts = 0;       // the attempt of the last exchange (see --retries)
    std::string method;
    std::string path;
    int status = 0;
    std::string contentType;
    std::string body;
};

struct Attempt {
    Verdict verdict = Verdict::Failed;
    vantrel::Failure failure = vantrel::Failure::None;
    int status = 0;
    int attempts = 0;  // exchanges the library's retries made of the call; 0: none sent
    double ms = 0;
    std::string detail;            // what went wrong, empty after success
    std::vector<Breach> breaches;  // where the answer leaves the contract
};

struct Probe {
    std::string name;
    std::string url;
    std::vector<Attempt> attempts;
    std::optional<bool> reused;  // the second attempt's connection; unset when not known
    bool repeated = true;        // false for the writes, which run once
};

std::string joinedBreaches(const std::vector<Breach>& breaches) {
    std::string text;
    for (const Breach& breach : breaches) text += (text.empty() ? "" : "; ") + describe(breach);
    return text;
}

// The members named, each once, in the order met.
std::string breachedMembers(const std::vector<Breach>& breaches) {
    std::vector<std::string> names;
    for (const Breach& breach : breaches) {
        if (std::find(names.begin(), names.end(), breach.member) == names.end()) {
            names.push_back(breach.member);
        }
    }
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

// Watches every exchange of a handle; --trace still prints its line. The observer runs on
// the handle's event thread, and the probes' threads share the error stream.
template <typename Client>
std::shared_ptr<Seen> watch(Client& client, const Invocation& call,
                            const std::shared_ptr<std::mutex>& traceLock) {
    auto seen = std::make_shared<Seen>();
    std::ostream* trace = call.connection.trace ? &call.console.err : nullptr;
    client.SetObserver([seen, trace, traceLock](const vantrel::Exchange& exchange) {
        seen->any = true;
        seen->attempts = exchange.attempt;
        seen->reused = exchange.reusedConnection;
        seen->answered = exchange.failure == vantrel::Failure::None ||
                         exchange.failure == vantrel::Failure::Status;
        seen->method = exchange.method == nullptr ? "" : exchange.method;
        seen->path = exchange.path == nullptr ? "" : exchange.path;
        seen->status = exchange.status;
        seen->contentType = exchange.contentType == nullptr ? "" : exchange.contentType;
        seen->body = exchange.body == nullptr ? std::string()
                                              : std::string(exchange.body, exchange.bodySize);
        if (trace != nullptr) {
            std::lock_guard<std::mutex> lock(*traceLock);
            *trace << traceLine(exchange) << '\n';
        }
    });
    return seen;
}

// The library's outcome, judged against the document where an answer came.
void judge(Attempt& result, bool ok, const Seen& seen, const ConnectionSettings& settings) {
    if (seen.any && seen.answered) {
        result.breaches =
            contractBreaches(seen.method, seen.path, seen.status, seen.contentType, seen.body);
    }
    if (ok) {
        result.verdict = result.breaches.empty() ? Verdict::Ok : Verdict::OutsideContract;
        if (!result.breaches.empty()) result.detail = joinedBreaches(result.breaches);
        return;
    }
    result.verdict = Verdict::Failed;
    const bool readingFailed = result.failure == vantrel::Failure::MalformedAnswer ||
                               result.failure == vantrel::Failure::MissingMember;
    if (readingFailed && !result.breaches.empty()) {
        // The document names the member that the library's text leaves unnamed.
        result.detail = joinedBreaches(result.breaches);
    } else if (proxyDidNotAnswer(settings, result.failure)) {
        result.detail = proxyDidNotAnswerText(settings) + ": " + result.detail;
    }
}

// One call's result as a row shows it: what the library reported, and what the observer
// saw of its last exchange, judged against the document.
template <typename T>
Attempt attemptOf(const vantrel::Result<T>& result, const Seen& seen, Clock::time_point began,
                  const Invocation& call) {
    Attempt attempt;
    attempt.ms = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
    attempt.failure = result.failure();
    attempt.status = result.status();
    attempt.attempts = seen.attempts;
    if (!result.ok()) {
        attempt.detail = result.failure() == vantrel::Failure::Refused
                             ? "the service refused the new password"
                             : withoutProxyCredentials(result.error(), call.connection);
        if (attempt.detail.empty()) attempt.detail = "the operation failed";
    }
    judge(attempt, result.ok(), seen, call.connection);
    return attempt;
}

// A write, run once through the future form, on the handle of the writes. Gives the
// call's value when it succeeded, for the write that follows.
template <typename T, typename Client, typename Start>
std::optional<T> probeOnce(std::vector<Probe>& probes, Client& client, Seen& seen,
                           const Invocation& call, std::string name, Start start) {
    // The event thread is idle between the writes: nothing else touches `seen` now.
    seen = Seen();
    const Clock::time_point began = Clock::now();
    vantrel::Result<T> result = start(client).get();
    Probe probe{std::move(name), call.url, {}, std::nullopt, false};
    probe.attempts.push_back(attemptOf(result, seen, began, call));
    probes.push_back(std::move(probe));
    if (!result.ok()) return std::nullopt;
    return std::move(result).value();
}

// The read probes in flight, and the wait for the last of them.
struct Running {
    std::mutex mutex;
    std::condition_variable ended;
    std::size_t left = 0;

    void oneEnded() {
        // Notified under the lock: once `left` is 0 the waiter may return and take this away.
        std::lock_guard<std::mutex> lock(mutex);
        --left;
        ended.notify_all();
    }
    void waitForAll() {
        std::unique_lock<std::mutex> lock(mutex);
        ended.wait(lock, [this] { return left == 0; });
    }
};

// A read probe: its own handle, so that its second call shows whether the connection of
// its first was kept.
template <typename Client>
struct ReadProbe {
    Client client;
    std::shared_ptr<Seen> seen;
    Probe probe;
};

// The same read twice through the callback form: the second call starts from the first
// one's callback, on the handle's event thread, so the two run one after the other while
// the other probes run beside them. Everything referred to lives until running.left is 0.
template <typename T, typename Client, typename Start>
void startTwice(ReadProbe<Client>& read, const Invocation& call, Running& running, Start start) {
    auto once = [&read, &call, start](std::function<void(Attempt)> then) {
        *read.seen = Seen();
        const Clock::time_point began = Clock::now();
        start(read.client, [&read, &call, began, then](vantrel::Result<T> result) {
            Attempt attempt;
            try {
                attempt = attemptOf(result, *read.seen, began, call);
            } catch (const std::exception& error) {
                // Out of memory, most likely: the row says so, and the probe still ends.
                attempt.detail = error.what();
            }
            then(std::move(attempt));
        });
    };
    read.probe.attempts.reserve(2);  // so that a callback's push_back cannot throw
    {
        std::lock_guard<std::mutex> lock(running.mutex);
        ++running.left;
    }
    once([&read, &running, once](Attempt first) {
        read.probe.attempts.push_back(std::move(first));
        once([&read, &running](Attempt second) {
            read.probe.attempts.push_back(std::move(second));
            // Unset when the second call sent nothing.
            if (read.seen->any) read.probe.reused = read.seen->reused;
            running.oneEnded();
        });
    });
}

Verdict verdictOf(const Probe& probe) {
    Verdict worst = Verdict::Ok;
    for (const Attempt& a : probe.attempts) worst = std::max(worst, a.verdict);
    return worst;
}

// The attempt that speaks for the probe: the first that failed, else the first outside
// the contract, else the last.
const Attempt& telling(const Probe& probe) {
    for (const Verdict verdict : {Verdict::Failed, Verdict::OutsideContract}) {
        for (const Attempt& a : probe.attempts) {
            if (a.verdict == verdict) return a;
        }
    }
    return probe.attempts.back();
}

std::string resultText(const Probe& probe) {
    switch (verdictOf(probe)) {
        case Verdict::Ok:
            return "ok";
        case Verdict::OutsideContract:
            return "ok, but outside the contract: " + breachedMembers(telling(probe).breaches);
        case Verdict::Failed:
            break;
    }
    return "failed";
}

std::string callsText(const Probe& probe) {
    std::string text;
    for (const Attempt& a : probe.attempts)
        text += (text.empty() ? "" : ", ") + std::string(word(a.verdict));
    return text;
}

std::string attemptsText(const Probe& probe) {
    std::string text;
    for (const Attempt& a : probe.attempts)
        text += (text.empty() ? "" : ", ") + std::to_string(a.attempts);
    return text;
}

std::string randomPassword() {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device device;
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
    std::string password;
    for (int i = 0; i < 24; ++i) password += kAlphabet[pick(device)];
    return password;
}

std::string timesText(const Probe& probe) {
    std::string text;
    for (const Attempt& a : probe.attempts) {
        text += (text.empty() ? "" : ", ") + formatNumber(std::round(a.ms * 10) / 10) + " ms";
    }
    return text;
}

const char* verdictName(Verdict verdict) {
    return verdict == Verdict::OutsideContract ? "outside-contract" : word(verdict);
}

}  // namespace

int checkServices(const Invocation& call) {
    std::vector<Probe> probes;
    std::string token = call.token;
    std::string createdWallet;
    const std::string vpnUrl = call.vpnUrl.empty() ? call.url : call.vpnUrl;
    const auto traceLock = std::make_shared<std::mutex>();

    // Each write needs what the one before gave: one after the other, on one handle.
    if (call.write) {
        WalletRestApiClient wallet = connect<WalletRestApiClient>(call);
        const std::shared_ptr<Seen> seen = watch(wallet, call, traceLock);
        const std::optional<vantrel::NewWallet> created = probeOnce<vantrel::NewWallet>(
            probes, wallet, *seen, call, "wallet create",
            [](WalletRestApiClient& w) { return w.CreateWalletAsync(); });
        if (created) {
            createdWallet = created->walletId;
            const std::optional<vantrel::Login> session = probeOnce<vantrel::Login>(
                probes, wallet, *seen, call, "wallet login", [&](WalletRestApiClient& w) {
                    return w.LoginToWalletAsync(created->walletId, created->password);
                });
            if (session) {
                const std::string changed = randomPassword();
                probeOnce<bool>(probes, wallet, *seen, call, "wallet set-password",
                                [&](WalletRestApiClient& w) {
                                    return w.SetNewPasswordAsync(session->token, changed);
                                });
                if (token.empty()) token = session->token;
            }
        }
    }

    if (!token.empty()) {
        // Every handle is made (and any warning of its settings written) before a probe
        // starts; then all of them run at once, each on its own event thread.
        const char* region = VpnRestApiClient::kRegionNames[0];
        auto readProbe = [&](auto client, const std::string& url, std::string name) {
            using Client = decltype(client);
            const std::shared_ptr<Seen> seen = watch(client, call, traceLock);
            return ReadProbe<Client>{std::move(client), seen,
                                     Probe{std::move(name), url, {}, std::nullopt}};
        };
        ReadProbe<VpnRestApiClient> credentials =
            readProbe(connect<VpnRestApiClient>(call, vpnUrl), vpnUrl,
                      std::string("vpn credentials ") + region);
        ReadProbe<VpnRestApiClient> regions =
            readProbe(connect<VpnRestApiClient>(call, vpnUrl), vpnUrl, "vpn regions");
        ReadProbe<WalletRestApiClient> status =
            readProbe(connect<WalletRestApiClient>(call, call.url), call.url, "wallet status");
        ReadProbe<WalletRestApiClient> history =
            readProbe(connect<WalletRestApiClient>(call, call.url), call.url, "wallet history");
        Running running;
        startTwice<vantrel::ServerParameters>(
            credentials, call, running, [&token, region](VpnRestApiClient& vpn, auto done) {
                vpn.GetServerParametersAsync(token, region, std::move(done));
            });
        startTwice<vantrel::RegionCounts>(regions, call, running,
                                          [&token](VpnRestApiClient& vpn, auto done) {
                                              vpn.GetServerRegionsAsync(token, std::move(done));
                                          });
        startTwice<vantrel::WalletStatus>(status, call, running,
                                          [&token](WalletRestApiClient& wallet, auto done) {
                                              wallet.GetWalletStatusAsync(token, std::move(done));
                                          });
        startTwice<std::vector<WalletRestApiClient::TransactionsHistory>>(
            history, call, running, [&token](WalletRestApiClient& wallet, auto done) {
                wallet.GetTransactionsHistoryAsync(token, std::move(done));
            });
        running.waitForAll();
        for (Probe* probe : {&credentials.probe, &regions.probe, &status.probe, &history.probe}) {
            probes.push_back(std::move(*probe));
        }
    }

    const bool allOk = std::all_of(probes.begin(), probes.end(), [](const Probe& probe) {
        return verdictOf(probe) == Verdict::Ok;
    });
    if (call.json) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const Probe& probe : probes) {
            const Attempt& shown = telling(probe);
            nlohmann::ordered_json times = nlohmann::ordered_json::array();
            nlohmann::ordered_json calls = nlohmann::ordered_json::array();
            nlohmann::ordered_json attempts = nlohmann::ordered_json::array();
            for (const Attempt& a : probe.attempts) {
                times.push_back(jsonNumber(std::round(a.ms * 1000) / 1000));
                calls.push_back(verdictName(a.verdict));
                attempts.push_back(a.attempts);
            }
            nlohmann::ordered_json breaches = nlohmann::ordered_json::array();
            for (const Breach& breach : shown.breaches) {
                breaches.push_back({{"member", breach.member}, {"detail", breach.what}});
            }
            list.push_back({{"operation", probe.name},
                            {"url", probe.url},
                            {"result", verdictName(verdictOf(probe))},
                            {"calls", std::move(calls)},
                            {"attempts", std::move(attempts)},
                            {"kind", failureName(shown.failure)},
                            {"status", shown.status},
                            {"ms", std::move(times)},
                            {"reused", probe.reused ? nlohmann::ordered_json(*probe.reused)
                                                    : nlohmann::ordered_json()},
                            {"detail", shown.detail},
                            {"contract", std::move(breaches)}});
        }
        nlohmann::ordered_json report = {
            {"walletUrl", call.url}, {"vpnUrl", vpnUrl}, {"ok", allOk}, {"probes", list}};
        report["wrote"] = call.write ? nlohmann::ordered_json({{"walletId", createdWallet}})
                                     : nlohmann::ordered_json();
        call.console.out << jsonLine(report) << '\n';
    } else {
        writeFields(call.console.out, {{"Wallet service", call.url}, {"VPN service", vpnUrl}});
        std::vector<std::vector<std::string>> rows;
        for (const Probe& probe : probes) {
            const Attempt& shown = telling(probe);
            const std::string reused = !probe.repeated ? "-"
                                       : !probe.reused ? "unknown"
                                       : *probe.reused ? "yes"
                                                       : "no";
            rows.push_back({probe.name, resultText(probe), callsText(probe), attemptsText(probe),
                            failureName(shown.failure), std::to_string(shown.status),
                            timesText(probe), reused, shown.detail.empty() ? "-" : shown.detail});
        }
        writeTable(call.console.out,
                   {"OPERATION", "RESULT", "CALLS", "ATTEMPTS", "KIND", "STATUS", "TIME", "REUSED",
                    "DETAIL"},
                   rows);
        if (call.write) {
            call.console.out << "Wrote to the service: "
                             << (createdWallet.empty()
                                     ? std::string("tried to create a wallet")
                                     : "created wallet " + printable(createdWallet) +
                                           ", logged in to it and changed its password")
                             << ".\n";
        }
    }
    return allOk ? kSuccess : kFailed;
}

}  // namespace vantrel::cli
