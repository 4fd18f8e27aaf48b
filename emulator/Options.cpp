#include "Options.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "Faults.h"

namespace vantrel::emulator {
namespace {

bool parsePort(const std::string& text, unsigned short& out) {
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const unsigned long value = std::strtoul(text.c_str(), nullptr, 10);
    if (value > 65535) {
        return false;
    }
    out = static_cast<unsigned short>(value);
    return true;
}

// A number written as JSON writes one, as amounts in requests are: no hex, no "inf",
// no spaces around it.
bool parseAmount(const std::string& text, Units& out) {
    if (text.empty() || text.find_first_of(" \t\r\n") != std::string::npos) {
        return false;
    }
    const nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    return value.is_number() && toUnits(value.get<double>(), out) == nullptr;
}

bool parseMilliseconds(const std::string& text, std::chrono::milliseconds& out) {
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (value < 1) {
        return false;
    }
    out = std::chrono::milliseconds(value);
    return true;
}

bool parseCount(const std::string& text, std::size_t& out) {
    if (text.empty() || text.size() > 9 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    out = std::strtoul(text.c_str(), nullptr, 10);
    return out >= 1;
}

// The options that set a cap of Limits, with the member each sets.
struct CapOption {
    const char* name;
    std::size_t Limits::*member;
};
constexpr CapOption kCapOptions[] = {
    {"--max-wallets", &Limits::maxWallets},
    {"--max-transactions", &Limits::maxTransactions},
    {"--max-wallet-transactions", &Limits::maxTransactionsPerWallet},
    {"--max-tokens", &Limits::maxTokensPerWallet},
};

// Only literals and "localhost": resolving other names could wait on a resolver that the
// machine may not be able to reach, and the emulator is meant for this host anyway.
bool isListenableHost(const std::string& host) {
    unsigned char address[16];
    return host == "localhost" || ::inet_pton(AF_INET, host.c_str(), address) == 1 ||
           ::inet_pton(AF_INET6, host.c_str(), address) == 1;
}

}  // namespace

ParsedOptions parseOptions(const std::vector<std::string>& args) {
    ParsedOptions result;
    Options options;
    auto fail = [&result](std::string message) {
        result.error = std::move(message);
        return result;
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::optional<std::string> inlineValue;
        if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            inlineValue = name.substr(eq + 1);
            name.resize(eq);
        }
        if (name == "--quiet" || name == "--help" || name == "-h" || name == "--version") {
            if (inlineValue) {
                return fail(name + " takes no value");
            }
            (name == "--quiet"     ? options.quiet
             : name == "--version" ? options.version
                                   : options.help) = true;
            continue;
        }
        const CapOption* cap = nullptr;
        for (const CapOption& option : kCapOptions) {
            cap = name == option.name ? &option : cap;
        }
        if (cap == nullptr && name != "--host" && name != "--port" && name != "--initial-balance" &&
            name != "--vpn-token" && name != "--tls-cert" && name != "--tls-key" &&
            name != "--idle-timeout" && name != "--state" && name != "--faults" &&
            name != "--max-fault-delay") {
            return fail("unknown option: " + name);
        }
        std::string value;
        if (inlineValue) {
            value = *inlineValue;
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            return fail(name + " needs a value");
        }
        if (cap != nullptr) {
            if (!parseCount(value, options.limits.*(cap->member))) {
                return fail(name + " needs a number from 1 to 999999999");
            }
        } else if (name == "--max-fault-delay") {
            std::size_t ms = 0;
            if ((value != "0" && !parseCount(value, ms)) ||
                ms > static_cast<std::size_t>(FaultRules::kMaxDelayMs)) {
                return fail("--max-fault-delay needs a number of milliseconds from 0 to " +
                            std::to_string(FaultRules::kMaxDelayMs) +
                            ", the built-in maximum (a trickle pause stays at most " +
                            std::to_string(FaultRules::kMaxTricklePauseMs) + ")");
            }
            options.limits.maxFaultDelay = std::chrono::milliseconds(ms);
        } else if (name == "--host") {
            if (!isListenableHost(value)) {
                return fail("--host needs an IPv4 or IPv6 address, or localhost");
            }
            options.host = value;
        } else if (name == "--port") {
            if (!parsePort(value, options.port)) {
                return fail("--port needs a number from 0 to 65535");
            }
        } else if (name == "--initial-balance") {
            if (!parseAmount(value, options.initialBalance)) {
                return fail(
                    "--initial-balance needs a number from 0 to 10000000 in steps of "
                    "0.00000001");
            }
        } else if (name == "--idle-timeout") {
            if (!parseMilliseconds(value, options.idleTimeout)) {
                return fail("--idle-timeout needs a number of milliseconds from 1 to 999999999");
            }
        } else if (name == "--vpn-token") {
            if (value.empty()) {
                return fail("--vpn-token needs a non-empty token");
            }
            options.vpnTokens.push_back(value);
        } else if (value.empty()) {
            // Taken as given, an empty name would silently mean "no file".
            return fail(name + " needs a file name");
        } else if (name == "--state") {
            options.stateFile = value;
        } else if (name == "--faults") {
            options.faultsFile = value;
        } else if (name == "--tls-cert") {
            options.tlsCert = value;
        } else {
            options.tlsKey = value;
        }
    }
    if (options.tlsCert.empty() != options.tlsKey.empty()) {
        return fail("--tls-cert and --tls-key go together");
    }
    result.options = std::move(options);
    return result;
}

std::string usage() {
    return "Usage: vantrel-emulator [options]\n"
           "Serves a local, in-memory wallet service and VPN service.\n"
           "\n"
           "  --host ADDR             address to listen on (default 127.0.0.1)\n"
           "  --port N                port to listen on, 0 for any free one (default 8080)\n"
           "  --initial-balance X     balance of every new wallet (default 100; 0 to\n"
           "                          10000000 in steps of 0.00000001)\n"
           "  --vpn-token TOKEN       also accept TOKEN on the VPN endpoints (repeatable)\n"
           "  --tls-cert FILE         PEM certificate chain; serve HTTPS (needs --tls-key)\n"
           "  --tls-key FILE          PEM private key for --tls-cert\n"
           "  --state FILE            load wallets, transactions and tokens from FILE, in\n"
           "                          the form GET /_emulator/state answers\n"
           "  --faults FILE           add the fault rules in FILE, in the form\n"
           "                          POST /_emulator/faults takes\n"
           "  --idle-timeout MS       close kept-alive connections idle this long (default\n"
           "                          30000)\n"
           "  --max-wallets N         refuse new wallets past N (default 10000)\n"
           "  --max-transactions N    refuse transactions past N in all (default 1000000)\n"
           "  --max-wallet-transactions N\n"
           "                          refuse transfers that would pass N in one wallet's\n"
           "                          history (default 100000)\n"
           "  --max-tokens N          live tokens per wallet; a login past N drops the\n"
           "                          oldest (default 8)\n"
           "  --max-fault-delay MS    refuse fault rules that ask to wait longer: a delay\n"
           "                          up to MS (0 to 60000, the default), a trickle pause\n"
           "                          up to MS and at most 10000\n"
           "  --quiet                 do not log requests on standard error\n"
           "  --help, -h              show this text\n"
           "  --version               show the version\n"
           "\n"
           "The first line on standard output is \"Listening on URL\" with the real port.\n";
}

}  // namespace vantrel::emulator
