// The commands, one function each. Each gets the resolved command line, talks
// to the service through the public handles and writes its own output.
#ifndef VANTREL_CLI_COMMANDS_H
#define VANTREL_CLI_COMMANDS_H

#include <VantrelRestApiClient/Failure.h>

#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "ConnectionOptions.h"
#include "Console.h"

namespace vantrel::cli {

enum ExitStatus : int {
    kSuccess = 0,
    kFailed = 1,  // the operation failed or threw; the reason is on the error stream
    kUsage = 2,   // the command line (or a missing input) is wrong
};

// Where both services are looked for when nothing else is said: the
// emulator's default address.
constexpr const char* kDefaultUrl = "http://127.0.0.1:8080";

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
    std::string region;    // vpn credentials, one of VpnRestApiClient::kRegionNames
    ConnectionSettings connection;
    bool write = false;       // check: also create a wallet, log in and change its password
    std::string vpnUrl;       // check: the VPN service's URL, `url` being the wallet service's
    bool allRegions = false;  // vpn credentials: every region, in place of `region`
};

// The longest text a command accepts from the service, in characters (the
// services' document repeats it as maxLength). The library hands texts on as
// the service serialised them, where a character takes at most 6 bytes
// (\u001f); buffers get one byte more than that, so that a text of
// kTextCapacity characters is always whole and a cut one is too long.
constexpr int kTextCapacity = 1024;
constexpr int kWidestCharacter = 6;
constexpr int kBufferCapacity = kTextCapacity * kWidestCharacter + 1;

int createWallet(const Invocation& call);
int login(const Invocation& call);
int walletStatus(const Invocation& call);
int setPassword(const Invocation& call);
int transactionsHistory(const Invocation& call);
int vpnCredentials(const Invocation& call);
int vpnRegions(const Invocation& call);
// Probes both services at call.url; call.token may be empty only with call.write.
int checkServices(const Invocation& call);

// "error: TEXT" and a line end on `err`. TEXT goes through printable(): it
// may hold what the service, the environment or the command line said.
void writeError(std::ostream& err, std::string_view text);

// "error: TEXT" on the error stream, status 1.
int reportFailure(const Invocation& call, const std::string& text);

// A failed operation: the handle's LastError, and when no service answered at
// all, which URL was tried (and, for the default one, how to start the
// emulator there).
int reportOperationFailure(const Invocation& call, const char* lastError, vantrel::Failure failure);

template <typename Client>
int failedOperation(const Invocation& call, const Client& client) {
    return reportOperationFailure(call, client.LastError(), client.LastFailure());
}

// The handle for call.url, with call.connection's settings; a URL or a
// setting that the handle refuses is a usage error.
template <typename Client>
Client connect(const Invocation& call, const std::string& url) {
    Client client = [&url] {
        try {
            return Client(url.c_str());
        } catch (const std::exception& error) {
            throw UsageError("the URL \"" + url + "\" cannot be used: " + error.what());
        }
    }();
    applyConnection(client, call.connection, call.console.err);
    return client;
}

template <typename Client>
Client connect(const Invocation& call) {
    return connect<Client>(call, call.url);
}

// False when `buffer` (of kBufferCapacity) holds a text that was cut, or one
// of more than kTextCapacity characters.
bool fitsCapacity(const char* buffer);

// "the service sent a WHAT longer than 1024 characters", status 1.
int reportTooLong(const Invocation& call, const std::string& what);

}  // namespace vantrel::cli

#endif
