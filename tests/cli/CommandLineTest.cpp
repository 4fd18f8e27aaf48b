// How `vantrel` treats its command line: help, usage errors, failed
// operations, and where the URL and the token come from.
#include <cstdio>
#include <fstream>
#include <map>

#include "CliTestSupport.h"
#include "LoopbackPorts.h"

namespace vantrel::testing {
namespace {

// Drives the `vantrel` command end to end and checks its exit status, standard output and standard
// error against tables of cases. Status 2 means the command line was refused, 1 that the operation
// failed, 0 success. Suites built on CliTest start one emulator before their first test and stop
// it after the last. Their vantrel() helper appends that emulator's --url, while tests about help,
// the default URL or the environment call runVantrel() directly so that no option is added behind
// their back. Wallet tests first create a wallet and log in to get a real token.
struct UsageCase {
    const char* name;
    std::vector<std::string> args;  // --url of the emulator is appended
    // A std::string rather than a C string because PasswordWithNul feeds six bytes with a NUL in
    // the middle, which a const char* would cut to "ab".
    std::string stdinText;
    // Matched as a substring, so "--token" in TokenFileOnLogin is also found in a message that
    // names "--token-file".
    const char* errorMentions;  // a part of the message on standard error
    friend void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }
};

// Every case would reach the service (and fail there with status 1, or
// succeed) if the command line were not refused first.
const std::vector<UsageCase> kUsageCases = {
    {"UnknownCommand", {"frobnicate"}, "", "frobnicate"},
    {"UnknownWalletCommand", {"wallet", "frobnicate", "--token", "t"}, "", "frobnicate"},
    {"UnknownOption", {"wallet", "create", "--bogus"}, "", "--bogus"},
    {"ExtraArgument", {"wallet", "status", "--token", "t", "extra"}, "", "extra"},
    {"TokenOnCreate", {"wallet", "create", "--token", "t"}, "", "--token"},
    {"TokenBeforeCreate", {"--token", "t", "wallet", "create"}, "", "--token"},
    {"TokenFileOnLogin",
     {"wallet", "login", "--id", "w", "--token-file", "/dev/null"},
     "p\n",
     "--token"},
    {"TokenAndTokenFile",
     {"wallet", "status", "--token", "t", "--token-file", "/dev/null"},
     "",
     "not both"},
    {"MissingTokenFile",
     {"wallet", "status", "--token-file", "/nonexistent/token"},
     "",
     "/nonexistent/token"},
    {"EmptyTokenFile", {"wallet", "status", "--token-file", "/dev/null"}, "", "/dev/null"},
    {"EmptyTokenOnStandardInput", {"vpn", "regions", "--token", "-"}, "", "standard input"},
    {"HelpOfUnknownCommand", {"help", "wallet", "frobnicate"}, "", "frobnicate"},
    {"PasswordOptionOnLogin",
     {"wallet", "login", "--id", "w", "--password", "p"},
     "p\n",
     "--password"},
    {"StatusWithoutToken", {"wallet", "status"}, "", "token"},
    {"HistoryWithoutToken", {"wallet", "history"}, "", "token"},
    {"SetPasswordWithoutToken", {"wallet", "set-password"}, "new-password\n", "token"},
    {"RegionsWithoutToken", {"vpn", "regions"}, "", "token"},
    {"CredentialsWithoutToken", {"vpn", "credentials", "LONDON"}, "", "token"},
    {"EmptyToken", {"wallet", "status", "--token", ""}, "", "token"},
    {"CredentialsWithoutRegion", {"vpn", "credentials", "--token", "t"}, "", "REGION"},
    {"UnknownRegion", {"vpn", "credentials", "MOON", "--token", "t"}, "", "MOON"},
    {"LoginWithoutId", {"wallet", "login"}, "password\n", "--id"},
    {"LoginWithoutPassword", {"wallet", "login", "--id", "w"}, "", "password"},
    {"SetPasswordWithoutPassword", {"wallet", "set-password", "--token", "t"}, "", "password"},
    {"PasswordWithNul", {"wallet", "login", "--id", "w"}, std::string("ab\0cd\n", 6), "NUL"},
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one that CliTest already has.
class UsageErrorTest : public CliTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(UsageErrorTest, ExitsWithTwoAndSaysWhyOnStandardError) {
    const UsageCase& c = GetParam();
    const CliRun run = vantrel(c.args, {c.stdinText, {}});
    EXPECT_EQ(run.exitStatus, 2) << describe(c.args, run);
    EXPECT_EQ(run.out, "") << describe(c.args, run);
    // rfind with position 0 can match only at the start, so this is a "starts with" check.
    EXPECT_EQ(run.err.rfind("error: ", 0), 0u) << describe(c.args, run);
    EXPECT_TRUE(contains(run.err, c.errorMentions)) << describe(c.args, run);
    // Besides the reason, every refusal has to point the user to the help.
    EXPECT_TRUE(contains(run.err, "--help")) << describe(c.args, run);
}

// The case's name becomes the last part of the test's name. GoogleTest accepts only letters,
// digits and underscores there, and the names in one table must differ.
INSTANTIATE_TEST_SUITE_P(CommandLine, UsageErrorTest, ::testing::ValuesIn(kUsageCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct HelpCase {
    const char* name;
    std::vector<std::string> args;
    // Searched for anywhere in the output. A trailing space ends the command's name, so "Usage:
    // vantrel vpn " does not match the usage line of a longer word.
    const char* usageLine;
    std::vector<std::string> mentions;
    friend void PrintTo(const HelpCase& c, std::ostream* os) { *os << c.name; }
};

// An empty command line counts as a request for help and exits with 0. EdgeTest expects 2 when
// only an option such as --json, or only a group such as `wallet`, is given.
const std::vector<HelpCase> kHelpCases = {
    {"Top", {"--help"}, "Usage: vantrel ", {"wallet", "vpn", "--url", "--json"}},
    {"NoArguments", {}, "Usage: vantrel ", {"wallet", "vpn", "help", "--token-file"}},
    {"HelpCommand", {"help"}, "Usage: vantrel [OPTIONS] SUBCOMMAND", {"wallet", "vpn"}},
    {"HelpOfACommand",
     {"help", "wallet", "status"},
     "Usage: vantrel wallet status ",
     {"--token", "--token-file"}},
    {"HelpOfAGroup", {"help", "vpn"}, "Usage: vantrel vpn ", {"credentials", "regions"}},
    {"Wallet",
     {"wallet", "--help"},
     "Usage: vantrel wallet ",
     {"create", "login", "status", "set-password", "history"}},
    {"Vpn", {"vpn", "-h"}, "Usage: vantrel vpn ", {"credentials", "regions"}},
    {"Login", {"wallet", "login", "--help"}, "Usage: vantrel wallet login ", {"--id", "--url"}},
    // Help comes before the token check.
    {"Status", {"wallet", "status", "--help"}, "Usage: vantrel wallet status ", {"--token"}},
    {"SetPassword",
     {"wallet", "set-password", "--help"},
     "Usage: vantrel wallet set-password ",
     {"--token"}},
    {"Credentials",
     {"vpn", "credentials", "--help"},
     "Usage: vantrel vpn credentials ",
     {"REGION", "USA-EAST", "SINGAPORE", "FRANKFURT", "LONDON", "USA-WEST"}},
};

// Not built on CliTest: help has to work with no service running, so no emulator is started.
class HelpTest : public ::testing::TestWithParam<HelpCase> {};

TEST_P(HelpTest, PrintsTheCommandsUsageAndExitsWithZero) {
    const HelpCase& c = GetParam();
    // No --url is added here. With one, NoArguments would no longer be an empty command line.
    const CliRun run = runVantrel(c.args);
    EXPECT_EQ(run.exitStatus, 0) << describe(c.args, run);
    EXPECT_EQ(run.err, "") << describe(c.args, run);
    EXPECT_TRUE(contains(run.out, c.usageLine)) << describe(c.args, run);
    for (const auto& word : c.mentions) {
        EXPECT_TRUE(contains(run.out, word)) << word << " missing in " << describe(c.args, run);
    }
}

INSTANTIATE_TEST_SUITE_P(CommandLine, HelpTest, ::testing::ValuesIn(kHelpCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A case whose command line is valid but whose request the emulator turns down. The cases differ
// from UsageCase in status, 1 instead of 2, and in that the whole error text is compared.
struct FailureCase {
    const char* name;
    std::vector<std::string> args;  // --url of the emulator is appended
    std::string stdinText;
    const char* lastError;  // what the handle's LastError says, after "error: "
    friend void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }
};

// Operations that reach the service and fail there: the handle's LastError
// goes to standard error.
const std::vector<FailureCase> kFailureCases = {
    {"StatusUnknownToken",
     {"wallet", "status", "--token", "unknown"},
     "",
     "Cannot get the wallet status. Status code: 401; the service says: missing or unknown token"},
    {"HistoryUnknownToken",
     {"wallet", "history", "--token", "unknown", "--json"},
     "",
     "Cannot get transactions history for the wallet. Status code: 401; the service says: missing "
     "or unknown token"},
    {"SetPasswordUnknownToken",
     {"wallet", "set-password", "--token", "unknown"},
     "long-enough-password\n",
     "Cannot change password for the wallet. Status code: 401; the service says: missing or "
     "unknown token"},
    {"LoginUnknownWallet",
     {"wallet", "login", "--id", "0000", "--json"},
     "password\n",
     "Cannot login to the wallet. Status code: 401; the service says: wrong wallet id or password"},
    {"CredentialsUnknownToken",
     {"vpn", "credentials", "FRANKFURT", "--token", "unknown"},
     "",
     "Cannot get server credentials. Status code: 401; the service says: missing or unknown token"},
    {"RegionsUnknownToken",
     {"vpn", "regions", "--token", "unknown", "--json"},
     "",
     "Cannot get regions list. Status code: 401; the service says: missing or unknown token"},
};

// A suite of its own, so it gets its own emulator. No wallet is created in it, which is why the id
// "0000" and the token "unknown" cannot match one.
class FailedOperationTest : public CliTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailedOperationTest, ExitsWithOneAndPrintsLastError) {
    const FailureCase& c = GetParam();
    const CliRun run = vantrel(c.args, {c.stdinText, {}});
    EXPECT_EQ(run.exitStatus, 1) << describe(c.args, run);
    // Holds for the cases with --json too: a failure prints no JSON object, and the error stays
    // plain text on standard error.
    EXPECT_EQ(run.out, "") << describe(c.args, run);
    // Exact equality, so nothing may be printed before or after the one line. The words after "the
    // service says:" come from the emulator's reply, and changing them there breaks these cases.
    EXPECT_EQ(run.err, std::string("error: ") + c.lastError + "\n") << describe(c.args, run);
}

INSTANTIATE_TEST_SUITE_P(CommandLine, FailedOperationTest, ::testing::ValuesIn(kFailureCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A port where nothing listens.
std::string deadUrl() { return refusingLoopbackUrl(); }

TEST(CommandLineTransport, NoServiceAtTheUrlExitsWithOneAndNamesTheUrl) {
    // Kept in a variable because the same URL must be both passed to the command and looked for in
    // its message.
    const std::string dead = deadUrl();
    const std::vector<std::string> args = {"wallet", "create", "--url", dead};
    const CliRun run = runVantrel(args);
    EXPECT_EQ(run.exitStatus, 1) << describe(args, run);
    EXPECT_EQ(run.out, "");
    // Only the beginning is fixed; the text that follows describes the connection failure and is
    // checked in part below.
    EXPECT_EQ(run.err.rfind("error: Exception by creating wallet. Message: ", 0), 0u)
        << describe(args, run);
    // The line break in the expected text makes sure that the URL ends its line, with nothing
    // appended to it.
    EXPECT_TRUE(contains(run.err, "no service answered at " + dead + "\n")) << run.err;
    // Not the default URL: no advice to start the emulator there.
    EXPECT_FALSE(contains(run.err, "vantrel-emulator")) << run.err;
}

// The counterpart of the test above: with no --url given, the message must name the default URL
// and mention the emulator.
TEST(CommandLineTransport, NoServiceAtTheDefaultUrlSaysHowToStartTheEmulator) {
    // Skipped when something answers on the default port of this machine.
    const std::vector<std::string> args = {"vpn", "regions", "--token", "t"};
    const CliRun run = runVantrel(args);
    // The run itself is the probe for a listener. GTEST_SKIP returns from the test, so the checks
    // below run only after a refused connection.
    if (!contains(run.err, "Failed to connect")) {
        GTEST_SKIP() << "a service listens on the default URL: " << run.err;
    }
    EXPECT_EQ(run.exitStatus, 1) << describe(args, run);
    EXPECT_TRUE(contains(run.err, "no service answered at http://127.0.0.1:8080\n")) << run.err;
    EXPECT_TRUE(contains(run.err, "vantrel-emulator")) << run.err;
}

// Where `wallet status` takes its URL and token from: the option first, then
// the environment.
struct SourceCase {
    const char* name;
    // True passes the emulator's URL as --url. The option is never a dead URL, so a case shows its
    // precedence by succeeding although the environment names a dead one.
    bool urlOption;
    const char* envUrl;  // "good", "dead" or "" (unset)
    bool tokenOption;
    const char* envToken;  // "good", "bad" or "" (unset)
    // Read only when tokenOption is true: "good" stands for the wallet's token, anything else for
    // a token that the emulator does not know.
    const char* optionToken;
    int exitStatus;
    friend void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.name; }
};

// Each case ends with another status if the precedence is reversed. With UrlOptionBeatsEnvironment
// the dead URL would give 1 instead of 0. The last case also shows that a refused option is not
// followed by a second try with the good token from the environment.
const std::vector<SourceCase> kSourceCases = {
    {"EnvironmentOnly", false, "good", false, "good", "", 0},
    {"UrlOptionBeatsEnvironment", true, "dead", false, "good", "", 0},
    {"TokenOptionBeatsEnvironment", true, "", true, "bad", "good", 0},
    {"BadTokenOptionIsUsedDespiteGoodEnvironment", true, "", true, "good", "bad", 1},
};

class SourceTest : public CliTest, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(SourceTest, OptionsWinOverTheEnvironment) {
    const SourceCase& c = GetParam();
    // A new wallet for each case, so its balance is still the starting 100 checked at the end.
    const std::string token = login(createWallet());
    auto tokenFor = [&](const std::string& which) {
        return which == "good" ? token : std::string("bad");
    };
    CliInput input;
    // An empty envUrl matches neither condition, so the variable is not put into the environment
    // at all. That differs from a variable set to an empty text, which EdgeTest covers.
    if (std::string(c.envUrl) == "good") input.environment["VANTREL_URL"] = url();
    if (std::string(c.envUrl) == "dead") input.environment["VANTREL_URL"] = deadUrl();
    if (*c.envToken != '\0') input.environment["VANTREL_TOKEN"] = tokenFor(c.envToken);
    std::vector<std::string> args = {"wallet", "status", "--json"};
    if (c.urlOption) {
        args.insert(args.end(), {"--url", url()});
    }
    if (c.tokenOption) {
        args.insert(args.end(), {"--token", tokenFor(c.optionToken)});
    }
    // Calling vantrel() here would append --url and hide where the URL came from, so
    // EnvironmentOnly would prove nothing.
    const CliRun run = runVantrel(args, input);
    EXPECT_EQ(run.exitStatus, c.exitStatus) << describe(args, run);
    // A failed run leaves standard output empty, and parsing that as JSON would throw.
    if (c.exitStatus == 0) {
        // The command prints 100 without a fraction, which parses as an integer. The JSON library
        // compares integers and floating-point numbers by value, so 100.0 still matches.
        EXPECT_EQ(onlyJsonObject(run.out).at("balance"), 100.0);
    }
}

INSTANTIATE_TEST_SUITE_P(CommandLine, SourceTest, ::testing::ValuesIn(kSourceCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliTest, GlobalOptionsWorkBeforeOrAfterTheCommand) {
    const std::string token = login(createWallet());
    // The global options stand before the group, between group and command, and after the command.
    // --token is among them, but only for commands that use one: TokenBeforeCreate expects a
    // refusal in the same position.
    const std::vector<std::vector<std::string>> orders = {
        {"--json", "--url", url(), "wallet", "status", "--token", token},
        {"--token", token, "--json", "wallet", "status", "--url", url()},
        {"--url", url(), "wallet", "--token", token, "status", "--json"},
        {"wallet", "status", "--json", "--token", token, "--url", url()},
    };
    for (const auto& args : orders) {
        const CliRun run = runVantrel(args);
        EXPECT_EQ(run.exitStatus, 0) << describe(args, run);
        EXPECT_EQ(onlyJsonObject(run.out).at("balance"), 100.0);
    }
}

// Where the token comes from besides --token TOKEN, which other users can
// read in the process list.
TEST_F(CliTest, TokenFromAFileOrStandardInput) {
    const std::string token = login(createWallet());
    const std::string file = ::testing::TempDir() + "vantrel-token-file";
    // The token ends at the line end, with a carriage return dropped too. Had "\r" stayed in the
    // token, the service would not know it and the run would end with 1.
    for (const char* ending : {"\n", "\r\n", ""}) {
        {
            // Binary mode keeps "\r\n" as written on every platform. The enclosing block closes
            // the stream, and so flushes it, before the command reads the file.
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out << token << ending;
            // Without a line end the extra text would join the token's own line and become part of
            // the token.
            if (*ending != '\0') {
                out << "ignored second line\n";
            }
        }
        const std::vector<std::string> args = {"wallet", "status", "--json", "--token-file", file};
        const CliRun run = vantrel(args);
        EXPECT_EQ(run.exitStatus, 0) << describe(args, run);
    }
    std::remove(file.c_str());

    // "-" as the token means that it is read from standard input. The wallet's token is accepted
    // by the VPN service as well.
    const std::vector<std::string> fromStdin = {"vpn", "regions", "--json", "--token", "-"};
    const CliRun run = vantrel(fromStdin, {token + "\n", {}});
    EXPECT_EQ(run.exitStatus, 0) << describe(fromStdin, run);
    EXPECT_TRUE(onlyJsonObject(run.out).contains("regions")) << run.out;

    // The token's line comes first, then the new password's.
    const std::vector<std::string> setPassword = {"wallet", "set-password", "--token", "-"};
    const CliRun changed = vantrel(setPassword, {token + "\nnew-long-password\n", {}});
    EXPECT_EQ(changed.exitStatus, 0) << describe(setPassword, changed);
}

// Each service has a variable of its own, since the two live on different
// hosts; both fall back to VANTREL_URL.
TEST_F(CliTest, EachServiceTakesItsOwnUrlVariableFirst) {
    const std::string token = login(createWallet());
    const std::string dead = deadUrl();
    struct Case {
        std::map<std::string, std::string> environment;
        int walletStatus;
        int vpnStatus;
    };
    // In the second case the wallet command uses its own variable and succeeds, while the VPN
    // command falls back to the dead VANTREL_URL and ends with 1. The last case gives 1 twice
    // although VANTREL_URL works: the fallback applies when the service's own variable is missing,
    // not when its URL fails to answer.
    const std::vector<Case> cases = {
        {{{"VANTREL_URL", url()}}, 0, 0},
        {{{"VANTREL_WALLET_URL", url()}, {"VANTREL_URL", dead}}, 0, 1},
        {{{"VANTREL_VPN_URL", url()}, {"VANTREL_URL", dead}}, 1, 0},
        {{{"VANTREL_WALLET_URL", dead}, {"VANTREL_VPN_URL", dead}, {"VANTREL_URL", url()}}, 1, 1},
    };
    for (const Case& c : cases) {
        CliInput input{"", c.environment};
        // The token goes through the environment too, so the command lines carry no options and
        // the URL can come only from the variables.
        input.environment["VANTREL_TOKEN"] = token;
        const std::vector<std::string> wallet = {"wallet", "status"};
        const CliRun walletRun = runVantrel(wallet, input);
        EXPECT_EQ(walletRun.exitStatus, c.walletStatus) << describe(wallet, walletRun);
        const std::vector<std::string> vpn = {"vpn", "regions"};
        const CliRun vpnRun = runVantrel(vpn, input);
        EXPECT_EQ(vpnRun.exitStatus, c.vpnStatus) << describe(vpn, vpnRun);
    }
}

TEST(CommandLineVersion, PrintsTheProjectVersion) {
    const CliRun run = runVantrel({"--version"});
    EXPECT_EQ(run.exitStatus, 0);
    // The expected text uses the version macro that the test is compiled with, so a new version
    // needs no edit here. Equality also rules out any further output.
    EXPECT_EQ(run.out, std::string("vantrel ") + VANTREL_PROJECT_VERSION + "\n");
}

}  // namespace
}  // namespace vantrel::testing
