// The whole command line as one function, so that it can run in-process.
#ifndef VANTREL_CLI_COMMANDS_H
#define VANTREL_CLI_COMMANDS_H

#include <string>
#include <vector>

#include "Console.h"

namespace vantrel::cli {

enum ExitStatus : int {
    kSuccess = 0,
    kFailed = 1,  // the operation failed or threw; the reason is on the error stream
    kUsage = 2,   // the command line (or a missing input) is wrong
};

constexpr const char* kDefaultUrl = "http://127.0.0.1:8080";

// Runs `vantrel ARGS...` (args without the program name) and returns the
// exit status. Writes only to the console's streams.
int runCommandLine(const std::vector<std::string>& args, Console& console);

}  // namespace vantrel::cli

#endif
