// Passwords typed at a terminal: asked for with echo off, echo back on
// afterwards, a new password asked twice.
#include <algorithm>
#include <sstream>

#include "CliTestSupport.h"

namespace vantrel::testing {
namespace {

// The terminal flags as `stty -a` prints them, after the command ran.
std::vector<std::string> sttyWords(const std::string& out) {
    // The last match is taken because `stty -a` runs after the command, so earlier output that
    // holds "speed " is passed over. Without a match the list is empty and every `has` check on it
    // fails, rather than passing unnoticed.
    const auto start = out.rfind("speed ");
    if (start == std::string::npos) return {};
    std::istringstream words(out.substr(start));
    std::vector<std::string> result;
    for (std::string word; words >> word;) {
        // `stty -a` ends its settings with semicolons, so "baud;" becomes "baud". `>>` never
        // yields an empty word, which keeps `back()` valid.
        result.push_back(word.back() == ';' ? word.substr(0, word.size() - 1) : word);
    }
    return result;
}

// Compares whole words: a search in the text would find "echo" inside "-echo" too, and echo left
// off would pass.
bool has(const std::vector<std::string>& words, const std::string& word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

class TerminalTest : public CliTest {
protected:
    // vantrel ARGS --url URL, then `stty -a` on the same terminal.
    static CliRun onTerminal(std::vector<std::string> args,
                             const std::vector<TerminalStep>& steps) {
        // After `-c` and the script, the shell takes the next argument as `$0` and the rest as
        // `$@`, so the arguments reach the command without any quoting here. The shell exits with
        // the status of `stty`, its last command; that of vantrel is only in the printed
        // "status=N".
        std::vector<std::string> argv = {
            "/bin/sh", "-c", "\"$0\" \"$@\"; echo \"status=$?\"; stty -a", vantrelPath()};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.insert(argv.end(), {"--url", url()});
        return runOnTerminal(argv, steps);
    }
};

TEST_F(TerminalTest, LoginAsksForThePasswordWithoutEchoingIt) {
    const Wallet wallet = createWallet();
    const std::string prompt = "Password of wallet " + wallet.id + ": ";
    const CliRun run =
        onTerminal({"wallet", "login", "--id", wallet.id}, {{prompt, wallet.password + "\n"}});
    ASSERT_EQ(run.exitStatus, 0) << run.out;
    EXPECT_TRUE(contains(run.out, "status=0")) << run.out;
    EXPECT_TRUE(contains(run.out, "Token:")) << run.out;
    // A terminal's echo lands in the same output as the prompts, so a password typed with echo on
    // would show up here.
    EXPECT_FALSE(contains(run.out, wallet.password)) << run.out;
    // Echo is back as it was; the Enter key's echo is gone again too.
    const auto flags = sttyWords(run.out);
    EXPECT_TRUE(has(flags, "echo")) << run.out;
    EXPECT_TRUE(has(flags, "-echonl")) << run.out;
}

TEST_F(TerminalTest, NewPasswordIsAskedTwiceAndNotChangedWhenTheTwoDiffer) {
    const Wallet wallet = createWallet();
    const std::string token = login(wallet);
    const std::string first = "typed-once-Pw!1";
    const std::string second = "typed-twice-Pw!2";
    const CliRun differ = onTerminal(
        {"wallet", "set-password", "--token", token},
        {{"New password: ", first + "\n"}, {"Repeat the new password: ", second + "\n"}});
    ASSERT_EQ(differ.exitStatus, 0) << differ.out;  // the shell's
    EXPECT_TRUE(contains(differ.out, "status=1")) << differ.out;
    EXPECT_TRUE(contains(differ.out, "differ")) << differ.out;
    EXPECT_FALSE(contains(differ.out, first)) << differ.out;
    EXPECT_FALSE(contains(differ.out, second)) << differ.out;
    // Unchanged: the old password still logs in.
    EXPECT_EQ(
        vantrel({"wallet", "login", "--id", wallet.id}, {wallet.password + "\n", {}}).exitStatus,
        0);

    // The same token serves again, so this also needs the refused change to have left the token
    // valid.
    const CliRun same =
        onTerminal({"wallet", "set-password", "--token", token},
                   {{"New password: ", first + "\n"}, {"Repeat the new password: ", first + "\n"}});
    EXPECT_TRUE(contains(same.out, "status=0")) << same.out;
    EXPECT_TRUE(contains(same.out, "changed")) << same.out;
    EXPECT_FALSE(contains(same.out, first)) << same.out;
    EXPECT_TRUE(has(sttyWords(same.out), "echo")) << same.out;
    EXPECT_EQ(vantrel({"wallet", "login", "--id", wallet.id}, {first + "\n", {}}).exitStatus, 0);
}

TEST_F(TerminalTest, EndOfInputAtThePromptIsAUsageError) {
    // Ctrl-D on an empty line ends the input without a byte or a line break. No wallet is created
    // for this id, as the command must stop before it has a password to send.
    const CliRun run = onTerminal({"wallet", "login", "--id", "some-wallet"},
                                  {{"Password of wallet some-wallet: ", "\x04"}});  // Ctrl-D
    EXPECT_TRUE(contains(run.out, "status=2")) << run.out;
    EXPECT_TRUE(contains(run.out, "error: no password was given")) << run.out;
    EXPECT_TRUE(has(sttyWords(run.out), "echo")) << run.out;
}

}  // namespace
}  // namespace vantrel::testing
