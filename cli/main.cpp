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
    return std::cout.fail() ? kFailed : status;  // e.g. standard output was a full disk
}
