// The parser: `vantrel ARGS...` as one function, so that it can run in-process.
#ifndef VANTREL_CLI_COMMAND_LINE_H
#define VANTREL_CLI_COMMAND_LINE_H

#include <string>
#include <vector>

#include "Console.h"

namespace vantrel::cli {

// Runs `vantrel ARGS...` (args without the program name) and returns the
// exit status (see ExitStatus in Commands.h). Writes only to the console's
// streams.
int runCommandLine(const std::vector<std::string>& args, Console& console);

}  // namespace vantrel::cli

#endif
