#include <malloc.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#ifndef VANTREL_EMULATOR_VERSION
#error "VANTREL_EMULATOR_VERSION must be the project version"
#endif

#include "Emulator.h"
#include "MemoryReserve.h"
#include "Options.h"
#include "Server.h"

namespace {

struct FileText {
    std::string text;
    std::string error;  // why it could not be read; empty when it was
};

FileText readFile(const std::string& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        return {{}, "is a directory, not a file"};
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return {{}, std::string("cannot read the file: ") + std::strerror(errno)};
    }
    std::ostringstream text;
    if (!(text << in.rdbuf()) && in.peek() != std::ifstream::traits_type::eof()) {
        return {{}, "cannot read the file"};
    }
    return {text.str(), {}};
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
        const FileText file = readFile(*path);
        const std::string why = file.error.empty() ? (emulator.*load)(file.text) : file.error;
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
    // A connection is often set up on one I/O thread and ended on another; with an
    // arena per thread what it freed is scattered over them and the resident size
    // creeps up round after round (990 silent TLS connections, 6 rounds: 95 to 246 MB,
    // against 95 to 134 MB with one arena).
    ::mallopt(M_ARENA_MAX, 1);
    vantrel::emulator::installMemoryReserve();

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
        // Parsing a large state leaves its tree's memory free but held; giving it back
        // keeps the resident size to what the state itself needs.
        ::malloc_trim(0);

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
