// One function per command. Each gets the resolved command line, talks to
// the service through the public handles and writes its own output.
#ifndef VANTREL_CLI_ACTIONS_H
#define VANTREL_CLI_ACTIONS_H

#include <stdexcept>
#include <string>

#include "Commands.h"
#include "Console.h"

namespace vantrel::cli {

// A command line that parses but cannot run: exit status 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Invocation {
    Console& console;
    std::string url;
    std::string token;  // never empty for the commands that need one
    bool json = false;
    std::string walletId;  // wallet login
    std::string region;    // vpn credentials, one of kRegions
};

// The regions of the VPN service, in the order that GetServerRegions uses.
inline constexpr const char* kRegions[] = {"USA-EAST", "SINGAPORE", "FRANKFURT", "LONDON",
                                           "USA-WEST"};

// Room for every text an operation writes; buffers hold one byte more.
constexpr int kTextCapacity = 1024;

int createWallet(const Invocation& call);
int login(const Invocation& call);
int walletStatus(const Invocation& call);
int setPassword(const Invocation& call);
int transactionsHistory(const Invocation& call);
int vpnCredentials(const Invocation& call);
int vpnRegions(const Invocation& call);

// Shared by the commands: "error: TEXT" on the error stream, status 1.
int reportFailure(const Invocation& call, const std::string& text);

// The handle for call.url; a URL that the handle refuses is a usage error.
template <typename Client>
Client connect(const Invocation& call) {
    try {
        return Client(call.url.c_str());
    } catch (const std::exception& error) {
        throw UsageError("the URL \"" + call.url + "\" cannot be used: " + error.what());
    }
}

// Fails (status 1 through reportFailure's text) when `buffer` may have been
// cut at kTextCapacity.
bool fitsCapacity(const char* buffer);

}  // namespace vantrel::cli

#endif
