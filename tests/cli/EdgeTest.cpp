// The command line's edges, one table: tokens that a file or standard input
// can hold but a command line cannot (a NUL byte, an endless line), a reader
// that goes away, texts from the environment that would drive a terminal,
// a group without its command, help that names only what applies, and
// variables that are set but empty.
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "CliTestSupport.h"
#include "LoopbackPorts.h"

namespace vantrel::testing {
namespace {

struct EdgeCase {
    const char* name;
    // In args, environment, standard input and the token file: {url} is the
    // emulator, {dead} a URL where nothing listens, {token} a wallet's token,
    // {vpn} a VPN token, {file} the token file.
    std::vector<std::string> args;
    std::map<std::string, std::string> environment;
    std::string stdinText;
    std::string tokenFile;  // what {file} holds
    bool outputClosed;
    std::set<int> exitStatuses;  // one of these
    std::vector<std::string> errMentions;
    std::vector<std::string> outMentions;
    std::vector<std::string> outAbsent;
    friend void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }
};

const std::string kNul("\0", 1);
const std::string kLongest(64 * 1024, 'a');  // the longest line taken

const std::vector<std::string> kWalletCommands = {"create", "login", "status", "set-password",
                                                  "history"};

const std::vector<EdgeCase> kEdgeCases = {
    // A token with a NUL byte: each token would work if cut at the NUL.
    {"StatusTokenWithNul",
     {"wallet", "status", "--token-file", "{file}", "--url", "{url}"},
     {},
     "",
     "{token}" + kNul + "x\n",
     false,
     {2},
     {"error: the token contains a NUL byte\n"},
     {},
     {}},
    {"HistoryTokenWithNul",
     {"wallet", "history", "--token-file", "{file}", "--url", "{url}"},
     {},
     "",
     "{token}" + kNul + "x\n",
     false,
     {2},
     {"error: the token contains a NUL byte\n"},
     {},
     {}},
    {"SetPasswordTokenWithNul",
     {"wallet", "set-password", "--token-file", "{file}", "--url", "{url}"},
     {},
     "new-long-password\n",
     "{token}" + kNul + "x\n",
     false,
     {2},
     {"error: the token contains a NUL byte\n"},
     {},
     {}},
    {"RegionsTokenWithNul",
     {"vpn", "regions", "--token-file", "{file}", "--url", "{url}"},
     {},
     "",
     "{vpn}" + kNul + "x\n",
     false,
     {2},
     {"error: the token contains a NUL byte\n"},
     {},
     {}},
    {"CredentialsTokenWithNul",
     {"vpn", "credentials", "LONDON", "--token-file", "{file}", "--url", "{url}"},
     {},
     "",
     "{vpn}" + kNul + "x\n",
     false,
     {2},
     {"error: the token contains a NUL byte\n"},
     {},
     {}},
    {"StandardInputTokenWithNul",
     {"vpn", "regions", "--token", "-", "--url", "{url}"},
     {},
     "{vpn}" + kNul + "x\n",
     "",
     false,
     {2},
     {"error: the token contains a NUL byte\n"},
     {},
     {}},

    // Lines are bounded: at the bound the token is sent (and refused by the
    // service), past it nothing is.
    {"TokenFileWithoutEnd",
     {"vpn", "regions", "--token-file", "/dev/zero", "--url", "{url}"},
     {},
     "",
     "",
     false,
     {2},
     {"/dev/zero", "longer than 65536 bytes"},
     {},
     {}},
    {"TokenFileLinePastTheBound",
     {"vpn", "regions", "--token-file", "{file}", "--url", "{url}"},
     {},
     "",
     kLongest + "a\n",
     false,
     {2},
     {"longer than 65536 bytes"},
     {},
     {}},
    {"TokenFileLineAtTheBound",
     {"vpn", "regions", "--token-file", "{file}", "--url", "{url}"},
     {},
     "",
     kLongest + "\r\nsecond line\n",
     false,
     {1},
     {"regions list"},
     {},
     {}},
    {"StandardInputTokenPastTheBound",
     {"vpn", "regions", "--token", "-", "--url", "{url}"},
     {},
     kLongest + "a",
     "",
     false,
     {2},
     {"longer than 65536 bytes"},
     {},
     {}},
    {"PasswordPastTheBound",
     {"wallet", "login", "--id", "w", "--url", "{url}"},
     {},
     kLongest + "aaaa\n",
     "",
     false,
     {2},
     {"longer than 65536 bytes"},
     {},
     {}},

    // A reader that has gone leaves the status as it was, and nothing is said.
    {"HelpIntoAClosedPipe", {"--help"}, {}, "", "", true, {0}, {}, {}, {}},
    {"RegionsIntoAClosedPipe",
     {"vpn", "regions", "--token", "{vpn}", "--url", "{url}"},
     {},
     "",
     "",
     true,
     {0},
     {},
     {},
     {}},
    {"FailureIntoAClosedPipe",
     {"wallet", "status", "--token", "unknown", "--url", "{url}"},
     {},
     "",
     "",
     true,
     {1},
     {"Status code: 401"},
     {},
     {}},

    // What the environment and the command line give is shown escaped. The
    // handle may refuse the URL (2) or fail to connect (1).
    {"EscapeInTheUrlVariable",
     {"vpn", "regions", "--token", "t"},
     {{"VANTREL_URL", "{dead}/\x1b[31m\xe2\x80\xae"}},
     "",
     "",
     false,
     {1, 2},
     {"\\x1b[31m\\u202e"},
     {},
     {}},
    {"EscapeInTheUrlOption",
     {"wallet", "create", "--url", "{dead}/\x1b]0;title\x07"},
     {},
     "",
     "",
     false,
     {1, 2},
     {"\\x1b]0;title\\x07"},
     {},
     {}},
    {"EscapeInACommand", {"\x1b[2J"}, {}, "", "", false, {2}, {"\\x1b[2J"}, {}, {}},
    {"EscapeInATokenFileName",
     {"wallet", "status", "--token-file", "/nonexistent/\x1b[2J"},
     {},
     "",
     "",
     false,
     {2},
     {"/nonexistent/\\x1b[2J"},
     {},
     {}},
    // The parser's own errors quote the argument: escaped too.
    {"EscapeInAnUnknownOption",
     {"wallet", "create", "--url", "{dead}", "--colour\x1b[2J"},
     {},
     "",
     "",
     false,
     {2},
     {"--colour\\x1b[2J"},
     {},
     {}},
    {"LineBreakInABadRegion",
     {"vpn", "credentials", "MOON\n\x1b]0;title\x07", "--token", "t", "--url", "{dead}"},
     {},
     "",
     "",
     false,
     {2},
     {"MOON\\x0a\\x1b]0;title\\x07"},
     {},
     {}},

    // A group alone lists its commands.
    {"WalletAlone", {"wallet"}, {}, "", "", false, {2}, kWalletCommands, {}, {}},
    {"VpnAlone", {"vpn"}, {}, "", "", false, {2}, {"credentials", "regions"}, {}, {}},
    {"OptionsAlone", {"--json"}, {}, "", "", false, {2}, {"wallet", "vpn", "help"}, {}, {}},

    // Help names only the variables that apply to the command.
    {"HelpOfAWalletCommand",
     {"wallet", "status", "--help"},
     {},
     "",
     "",
     false,
     {0},
     {},
     {"$VANTREL_WALLET_URL", "$VANTREL_URL", "$VANTREL_TOKEN"},
     {"VANTREL_VPN_URL"}},
    {"HelpOfAVpnCommand",
     {"help", "vpn", "regions"},
     {},
     "",
     "",
     false,
     {0},
     {},
     {"$VANTREL_VPN_URL", "$VANTREL_URL", "$VANTREL_TOKEN"},
     {"VANTREL_WALLET_URL"}},
    {"HelpOfACommandWithoutToken",
     {"wallet", "create", "--help"},
     {},
     "",
     "",
     false,
     {0},
     {},
     {"$VANTREL_WALLET_URL"},
     {"VANTREL_VPN_URL", "VANTREL_TOKEN", "--token", "Passwords"}},
    {"HelpOfTheWalletGroup",
     {"wallet", "--help"},
     {},
     "",
     "",
     false,
     {0},
     {},
     kWalletCommands,
     {"VANTREL_VPN_URL", "VANTREL_TOKEN"}},

    // A variable set to nothing is a variable that is not set.
    {"EmptyWalletUrlVariable",
     {"wallet", "status"},
     {{"VANTREL_WALLET_URL", ""}, {"VANTREL_URL", "{url}"}, {"VANTREL_TOKEN", "{token}"}},
     "",
     "",
     false,
     {0},
     {},
     {"Balance:"},
     {}},
    {"EmptyVpnUrlVariable",
     {"vpn", "regions"},
     {{"VANTREL_VPN_URL", ""}, {"VANTREL_URL", "{url}"}, {"VANTREL_TOKEN", "{vpn}"}},
     "",
     "",
     false,
     {0},
     {},
     {"LONDON"},
     {}},
    {"EmptyTokenVariable",
     {"vpn", "regions", "--url", "{url}"},
     {{"VANTREL_TOKEN", ""}},
     "",
     "",
     false,
     {2},
     {"needs a token"},
     {},
     {}},
};

class EdgeTest : public CliTest, public ::testing::WithParamInterface<EdgeCase> {
protected:
    // Replaces the placeholders; a wallet is made only for a case that uses one.
    std::string resolve(std::string text) {
        const std::map<std::string, std::function<std::string()>> values = {
            {"{url}", [] { return url(); }},
            {"{dead}", [this] { return dead(); }},
            {"{token}", [this] { return walletToken(); }},
            {"{vpn}", [] { return kVpnToken; }},
            {"{file}", [this] { return file_; }},
        };
        for (const auto& [name, value] : values) {
            for (auto at = text.find(name); at != std::string::npos; at = text.find(name)) {
                text.replace(at, name.size(), value());
            }
        }
        return text;
    }

    std::string walletToken() {
        if (token_.empty()) token_ = login(createWallet());
        return token_;
    }

    std::string dead() { return refusingLoopbackUrl(); }

    void TearDown() override { std::remove(file_.c_str()); }

    const std::string file_ = ::testing::TempDir() + "vantrel-edge-token-" + GetParam().name;

private:
    std::string token_;
};

TEST_P(EdgeTest, EndsWithTheDocumentedStatusAndSaysWhy) {
    const EdgeCase& c = GetParam();
    if (!c.tokenFile.empty()) {
        std::ofstream(file_, std::ios::binary | std::ios::trunc) << resolve(c.tokenFile);
    }
    std::vector<std::string> args;
    for (const std::string& arg : c.args) args.push_back(resolve(arg));
    CliInput input{resolve(c.stdinText), {}, c.outputClosed};
    for (const auto& [name, value] : c.environment) input.environment[name] = resolve(value);

    const CliRun run = runVantrel(args, input);
    const std::string why = describe(args, run);
    EXPECT_EQ(c.exitStatuses.count(run.exitStatus), 1u) << why;  // never a signal's 128 + N
    if (run.exitStatus != 0) {
        EXPECT_EQ(run.out, "") << why;
        EXPECT_EQ(run.err.rfind("error: ", 0), 0u) << why;
    } else if (c.errMentions.empty()) {
        EXPECT_EQ(run.err, "") << why;
    }
    for (const std::string& part : c.errMentions) {
        EXPECT_TRUE(contains(run.err, part)) << part << " missing in " << why;
    }
    for (const std::string& part : c.outMentions) {
        EXPECT_TRUE(contains(run.out, part)) << part << " missing in " << why;
    }
    for (const std::string& part : c.outAbsent) {
        EXPECT_FALSE(contains(run.out, part)) << part << " unexpected in " << why;
    }
    // Nothing on either stream can drive a terminal: no control but the line end.
    for (const std::string* stream : {&run.out, &run.err}) {
        for (const char byte : *stream) {
            EXPECT_FALSE(static_cast<unsigned char>(byte) < 0x20 && byte != '\n')
                << "raw control " << static_cast<int>(byte) << " in " << why;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(CommandLine, EdgeTest, ::testing::ValuesIn(kEdgeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The token that set-password would use if it cut at the NUL is a real one:
// the password must stay as it was.
TEST_F(CliTest, SetPasswordWithANulInTheTokenChangesNothing) {
    const Wallet wallet = createWallet();
    const std::string token = login(wallet);
    const std::string file = ::testing::TempDir() + "vantrel-nul-token";
    std::ofstream(file, std::ios::binary | std::ios::trunc) << token << kNul << "x\n";
    const std::vector<std::string> args = {"wallet", "set-password", "--token-file", file};
    const CliRun run = vantrel(args, {"new-long-password\n", {}});
    std::remove(file.c_str());
    EXPECT_EQ(run.exitStatus, 2) << describe(args, run);
    // The old password still logs in.
    login(wallet);
}

}  // namespace
}  // namespace vantrel::testing
