// vantrel check: probes a deployment with the read-only operations, each twice on one
// handle, and reports per operation what the library met and whether each answer keeps
// to the services' document bundled in the command line.
#include <VantrelRestApiClient/VpnRestApiClient.h>
#include <VantrelRestApiClient/WalletRestApiClient.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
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

// The longest text check reads from a service, as the service serialised it: longer
// than any command takes, so that a text past the contract's maxLength is read whole
// and shown as outside the contract rather than as cut.
constexpr int kCheckTextBytes = 64 * 1024;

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

// Watches every exchange of a handle; --trace still prints its line.
template <typename Client>
std::shared_ptr<Seen> watch(Client& client, const Invocation& call) {
    auto seen = std::make_shared<Seen>();
    std::ostream* trace = call.connection.trace ? &call.console.err : nullptr;
    client.SetObserver([seen, trace](const vantrel::Exchange& exchange) {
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
        if (trace != nullptr) *trace << traceLine(exchange) << '\n';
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

template <typename Client, typename Operation>
Attempt attempt(Client& client, Seen& seen, const Invocation& call, Operation operation) {
    Attempt result;
    seen.attempts = 0;
    const auto start = Clock::now();
    bool ok = false;
    try {
        ok = operation(client, result);
        if (!ok && result.detail.empty()) {
            result.detail = client.LastFailure() == vantrel::Failure::Refused
                                ? "the service refused the new password"
                                : withoutProxyCredentials(client.LastError(), call.connection);
        }
    } catch (const std::exception& error) {
        // A member of the wrong type, or a body that is not JSON.
        ok = false;
        result.detail = error.what();
    }
    result.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    result.failure = client.LastFailure();
    result.status = client.LastStatusCode();
    result.attempts = seen.attempts;
    if (!ok && result.detail.empty()) {
        result.detail = "the operation failed";
    }
    judge(result, ok, seen, call.connection);
    return result;
}

// The same operation twice on one handle: the second shows whether the connection of
// the first was kept, and a failure of one call beside a success of the other.
template <typename Client, typename Operation>
Probe probeTwice(const Invocation& call, const std::string& url, std::string name,
                 Operation operation) {
    Client client = connect<Client>(call, url);
    const std::shared_ptr<Seen> seen = watch(client, call);
    Probe probe{std::move(name), url, {}, std::nullopt};
    probe.attempts.push_back(attempt(client, *seen, call, operation));
    *seen = Seen();
    probe.attempts.push_back(attempt(client, *seen, call, operation));
    if (seen->any) probe.reused = seen->reused;  // unset when the second call sent nothing
    return probe;
}

template <typename Client, typename Operation>
Probe probeOnce(Client& client, Seen& seen, const Invocation& call, std::string name,
                Operation operation) {
    Probe probe{std::move(name), call.url, {}, std::nullopt, false};
    probe.attempts.push_back(attempt(client, seen, call, operation));
    return probe;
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

// A text buffer of check's bound, one byte more to see a cut.
struct TextBuffer {
    const char* member;
    std::vector<char> bytes = std::vector<char>(kCheckTextBytes + 2, '\0');
    char* data() { return bytes.data(); }
    static constexpr int capacity() { return kCheckTextBytes + 1; }
};

bool textsFit(Attempt& result, std::initializer_list<TextBuffer*> buffers) {
    for (TextBuffer* buffer : buffers) {
        if (std::strlen(buffer->data()) > static_cast<std::size_t>(kCheckTextBytes)) {
            result.detail = std::string(buffer->member) + ": longer than " +
                            std::to_string(kCheckTextBytes) +
                            " bytes as the service serialised it, the most vantrel check reads";
            return false;
        }
    }
    return true;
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

    if (call.write) {
        WalletRestApiClient wallet = connect<WalletRestApiClient>(call);
        const std::shared_ptr<Seen> seen = watch(wallet, call);
        TextBuffer id{"walletId"};
        TextBuffer password{"autogeneratedPassword"};
        probes.push_back(probeOnce(
            wallet, *seen, call, "wallet create", [&](WalletRestApiClient& w, Attempt& result) {
                return w.CreateWallet(id.data(), TextBuffer::capacity(), password.data(),
                                      TextBuffer::capacity()) &&
                       textsFit(result, {&id, &password});
            }));
        if (verdictOf(probes.back()) != Verdict::Failed) {
            createdWallet = vantrel::decodedText(id.data());
            const std::string generated = vantrel::decodedText(password.data());
            TextBuffer newToken{"token"};
            TextBuffer loginId{"id"};
            probes.push_back(probeOnce(
                wallet, *seen, call, "wallet login", [&](WalletRestApiClient& w, Attempt& result) {
                    return w.LoginToWallet(createdWallet.c_str(), generated.c_str(),
                                           newToken.data(), TextBuffer::capacity(), loginId.data(),
                                           TextBuffer::capacity()) &&
                           textsFit(result, {&newToken, &loginId});
                }));
            if (verdictOf(probes.back()) != Verdict::Failed) {
                const std::string loginToken = newToken.data();
                const std::string changed = randomPassword();
                probes.push_back(probeOnce(wallet, *seen, call, "wallet set-password",
                                           [&](WalletRestApiClient& w, Attempt&) {
                                               return w.SetNewPassword(loginToken.c_str(),
                                                                       changed.c_str());
                                           }));
                if (token.empty()) {
                    token = loginToken;
                }
            }
        }
    }

    if (!token.empty()) {
        const char* region = VpnRestApiClient::kRegionNames[0];
        probes.push_back(probeTwice<VpnRestApiClient>(
            call, vpnUrl, std::string("vpn credentials ") + region,
            [&](VpnRestApiClient& vpn, Attempt& result) {
                TextBuffer server{"server"};
                TextBuffer password{"password"};
                int port = -1;
                return vpn.GetServerParameters(token.c_str(), region, server.data(),
                                               TextBuffer::capacity(), port, password.data(),
                                               TextBuffer::capacity()) &&
                       textsFit(result, {&server, &password});
            }));
        probes.push_back(probeTwice<VpnRestApiClient>(
            call, vpnUrl, "vpn regions", [&](VpnRestApiClient& vpn, Attempt&) {
                std::vector<std::pair<std::string, int>> regions;
                return vpn.GetServerRegions(token.c_str(), regions);
            }));
        probes.push_back(probeTwice<WalletRestApiClient>(
            call, call.url, "wallet status", [&](WalletRestApiClient& wallet, Attempt&) {
                double balance = 0;
                double earning = 0;
                return wallet.GetWalletStatus(token, balance, earning);
            }));
        probes.push_back(probeTwice<WalletRestApiClient>(
            call, call.url, "wallet history", [&](WalletRestApiClient& wallet, Attempt&) {
                std::vector<WalletRestApiClient::TransactionsHistory> history;
                return wallet.GetTransactionsHistory(token.c_str(), history);
            }));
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
