#include <csignal>
#include <exception>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#ifndef VANTREL_EMULATOR_VERSION
#error "VANTREL_EMULATOR_VERSION must be the project version"
#endif

#include "Emulator.h"
#include "Options.h"
#include "Server.h"

namespace {

// The whole file, or an empty optional when it cannot be read.
std::optional<std::string> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Loads --state and --faults; false after saying why on standard error.
bool loadFiles(const vantrel::emulator::Options& options, vantrel::emulator::Emulator& emulator) {
    using Load = std::string (vantrel::emulator::Emulator::*)(const std::string&);
    const std::pair<const std::string*, Load> files[] = {
        {&options.stateFile, &vantrel::emulator::Emulator::loadState},
        {&options.faultsFile, &vantrel::emulator::Emulator::addFaults},
    };
    for (const auto& [path, load] : files) {
        if (path->empty()) {
            continue;
        }
        const auto text = readFile(*path);
        const std::string why = text ? (emulator.*load)(*text) : "cannot read the file";
        if (!why.empty()) {
            std::cerr << "vantrel-emulator: " << *path << ": " << why << "\n";
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vantrel::emulator;

    const ParsedOptions parsed = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.options) {
        std::cerr << "vantrel-emulator: " << parsed.error << "\n"
                  << "Try --help for the options.\n";
        return 2;
    }
    const Options& options = *parsed.options;
    if (options.help) {
        std::cout << usage();
        return 0;
    }
    if (options.version) {
        std::cout << "vantrel-emulator " << VANTREL_EMULATOR_VERSION << "\n";
        return 0;
    }
    // A client that disconnects mid-answer must not take the process down.
    std::signal(SIGPIPE, SIG_IGN);

    try {
        EmulatorConfig config;
        config.initialBalance = options.initialBalance;
        config.vpnTokens = options.vpnTokens;
        config.limits = options.limits;
        // An IPv6 literal is written as in a Host header to be checked the same way.
        const bool ipv6 = options.host.find(':') != std::string::npos;
        config.loopbackHostsOnly = isLoopbackHost(ipv6 ? "[" + options.host + "]" : options.host);
        Emulator emulator(std::move(config));
        if (!loadFiles(options, emulator)) {
            return 2;
        }

        ServerConfig serverConfig;
        serverConfig.host = options.host;
        serverConfig.port = options.port;
        serverConfig.tlsCert = options.tlsCert;
        serverConfig.tlsKey = options.tlsKey;
        serverConfig.quiet = options.quiet;
        serverConfig.idleTimeout = options.idleTimeout;
        Server server(serverConfig, emulator);
        server.run(std::cout);
    } catch (const TlsSetupError& e) {
        std::cerr << "vantrel-emulator: " << e.what() << "\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "vantrel-emulator: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
