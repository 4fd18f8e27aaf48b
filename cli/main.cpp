#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "CommandLine.h"
#include "Commands.h"
#include "Console.h"

int main(int argc, char** argv) {
    using namespace vantrel::cli;
    // A reader that goes away early (`vantrel ... | head -c1`) makes writes
    // fail with EPIPE instead of killing the process; see below.
    std::signal(SIGPIPE, SIG_IGN);
    Console console{std::cout, std::cerr,
                    [](const std::string& name) -> std::optional<std::string> {
                        const char* value = std::getenv(name.c_str());
                        if (value == nullptr) {
                            return std::nullopt;
                        }
                        return std::string(value);
                    },
                    processSecretInput(std::cerr)};
    const int status = runCommandLine(std::vector<std::string>(argv + 1, argv + argc), console);
    std::cout.flush();
    if (!std::cout.fail()) {
        return status;
    }
    if (readerHasGone(STDOUT_FILENO)) {
        return status;  // the reader had what it wanted: the rest is dropped quietly
    }
    std::cerr << "error: the output could not be written\n";  // e.g. a full disk
    return kFailed;
}
