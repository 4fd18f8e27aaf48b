// Runs the real `vantrel` binary as a child process, with piped standard
// input (never a terminal) and both outputs captured.
#ifndef VANTREL_TESTS_CLI_VANTREL_PROCESS_H
#define VANTREL_TESTS_CLI_VANTREL_PROCESS_H

#include <map>
#include <string>
#include <vector>

namespace vantrel::testing {

struct CliRun {
    int exitStatus = -1;  // 128 + N when signal N ended it; -1 when it had to be killed
    std::string out;
    std::string err;
};

struct CliInput {
    std::string stdinText;  // written to the child's standard input, which is then closed
    // Set in the child's environment on top of this process's, in which every
    // VANTREL_* variable is removed first.
    std::map<std::string, std::string> environment;
    // Standard output is a pipe whose reader has gone before the child starts,
    // as after `vantrel ... | head -c1` has read what it wanted.
    bool outputClosed = false;
};

CliRun runVantrel(const std::vector<std::string>& args, const CliInput& input = {});

// One exchange on a terminal: once `prompt` has appeared, `reply` is typed.
struct TerminalStep {
    std::string prompt;
    std::string reply;
};

// Runs vantrel on a new pseudo-terminal (standard input, output and error all
// on it) and types the replies. `out` is everything the terminal showed,
// echo included; `err` stays empty.
CliRun runVantrelOnTerminal(const std::vector<std::string>& args,
                            const std::vector<TerminalStep>& steps);

// The same for any program: argv[0] is its path.
CliRun runOnTerminal(const std::vector<std::string>& argv, const std::vector<TerminalStep>& steps);

std::string vantrelPath();

// For failure messages: the command line and what came out.
std::string describe(const std::vector<std::string>& args, const CliRun& run);

}  // namespace vantrel::testing

#endif
