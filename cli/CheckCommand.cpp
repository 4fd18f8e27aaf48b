// vantrel check: probes a deployment with the read-only operations, each twice on one
// handle, and reports per operation what the library met.
#include <VantrelRestApiClient/VpnRestApiClient.h>
#include <VantrelRestApiClient/WalletRestApiClient.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "Commands.h"
#include "ConnectionOptions.h"
#include "Output.h"
#include "Text.h"

namespace vantrel::cli {
namespace {

using Clock = std::chrono::steady_clock;

struct Attempt {
    bool ok = false;
    vantrel::Failure failure = vantrel::Failure::None;
    int status = 0;
    double ms = 0;
    std::string detail;  // what went wrong, empty after success
};

struct Probe {
    std::string name;
    std::vector<Attempt> attempts;
    std::optional<bool> reused;  // the second attempt's connection; unset when not known
    bool repeated = true;        // false for the writes, which run once
};

template <typename Client, typename Operation>
Attempt attempt(Client& client, Operation operation) {
    Attempt result;
    const auto start = Clock::now();
    try {
        result.ok = operation(client, result);
        if (!result.ok && result.detail.empty()) {
            result.detail = client.LastFailure() == vantrel::Failure::Refused
                                ? "the service refused the new password"
                                : client.LastError();
        }
    } catch (const std::exception& error) {
        // A member of the wrong type, or a body that is not JSON.
        result.ok = false;
        result.detail = error.what();
    }
    result.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    result.failure = client.LastFailure();
    result.status = client.LastStatusCode();
    if (!result.ok && result.detail.empty()) {
        result.detail = "the operation failed";
    }
    return result;
}

// The same operation twice on one handle: the second shows whether the connection of
// the first was kept.
template <typename Client, typename Operation>
Probe probeTwice(const Invocation& call, std::string name, Operation operation) {
    Client client = connect<Client>(call);
    // The library's observer says whether an exchange went out on a
    // kept-alive connection; --trace still prints its line.
    auto reused = std::make_shared<std::optional<bool>>();
    std::ostream* trace = call.connection.trace ? &call.console.err : nullptr;
    client.SetObserver([reused, trace](const vantrel::Exchange& exchange) {
        *reused = exchange.reusedConnection;
        if (trace != nullptr) *trace << traceLine(exchange) << '\n';
    });
    Probe probe{std::move(name), {}, std::nullopt};
    probe.attempts.push_back(attempt(client, operation));
    reused->reset();
    probe.attempts.push_back(attempt(client, operation));
    probe.reused = *reused;  // unset when the second call sent nothing
    return probe;
}

template <typename Client, typename Operation>
Probe probeOnce(Client& client, std::string name, Operation operation) {
    Probe probe{std::move(name), {}, std::nullopt, false};
    probe.attempts.push_back(attempt(client, operation));
    return probe;
}

bool succeeded(const Probe& probe) {
    return std::all_of(probe.attempts.begin(), probe.attempts.end(),
                       [](const Attempt& a) { return a.ok; });
}

// The attempt that speaks for the probe: the first that failed, else the last.
const Attempt& telling(const Probe& probe) {
    for (const Attempt& a : probe.attempts) {
        if (!a.ok) return a;
    }
    return probe.attempts.back();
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

bool textsFit(Attempt& result, std::initializer_list<const char*> buffers) {
    for (const char* buffer : buffers) {
        if (!fitsCapacity(buffer)) {
            result.detail =
                "the service sent a text longer than " + std::to_string(kTextCapacity) + " bytes";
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

}  // namespace

int checkServices(const Invocation& call) {
    std::vector<Probe> probes;
    std::string token = call.token;
    std::string createdWallet;

    if (call.write) {
        WalletRestApiClient wallet = connect<WalletRestApiClient>(call);
        std::vector<char> id(kBufferCapacity + 1, '\0');
        std::vector<char> password(kBufferCapacity + 1, '\0');
        probes.push_back(
            probeOnce(wallet, "wallet create", [&](WalletRestApiClient& w, Attempt& result) {
                return w.CreateWallet(id.data(), kBufferCapacity, password.data(),
                                      kBufferCapacity) &&
                       textsFit(result, {id.data(), password.data()});
            }));
        if (succeeded(probes.back())) {
            createdWallet = vantrel::decodedText(id.data());
            const std::string generated = vantrel::decodedText(password.data());
            std::vector<char> newToken(kBufferCapacity + 1, '\0');
            std::vector<char> loginId(kBufferCapacity + 1, '\0');
            probes.push_back(
                probeOnce(wallet, "wallet login", [&](WalletRestApiClient& w, Attempt& result) {
                    return w.LoginToWallet(createdWallet.c_str(), generated.c_str(),
                                           newToken.data(), kBufferCapacity, loginId.data(),
                                           kBufferCapacity) &&
                           textsFit(result, {newToken.data(), loginId.data()});
                }));
            if (succeeded(probes.back())) {
                const std::string loginToken = newToken.data();
                const std::string changed = randomPassword();
                probes.push_back(
                    probeOnce(wallet, "wallet set-password", [&](WalletRestApiClient& w, Attempt&) {
                        return w.SetNewPassword(loginToken.c_str(), changed.c_str());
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
            call, std::string("vpn credentials ") + region,
            [&](VpnRestApiClient& vpn, Attempt& result) {
                std::vector<char> server(kBufferCapacity + 1, '\0');
                std::vector<char> password(kBufferCapacity + 1, '\0');
                int port = -1;
                return vpn.GetServerParameters(token.c_str(), region, server.data(),
                                               kBufferCapacity, port, password.data(),
                                               kBufferCapacity) &&
                       textsFit(result, {server.data(), password.data()});
            }));
        probes.push_back(
            probeTwice<VpnRestApiClient>(call, "vpn regions", [&](VpnRestApiClient& vpn, Attempt&) {
                std::vector<std::pair<std::string, int>> regions;
                return vpn.GetServerRegions(token.c_str(), regions);
            }));
        probes.push_back(probeTwice<WalletRestApiClient>(
            call, "wallet status", [&](WalletRestApiClient& wallet, Attempt&) {
                double balance = 0;
                double earning = 0;
                return wallet.GetWalletStatus(token, balance, earning);
            }));
        probes.push_back(probeTwice<WalletRestApiClient>(
            call, "wallet history", [&](WalletRestApiClient& wallet, Attempt&) {
                std::vector<WalletRestApiClient::TransactionsHistory> history;
                return wallet.GetTransactionsHistory(token.c_str(), history);
            }));
    }

    const bool allWorked = std::all_of(probes.begin(), probes.end(), succeeded);
    if (call.json) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const Probe& probe : probes) {
            const Attempt& shown = telling(probe);
            nlohmann::ordered_json times = nlohmann::ordered_json::array();
            for (const Attempt& a : probe.attempts) {
                times.push_back(jsonNumber(std::round(a.ms * 1000) / 1000));
            }
            list.push_back({{"operation", probe.name},
                            {"result", succeeded(probe) ? "ok" : "failed"},
                            {"kind", failureName(shown.failure)},
                            {"status", shown.status},
                            {"ms", std::move(times)},
                            {"reused", probe.reused ? nlohmann::ordered_json(*probe.reused)
                                                    : nlohmann::ordered_json()},
                            {"detail", shown.detail}});
        }
        nlohmann::ordered_json report = {{"url", call.url}, {"ok", allWorked}, {"probes", list}};
        report["wrote"] = call.write ? nlohmann::ordered_json({{"walletId", createdWallet}})
                                     : nlohmann::ordered_json();
        call.console.out << jsonLine(report) << '\n';
    } else {
        std::vector<std::vector<std::string>> rows;
        for (const Probe& probe : probes) {
            const Attempt& shown = telling(probe);
            const std::string reused = !probe.repeated ? "-"
                                       : !probe.reused ? "unknown"
                                       : *probe.reused ? "yes"
                                                       : "no";
            rows.push_back({probe.name, succeeded(probe) ? "ok" : "failed",
                            failureName(shown.failure), std::to_string(shown.status),
                            timesText(probe), reused, shown.detail.empty() ? "-" : shown.detail});
        }
        writeTable(call.console.out,
                   {"OPERATION", "RESULT", "KIND", "STATUS", "TIME", "REUSED", "DETAIL"}, rows);
        if (call.write) {
            call.console.out << "Wrote to the service: "
                             << (createdWallet.empty()
                                     ? std::string("tried to create a wallet")
                                     : "created wallet " + printable(createdWallet) +
                                           ", logged in to it and changed its password")
                             << ".\n";
        }
    }
    return allWorked ? kSuccess : kFailed;
}

}  // namespace vantrel::cli
