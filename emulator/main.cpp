#include <csignal>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#ifndef VANTREL_EMULATOR_VERSION
#error "VANTREL_EMULATOR_VERSION must be the project version"
#endif

#include "Emulator.h"
#include "Options.h"
#include "Server.h"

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
        // An IPv6 literal is written as in a Host header to be checked the same way.
        const bool ipv6 = options.host.find(':') != std::string::npos;
        config.loopbackHostsOnly = isLoopbackHost(ipv6 ? "[" + options.host + "]" : options.host);
        Emulator emulator(std::move(config));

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
