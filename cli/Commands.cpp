#include "Commands.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstring>
#include <functional>

#include "Actions.h"

#ifndef VANTREL_CLI_VERSION
#define VANTREL_CLI_VERSION "unknown"
#endif

namespace vantrel::cli {

namespace {

constexpr const char* kHelpHint = "Run with --help for more information.\n";

struct Parsed {
    std::string url;
    std::string token;
    bool json = false;
    std::string walletId;
    std::string region;
};

struct Command {
    CLI::App* app;
    bool needsToken;
    int (*action)(const Invocation&);
};

// The options that every command takes. They are on the top level too, so
// that "vantrel --json wallet status" works as well.
void addCommonOptions(CLI::App& app, Parsed& parsed) {
    app.add_option(
        "--url", parsed.url,
        std::string("Base URL of the service (default: $VANTREL_URL, else ") + kDefaultUrl + ")");
    app.add_flag("--json", parsed.json, "Print one JSON object instead of readable text");
}

void addToken(CLI::App& app, Parsed& parsed) {
    app.add_option("--token", parsed.token,
                   "Token from 'vantrel wallet login' (default: $VANTREL_TOKEN)");
}

std::string valueOr(const std::string& given, const Console& console, const char* variable,
                    const std::string& fallback) {
    if (!given.empty()) {
        return given;
    }
    if (console.environment) {
        const std::optional<std::string> value = console.environment(variable);
        if (value && !value->empty()) {
            return *value;
        }
    }
    return fallback;
}

}  // namespace

int reportFailure(const Invocation& call, const std::string& text) {
    call.console.err << "error: " << text << '\n';
    return kFailed;
}

bool fitsCapacity(const char* buffer) {
    return std::strlen(buffer) < static_cast<std::size_t>(kTextCapacity);
}

int runCommandLine(const std::vector<std::string>& args, Console& console) {
    Parsed parsed;
    CLI::App app("Command line of the Vantrel wallet and VPN services.", "vantrel");
    app.failure_message([](const CLI::App*, const CLI::Error& error) {
        return "error: " + std::string(error.what()) + "\n" + kHelpHint;
    });
    app.set_version_flag("--version", VANTREL_CLI_VERSION);
    app.footer(
        "Passwords are never taken from the command line: they are read from standard input\n"
        "(its first line) or, on a terminal, asked for without echo.\n"
        "Exit status: 0 success, 1 the operation failed, 2 wrong usage.");
    app.require_subcommand(1);
    app.fallthrough();  // inherited: options of the top level are accepted after a command
    addCommonOptions(app, parsed);

    std::vector<Command> commands;
    auto leaf = [&](CLI::App& parent, const char* name, const char* description, bool needsToken,
                    int (*action)(const Invocation&)) -> CLI::App& {
        CLI::App* command = parent.add_subcommand(name, description);
        addCommonOptions(*command, parsed);
        if (needsToken) {
            addToken(*command, parsed);
        }
        commands.push_back({command, needsToken, action});
        return *command;
    };

    CLI::App& wallet = *app.add_subcommand("wallet", "Wallet service");
    wallet.require_subcommand(1);
    leaf(wallet, "create", "Create a wallet; prints its id and generated password", false,
         createWallet);
    leaf(wallet, "login", "Log in to a wallet; prints a token", false, login)
        .add_option("--id", parsed.walletId, "Wallet id (the login)")
        ->required();
    leaf(wallet, "status", "Show the balance and the earning balance", true, walletStatus);
    leaf(wallet, "set-password", "Set a new password, read like the login's", true, setPassword);
    leaf(wallet, "history", "List the wallet's transactions", true, transactionsHistory);

    CLI::App& vpn = *app.add_subcommand("vpn", "VPN service");
    vpn.require_subcommand(1);
    std::vector<std::string> regionNames(std::begin(kRegions), std::end(kRegions));
    leaf(vpn, "credentials", "Show the server, port and password of a region", true, vpnCredentials)
        .add_option("REGION", parsed.region, "One of " + CLI::detail::join(regionNames, ", "))
        ->required()
        ->transform(CLI::IsMember(regionNames, CLI::ignore_case));
    leaf(vpn, "regions", "Show the active clients of every region", true, vpnRegions);

    try {
        // CLI11 takes the arguments last first.
        app.parse(std::vector<std::string>(args.rbegin(), args.rend()));
    } catch (const CLI::RequiredError& error) {
        // "A subcommand is required" also when a misspelt one was given: name it.
        const std::vector<std::string> extras = app.remaining(true);
        if (!extras.empty() && !extras.front().empty() && extras.front().front() != '-') {
            console.err << "error: unknown command: " << extras.front() << '\n' << kHelpHint;
        } else {
            app.exit(error, console.out, console.err);
        }
        return kUsage;
    } catch (const CLI::ParseError& error) {
        const int status = app.exit(error, console.out, console.err);
        return status == 0 ? kSuccess : kUsage;
    }

    const auto chosen = std::find_if(commands.begin(), commands.end(),
                                     [](const Command& command) { return command.app->parsed(); });
    if (chosen == commands.end()) {  // require_subcommand makes this unreachable
        console.err << "error: no command given\n" << kHelpHint;
        return kUsage;
    }

    Invocation call{console,
                    valueOr(parsed.url, console, "VANTREL_URL", kDefaultUrl),
                    valueOr(parsed.token, console, "VANTREL_TOKEN", ""),
                    parsed.json,
                    parsed.walletId,
                    parsed.region};
    try {
        if (chosen->needsToken && call.token.empty()) {
            throw UsageError("this command needs a token: pass --token TOKEN or set VANTREL_TOKEN");
        }
        return chosen->action(call);
    } catch (const UsageError& error) {
        console.err << "error: " << error.what() << '\n' << kHelpHint;
        return kUsage;
    } catch (const std::exception& error) {
        console.err << "error: " << error.what() << '\n';
        return kFailed;
    } catch (...) {
        console.err << "error: an unknown exception ended the operation\n";
        return kFailed;
    }
}

}  // namespace vantrel::cli
