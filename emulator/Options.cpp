#include "Options.h"

#include <arpa/inet.h>

#include <CLI/CLI.hpp>
#include <charconv>
#include <cstdlib>
#include <functional>
#include <iomanip>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "Faults.h"

namespace vantrel::emulator {
namespace {

// A whole number from `least` to `most` written in decimal digits alone: no
// sign, no space, no fraction; none otherwise. The one reader of every
// number option but the balance.
std::optional<unsigned long> wholeNumber(const std::string& text, unsigned long least,
                                         unsigned long most) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    unsigned long value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end || value < least || value > most) {
        return std::nullopt;
    }
    return value;
}

// A number written as JSON writes one, as amounts in requests are: no hex, no "inf",
// no spaces around it.
bool parseAmount(const std::string& text, Units& out) {
    // The JSON parser skips whitespace around a value, so it has to be refused here.
    if (text.empty() || text.find_first_of(" \t\r\n") != std::string::npos) {
        return false;
    }
    // Invalid text gives a discarded value, which is_number() answers false for, so toUnits sees
    // real numbers only.
    const nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    return value.is_number() && toUnits(value.get<double>(), out) == nullptr;
}

// The largest count or time an option takes: what the help texts promise.
constexpr unsigned long kLargestOption = 999999999;

// Only literals and "localhost": resolving other names could wait on a resolver that the
// machine may not be able to reach, and the emulator is meant for this host anyway.
bool isListenableHost(const std::string& host) {
    // Sixteen bytes hold an IPv6 address, the larger of the two forms. The bytes are not used;
    // what counts is whether inet_pton accepts the text.
    unsigned char address[16];
    return host == "localhost" || ::inet_pton(AF_INET, host.c_str(), address) == 1 ||
           ::inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// "100", "0.00000001": as an amount is written, never in exponent form.
std::string coins(Units units) {
    // Eight decimals show a single unit exactly. 100 coins print as "100.00000000"; trimming zeros
    // stops at the point, which is then removed too, so the zeros of "100" itself survive.
    std::ostringstream text;
    text << std::fixed << std::setprecision(8) << toNumber(units);
    std::string out = text.str();
    out.erase(out.find_last_not_of('0') + 1);
    if (out.back() == '.') {
        out.pop_back();
    }
    return out;
}

// The options that set a cap of Limits, with the member each sets.
struct CapOption {
    // Also used in the message that refuses a bad value.
    const char* name;
    std::size_t Limits::*member;
    const char* what;
};
// A new cap needs only a row here: defineOptions makes the option, its default in the help and its
// check from the table.
constexpr CapOption kCapOptions[] = {
    {"--max-wallets", &Limits::maxWallets, "refuse new wallets past N"},
    {"--max-transactions", &Limits::maxTransactions, "refuse transactions past N in all"},
    {"--max-wallet-transactions", &Limits::maxTransactionsPerWallet,
     "refuse transfers that would pass N in one wallet's history"},
    {"--max-tokens", &Limits::maxTokensPerWallet,
     "live tokens per wallet; a login past N drops the oldest"},
};

// The descriptions get what the names leave: 80 - 26 = 54 characters a line.
constexpr std::size_t kNameColumn = 26;
constexpr std::size_t kLineWidth = 80;

// Breaks a description into lines that fit beside the names; CLI11 indents each line.
std::string wrapped(const std::string& text, std::size_t width) {
    // Reading by words folds runs of whitespace into one space. A word that is wider than `width`
    // is not split but gets a line of its own.
    std::istringstream words(text);
    std::string out;
    std::size_t line = 0;
    for (std::string word; words >> word;) {
        // The 1 is the space that would go before the word. With width 54 and 50 characters on the
        // line, a word of 3 still fits and one of 4 moves down.
        if (line > 0 && line + 1 + word.size() > width) {
            out += '\n';
            line = 0;
        } else if (line > 0) {
            out += ' ';
            ++line;
        }
        out += word;
        line += word.size();
    }
    return out;
}

// The help as the README's table reads it: the long name first ("--help, -h"), then the
// value's name, with the description wrapped beside them.
class HelpFormatter : public CLI::Formatter {
public:
    // Must match the width that make_option_desc subtracts, or the wrapped lines would not fit
    // beside the names.
    HelpFormatter() { column_width(kNameColumn); }

    // Puts the usage line ahead of the description.
    std::string make_help(const CLI::App* app, std::string name,
                          CLI::AppFormatMode mode) const override {
        return make_usage(app, std::move(name)) + make_description(app) + make_groups(app, mode) +
               "\n" + make_footer(app);
    }
    std::string make_option_name(const CLI::Option* option, bool) const override {
        std::vector<std::string> names;
        for (const std::string& name : option->get_lnames()) {
            names.push_back("--" + name);
        }
        for (const std::string& name : option->get_snames()) {
            names.push_back("-" + name);
        }
        return CLI::detail::join(names, ", ");
    }
    std::string make_option_desc(const CLI::Option* option) const override {
        return wrapped(option->get_description(), kLineWidth - kNameColumn);
    }
};

// ValidationError is a kind of CLI::ParseError, so parseOptions catches it and its message becomes
// the error text.
[[noreturn]] void refuse(std::string message) { throw CLI::ValidationError(std::move(message)); }

// Every option once: its names, what its value is called, its help and what it sets.
void defineOptions(CLI::App& app, Options& options) {
    app.name("vantrel-emulator");
    app.description("Serves a local, in-memory wallet service and VPN service.");
    app.formatter(std::make_shared<HelpFormatter>());
    app.footer("The first line on standard output is \"Listening on URL\" with the real port.");
    // An ordinary flag, so that a wrong argument beside it is still refused.
    app.set_help_flag();

    // Each occurrence is checked and applied as it is read: the last one given wins, and
    // a repeatable one collects them all.
    auto value = [&app](const char* name, const char* type, const std::string& description,
                        std::function<void(const std::string&)> apply) {
        app.add_option_function<std::string>(name, std::move(apply), description)
            ->type_name(type)
            ->trigger_on_parse();
    };
    // Taken as given, an empty name would silently mean "no file".
    auto file = [](const char* name, std::string& out) {
        return [name, &out](const std::string& text) {
            if (text.empty()) {
                refuse(std::string(name) + " needs a file name");
            }
            out = text;
        };
    };

    value("--host", "ADDR", "address to listen on (default " + options.host + ")",
          [&options](const std::string& text) {
              if (!isListenableHost(text)) {
                  refuse("--host needs an IPv4 or IPv6 address, or localhost");
              }
              options.host = text;
          });
    value("--port", "N",
          "port to listen on, 0 for any free one (default " + std::to_string(options.port) + ")",
          [&options](const std::string& text) {
              const std::optional<unsigned long> port = wholeNumber(text, 0, 65535);
              if (!port) {
                  refuse("--port needs a number from 0 to 65535");
              }
              options.port = static_cast<unsigned short>(*port);
          });
    const std::string balances = "0 to " + coins(kMaxUnits) + " in steps of " + coins(1);
    value("--initial-balance", "X",
          "balance of every new wallet (default " + coins(options.initialBalance) + "; " +
              balances + ")",
          [&options, balances](const std::string& text) {
              if (!parseAmount(text, options.initialBalance)) {
                  refuse("--initial-balance needs a number from " + balances);
              }
          });
    value("--vpn-token", "TOKEN", "also accept TOKEN on the VPN endpoints (repeatable)",
          [&options](const std::string& text) {
              if (text.empty()) {
                  refuse("--vpn-token needs a non-empty token");
              }
              options.vpnTokens.push_back(text);
          });
    value("--tls-cert", "FILE", "PEM certificate chain; serve HTTPS (needs --tls-key)",
          file("--tls-cert", options.tlsCert));
    value("--tls-key", "FILE", "PEM private key for --tls-cert", file("--tls-key", options.tlsKey));
    value("--state", "FILE",
          "load wallets, transactions and tokens from FILE, in the form GET /_emulator/state "
          "answers",
          file("--state", options.stateFile));
    value("--faults", "FILE",
          "add the fault rules in FILE, in the form POST /_emulator/faults takes",
          file("--faults", options.faultsFile));
    value("--idle-timeout", "MS",
          "close kept-alive connections idle this long (default " +
              std::to_string(options.idleTimeout.count()) + ")",
          [&options](const std::string& text) {
              const std::optional<unsigned long> ms = wholeNumber(text, 1, kLargestOption);
              if (!ms) {
                  refuse("--idle-timeout needs a number of milliseconds from 1 to 999999999");
              }
              options.idleTimeout = std::chrono::milliseconds(*ms);
          });
    for (const CapOption& cap : kCapOptions) {
        value(cap.name, "N",
              std::string(cap.what) + " (default " + std::to_string(options.limits.*(cap.member)) +
                  ")",
              [&options, cap](const std::string& text) {
                  const std::optional<unsigned long> count = wholeNumber(text, 1, kLargestOption);
                  if (!count) {
                      refuse(std::string(cap.name) + " needs a number from 1 to 999999999");
                  }
                  options.limits.*(cap.member) = *count;
              });
    }
    const std::string maxDelay = std::to_string(FaultRules::kMaxDelayMs);
    const std::string maxPause = std::to_string(FaultRules::kMaxTricklePauseMs);
    value("--max-fault-delay", "MS",
          "refuse fault rules that ask to wait longer: a delay up to MS (0 to " + maxDelay +
              ", the default), a trickle pause up to MS and at most " + maxPause,
          [&options, maxDelay, maxPause](const std::string& text) {
              const std::optional<unsigned long> ms =
                  wholeNumber(text, 0, static_cast<unsigned long>(FaultRules::kMaxDelayMs));
              if (!ms) {
                  refuse("--max-fault-delay needs a number of milliseconds from 0 to " + maxDelay +
                         ", the built-in maximum (a trickle pause stays at most " + maxPause + ")");
              }
              options.limits.maxFaultDelay = std::chrono::milliseconds(*ms);
          });
    app.add_flag("--quiet", options.quiet, "do not log requests on standard error")
        ->disable_flag_override();
    app.add_flag("--help,-h", options.help, "show this text")->disable_flag_override();
    app.add_flag("--version", options.version, "show the version")->disable_flag_override();
}

// CLI11 reads "--name=" as "--name" alone and takes the next argument as its value; given
// apart, the empty value reaches the option's check instead.
std::vector<std::string> withEmptyValuesApart(const CLI::App& app,
                                              const std::vector<std::string>& args) {
    std::vector<std::string> out;
    for (const std::string& arg : args) {
        // The argument without its last character. If the first '=' stands right at that length,
        // the argument ends in its only '=': "--host=" gives "--host", while "--host=a=" does not
        // match and passes unchanged.
        const std::string name = arg.substr(0, arg.size() - 1);
        const CLI::Option* option = arg.rfind("--", 0) == 0 && arg.find('=') == name.size()
                                        ? app.get_option_no_throw(name)
                                        : nullptr;
        // Flags take no value, so "--quiet=" goes through as written; split up, it would leave a
        // stray empty argument.
        if (option != nullptr && option->get_items_expected_max() != 0) {
            out.push_back(name);
            out.emplace_back();
        } else {
            out.push_back(arg);
        }
    }
    return out;
}

}  // namespace

// Gives either options or an error text, never both; the CLI11 parse errors caught here do not
// reach the caller.
ParsedOptions parseOptions(const std::vector<std::string>& args) {
    ParsedOptions result;
    // Declared before `app`, whose checks refer to it, so it is also destroyed after it.
    Options options;
    CLI::App app;
    defineOptions(app, options);
    // Needs the options defined already, because it looks each name up in `app`.
    const std::vector<std::string> given = withEmptyValuesApart(app, args);
    try {
        // CLI11 takes the arguments last first.
        app.parse(std::vector<std::string>(given.rbegin(), given.rend()));
    } catch (const CLI::ParseError& error) {
        result.error = error.what();
        return result;
    }
    // Differs when just one of the two is given. This cannot be checked while parsing, since
    // either may come first.
    if (options.tlsCert.empty() != options.tlsKey.empty()) {
        result.error = "--tls-cert and --tls-key go together";
        return result;
    }
    result.options = std::move(options);
    return result;
}

// Defines the options on fresh defaults, so the help shows the built-in values whatever was given
// on the command line.
std::string usage() {
    Options defaults;
    CLI::App app;
    defineOptions(app, defaults);
    return app.help();
}

}  // namespace vantrel::emulator
