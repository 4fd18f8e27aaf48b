#include "CommandLine.h"

#include <VantrelRestApiClient/Version.h>
#include <VantrelRestApiClient/VpnRestApiClient.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <fstream>

#include "Commands.h"
#include "Text.h"

namespace vantrel::cli {

namespace {

constexpr const char* kHelpHint = "Run with --help for more information.\n";

enum class Service { kWallet, kVpn, kBoth };

struct Parsed {
    std::string url;
    std::string token;
    std::string tokenFile;
    bool tokenGiven = false;
    bool json = false;
    std::string walletId;
    std::string region;
    bool allRegions = false;
    std::vector<std::string> helpTopic;
    ConnectionOptions connection;
    bool write = false;
};

struct Command {
    CLI::App* app;
    Service service;
    bool needsToken;
    int (*action)(const Invocation&);
};

// The variables that name a service's URL, its own first.
const char* ownUrlVariable(Service service) {
    switch (service) {
        case Service::kWallet:
            return "VANTREL_WALLET_URL";
        case Service::kVpn:
            return "VANTREL_VPN_URL";
        case Service::kBoth:
            break;
    }
    return "VANTREL_URL";
}

std::string urlHelp(const std::string& ownVariables) {
    const std::string fallback =
        ownVariables == "$VANTREL_URL" ? std::string() : ", then $VANTREL_URL";
    return "Base URL of the service (default: " + ownVariables + fallback + ", else " +
           kDefaultUrl + ")";
}

// Options that every command takes. They are declared on the top level and
// on each command (so that each command's help lists them, naming only the
// variables that apply to it); a command passes what it does not know on to
// its parent, so they work before or after it.
void addCommonOptions(CLI::App& app, Parsed& parsed, const std::string& urlDescription) {
    app.add_option("--url", parsed.url, urlDescription)->type_name("URL");
    app.add_flag("--json", parsed.json, "Print one JSON object instead of readable text");
    addConnectionOptions(app, parsed.connection);
}

void addTokenOptions(CLI::App& app, Parsed& parsed) {
    app.add_option("--token", parsed.token,
                   "Token from 'vantrel wallet login'; '-' reads it from standard input "
                   "(default: $VANTREL_TOKEN)")
        ->type_name("TOKEN")
        ->each([&parsed](const std::string&) { parsed.tokenGiven = true; });
    app.add_option("--token-file", parsed.tokenFile, "Read the token from the first line of FILE")
        ->type_name("FILE")
        ->each([&parsed](const std::string&) { parsed.tokenGiven = true; });
}

std::string serviceUrl(const Parsed& parsed, const Console& console, Service service) {
    if (!parsed.url.empty()) {
        return parsed.url;
    }
    for (const char* name : {ownUrlVariable(service), "VANTREL_URL"}) {
        if (std::optional<std::string> value = variable(console, name)) {
            return *value;
        }
    }
    return kDefaultUrl;
}

std::string firstLineOf(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        throw UsageError("cannot read the token file \"" + path + "\"");
    }
    std::optional<std::string> line;
    try {
        line = readFirstLine(file);
    } catch (const LineTooLong&) {
        throw UsageError("the first line of the token file \"" + path + "\" is longer than " +
                         std::to_string(kLineLimit) + " bytes");
    }
    if (!line || line->empty()) {
        throw UsageError("the token file \"" + path + "\" has no token on its first line");
    }
    return *line;
}

// The token from --token, --token - (standard input), --token-file or
// $VANTREL_TOKEN, in that order; empty when there is none.
std::string tokenFromSources(const Parsed& parsed, Console& console) {
    if (!parsed.token.empty() && !parsed.tokenFile.empty()) {
        throw UsageError("give the token once: --token or --token-file, not both");
    }
    if (!parsed.tokenFile.empty()) {
        return firstLineOf(parsed.tokenFile);
    }
    if (parsed.token == "-") {
        std::optional<std::string> token = console.secrets.read("Token: ");
        if (!token || token->empty()) {
            throw UsageError("no token on standard input (give it as the first line)");
        }
        return *token;
    }
    if (!parsed.token.empty()) {
        return parsed.token;
    }
    return variable(console, "VANTREL_TOKEN").value_or("");
}

// The token of a command that needs one, the same for every command: a file
// or standard input can hold a NUL byte, which the handles' const char*
// arguments would silently cut at.
std::string resolveToken(const Parsed& parsed, Console& console) {
    std::string token = tokenFromSources(parsed, console);
    if (token.empty()) {
        throw UsageError(
            "this command needs a token: set VANTREL_TOKEN, or pass --token-file FILE, "
            "--token - (standard input) or --token TOKEN");
    }
    if (token.find('\0') != std::string::npos) {
        throw UsageError("the token contains a NUL byte");
    }
    return token;
}

// What `vantrel wallet` alone (or any command that needs a subcommand and got
// none) says: the subcommands it has, one a line with what they do.
void listSubcommands(const CLI::App& group, const std::string& name, Console& console) {
    console.err << "error: '" << name << "' needs one of these commands:\n";
    std::size_t width = 0;
    const auto subcommands = group.get_subcommands([](const CLI::App*) { return true; });
    for (const CLI::App* sub : subcommands) {
        width = std::max(width, sub->get_name().size());
    }
    for (const CLI::App* sub : subcommands) {
        console.err << "  " << sub->get_name()
                    << std::string(width - sub->get_name().size() + 2, ' ')
                    << sub->get_description() << '\n';
    }
    console.err << "Run '" << name << " --help' for more information.\n";
}

// The closing lines of a help text, naming only what applies to the command.
constexpr const char* kAnywhere = "Options may come before or after the command.\n";
constexpr const char* kPreferTokenSources =
    "Prefer $VANTREL_TOKEN, --token-file FILE or --token - to --token TOKEN: other users of\n"
    "the machine can read a command line.\n";
constexpr const char* kPasswordSources =
    "Passwords are never taken from the command line: they are read from standard input\n"
    "(its first line) or, on a terminal, asked for without echo.\n";
constexpr const char* kExitStatus =
    "Exit status: 0 success, 1 the operation failed, 2 wrong usage.";

// `vantrel help [COMMAND...]`: the help of the command named by the words.
int showHelp(CLI::App& app, const std::vector<std::string>& topic, Console& console) {
    CLI::App* target = &app;
    std::string parents;  // "vantrel wallet" for "wallet status", as --help would say
    for (const std::string& word : topic) {
        CLI::App* next = nullptr;
        try {
            next = target->get_subcommand(word);
        } catch (const CLI::OptionNotFound&) {
        }
        if (next == nullptr || next->get_name() == "help") {
            writeError(console.err, "unknown command: " + word);
            console.err << kHelpHint;
            return kUsage;
        }
        parents += (parents.empty() ? "" : " ") + target->get_name();
        target = next;
    }
    // Not App::help(): that shows the help of the command chosen on this
    // command line, which is "help" itself.
    const std::string name =
        parents.empty() ? target->get_name() : parents + " " + target->get_name();
    console.out << target->get_formatter()->make_help(target, name, CLI::AppFormatMode::Normal);
    return kSuccess;
}

}  // namespace

int runCommandLine(const std::vector<std::string>& args, Console& console) {
    Parsed parsed;
    CLI::App app("Command line of the Vantrel wallet and VPN services.", "vantrel");
    app.failure_message([](const CLI::App*, const CLI::Error& error) {
        return "error: " + printable(error.what()) + "\n" + kHelpHint;
    });
    // "PROGRAM VERSION", as vantrel-emulator --version prints it.
    app.set_version_flag("--version",
                         std::string("vantrel ") + VANTREL_REST_API_CLIENT_VERSION_STRING);
    app.footer(std::string(kAnywhere) +
               "The wallet commands use $VANTREL_WALLET_URL, the VPN commands $VANTREL_VPN_URL,\n"
               "both fall back to $VANTREL_URL.\n" +
               kPreferTokenSources + kPasswordSources + kExitStatus);
    app.require_subcommand(1);
    app.fallthrough();  // inherited: what a command does not know goes to its parent
    addCommonOptions(app, parsed,
                     urlHelp("$VANTREL_WALLET_URL for the wallet commands, $VANTREL_VPN_URL for "
                             "the VPN commands"));
    addTokenOptions(app, parsed);

    CLI::App& help = *app.add_subcommand("help", "Show the help of vantrel or of a command");
    help.footer(kExitStatus);
    help.add_option("COMMAND", parsed.helpTopic, "A command, for instance: wallet status");

    std::vector<Command> commands;
    auto leaf = [&](CLI::App& parent, Service service, const char* name, const char* description,
                    bool needsToken, int (*action)(const Invocation&)) -> CLI::App& {
        CLI::App* command = parent.add_subcommand(name, description);
        const bool readsPassword = action == login || action == setPassword;
        command->footer(std::string(kAnywhere) + (needsToken ? kPreferTokenSources : "") +
                        (readsPassword ? kPasswordSources : "") + kExitStatus);
        addCommonOptions(*command, parsed,
                         service == Service::kBoth
                             ? urlHelp("$VANTREL_WALLET_URL for the wallet probes, "
                                       "$VANTREL_VPN_URL for the VPN probes")
                             : urlHelp(std::string("$") + ownUrlVariable(service)));
        if (needsToken) {
            addTokenOptions(*command, parsed);
        }
        commands.push_back({command, service, needsToken, action});
        return *command;
    };

    const Service wallet = Service::kWallet;
    CLI::App& walletApp = *app.add_subcommand("wallet", "Wallet service");
    walletApp.footer(std::string(kAnywhere) + kExitStatus);
    walletApp.require_subcommand(1);
    leaf(walletApp, wallet, "create", "Create a wallet; prints its id and generated password",
         false, createWallet);
    leaf(walletApp, wallet, "login", "Log in to a wallet; prints a token", false, login)
        .add_option("--id", parsed.walletId, "Wallet id (the login)")
        ->required();
    leaf(walletApp, wallet, "status", "Show the balance and the earning balance", true,
         walletStatus);
    leaf(walletApp, wallet, "set-password", "Set a new password, read like the login's", true,
         setPassword);
    leaf(walletApp, wallet, "history", "List the wallet's transactions", true, transactionsHistory);

    const Service vpn = Service::kVpn;
    CLI::App& vpnApp = *app.add_subcommand("vpn", "VPN service");
    vpnApp.footer(std::string(kAnywhere) + kExitStatus);
    vpnApp.require_subcommand(1);
    const std::vector<std::string> regionNames(std::begin(VpnRestApiClient::kRegionNames),
                                               std::end(VpnRestApiClient::kRegionNames));
    CLI::App& credentials = leaf(
        vpnApp, vpn, "credentials",
        "Show the server, port and password of a region, or of every region", true, vpnCredentials);
    CLI::Option* region =
        credentials
            .add_option("REGION", parsed.region, "One of " + CLI::detail::join(regionNames, ", "))
            ->transform(CLI::IsMember(regionNames, CLI::ignore_case));
    credentials
        .add_flag("--all-regions", parsed.allRegions,
                  "Every region at once, fetched side by side, in place of REGION")
        ->excludes(region);
    leaf(vpnApp, vpn, "regions", "Show the active clients of every region", true, vpnRegions);

    // Both services at one URL, read-only unless --write.
    leaf(app, Service::kBoth, "check",
         "Probe both services: each read-only operation twice on one handle, one line each", true,
         checkServices)
        .add_flag("--write", parsed.write,
                  "Also create a wallet, log in to it and change its password (without a token, "
                  "the probes use the new wallet's)");

    if (args.empty()) {
        console.out << app.help();
        return kSuccess;
    }
    try {
        // CLI11 takes the arguments last first.
        app.parse(std::vector<std::string>(args.rbegin(), args.rend()));
    } catch (const CLI::RequiredError& error) {
        // "A subcommand is required" also when a misspelt one was given: name it.
        const std::vector<std::string> extras = app.remaining(true);
        if (!extras.empty() && !extras.front().empty() && extras.front().front() != '-') {
            writeError(console.err, "unknown command: " + extras.front());
            console.err << kHelpHint;
        } else if (walletApp.parsed() && walletApp.get_subcommands().empty()) {
            listSubcommands(walletApp, "vantrel wallet", console);
        } else if (vpnApp.parsed() && vpnApp.get_subcommands().empty()) {
            listSubcommands(vpnApp, "vantrel vpn", console);
        } else if (app.get_subcommands().empty()) {
            listSubcommands(app, "vantrel", console);
        } else {
            app.exit(error, console.out, console.err);
        }
        return kUsage;
    } catch (const CLI::ParseError& error) {
        const int status = app.exit(error, console.out, console.err);
        return status == 0 ? kSuccess : kUsage;
    }
    if (help.parsed()) {
        return showHelp(app, parsed.helpTopic, console);
    }

    const auto chosen = std::find_if(commands.begin(), commands.end(),
                                     [](const Command& command) { return command.app->parsed(); });
    if (chosen == commands.end()) {  // require_subcommand makes this unreachable
        console.err << "error: no command given\n" << kHelpHint;
        return kUsage;
    }

    try {
        if (parsed.tokenGiven && !chosen->needsToken) {
            throw UsageError(chosen->app->get_name() +
                             " takes no token: --token and --token-file are not options of it");
        }
        const bool both = chosen->service == Service::kBoth;
        Invocation call{console,
                        serviceUrl(parsed, console, both ? Service::kWallet : chosen->service),
                        {},
                        parsed.json,
                        parsed.walletId,
                        parsed.region,
                        resolveConnection(parsed.connection, console),
                        parsed.write,
                        both ? serviceUrl(parsed, console, Service::kVpn) : std::string(),
                        parsed.allRegions};
        if (chosen->action == checkServices && parsed.write) {
            // The wallet it creates gives the token when none is given.
            call.token = tokenFromSources(parsed, console);
            if (call.token.find('\0') != std::string::npos) {
                throw UsageError("the token contains a NUL byte");
            }
        } else if (chosen->needsToken) {
            call.token = resolveToken(parsed, console);
        }
        return chosen->action(call);
    } catch (const UsageError& error) {
        writeError(console.err, error.what());
        console.err << kHelpHint;
        return kUsage;
    } catch (const LineTooLong& error) {  // a token or a password on standard input
        writeError(console.err, error.what());
        console.err << kHelpHint;
        return kUsage;
    } catch (const std::exception& error) {
        writeError(console.err, error.what());
        return kFailed;
    } catch (...) {
        console.err << "error: an unknown exception ended the operation\n";
        return kFailed;
    }
}

}  // namespace vantrel::cli
