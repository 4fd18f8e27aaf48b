#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "Emulator.h"
#include "Money.h"

namespace vantrel::emulator {

struct Options {
    std::string host = "127.0.0.1";
    unsigned short port = 8080;
    Units initialBalance = 100 * kUnitsPerCoin;
    std::chrono::milliseconds idleTimeout{30000};
    std::vector<std::string> vpnTokens;
    std::string tlsCert;
    std::string tlsKey;
    std::string stateFile;   // loaded at start
    std::string faultsFile;  // rules added at start
    Limits limits;
    bool quiet = false;
    bool help = false;
    bool version = false;
};

struct ParsedOptions {
    std::optional<Options> options;  // empty when the arguments are wrong
    std::string error;               // why, for standard error
};

// Takes the arguments after the program name. Accepts "--name value" and "--name=value".
ParsedOptions parseOptions(const std::vector<std::string>& args);

// The --help text, made from the definition that parseOptions reads.
std::string usage();

}  // namespace vantrel::emulator
