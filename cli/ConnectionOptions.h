// How a command's handle reaches the service: --timeout, --retries, --cacert,
// --cert, --key, --proxy, --user-agent and --trace, each (but --trace) with a
// variable behind it. Every handle a command makes goes through
// applyConnection().
#ifndef VANTREL_CLI_CONNECTION_OPTIONS_H
#define VANTREL_CLI_CONNECTION_OPTIONS_H

#include <VantrelRestApiClient/Failure.h>
#include <VantrelRestApiClient/VpnRestApiClient.h>
#include <VantrelRestApiClient/WalletRestApiClient.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "Console.h"

namespace CLI {
class App;
}

namespace vantrel::cli {

// What the options said, as given.
struct ConnectionOptions {
    std::string timeout;
    std::string retries;
    std::string caFile;
    std::string certificateFile;
    std::string keyFile;
    std::string proxy;
    std::string userAgent;
    bool userAgentGiven = false;  // "" is a User-Agent too: it sends none
    bool trace = false;
};

// One setting and where it came from ("--cacert" or "$VANTREL_CACERT"), for
// the message when the library refuses it.
struct Setting {
    std::string value;
    std::string source;
};

// What a command's handles are made with; an empty setting is the library's
// default.
struct ConnectionSettings {
    std::chrono::milliseconds timeout{0};  // 0: none
    Setting retries;                       // its value parsed into retryCount
    int retryCount = 0;                    // retries after a call's first attempt
    Setting caFile;
    Setting certificateFile;
    Setting keyFile;
    Setting proxy;  // may hold credentials: never printed here
    std::optional<Setting> userAgent;
    bool trace = false;
};

// The longest --timeout taken: a longer one is as good as none.
constexpr std::chrono::milliseconds kLongestTimeout = std::chrono::hours(24);

// The most --retries takes: the library's ten attempts.
constexpr int kMostRetries = 9;

// Declares the options on `app`, bound to `options`.
void addConnectionOptions(CLI::App& app, ConnectionOptions& options);

// Each setting from its option, else from its variable (an empty one counts
// as unset). Throws UsageError for a timeout that is not a duration, or a
// retry count that is not a whole number from 0 to kMostRetries.
ConnectionSettings resolveConnection(const ConnectionOptions& options, const Console& console);

// A duration as --timeout takes it: a whole number of milliseconds ("300"),
// or a whole number with the unit ms, s or m ("300ms", "30s", "2m"), at most
// kLongestTimeout; nothing else (no sign, space, fraction or other unit).
std::optional<std::chrono::milliseconds> parseTimeout(std::string_view text);

// Gives the handle the settings, and with --trace an observer that writes
// one line per exchange to `err`. A setting that the library refuses is a
// UsageError with the library's text.
void applyConnection(VpnRestApiClient& client, const ConnectionSettings& settings,
                     std::ostream& err);
void applyConnection(WalletRestApiClient& client, const ConnectionSettings& settings,
                     std::ostream& err);

// The command line's word for a failure kind, as --trace prints it.
std::string failureName(vantrel::Failure failure);

// "trace: OPERATION METHOD PATH status=N kind=K reused=yes|no total_ms=T",
// then " attempt=N waited_ms=W" for an attempt after the first
std::string traceLine(const vantrel::Exchange& exchange);

// `text` with the user information of the proxy URL (what comes before its
// '@') left out, wherever it appears. The library's texts already leave it
// out; this keeps it so for a URL the library reads differently.
std::string withoutProxyCredentials(std::string text, const ConnectionSettings& settings);

// True when a proxy is set and no connection to it could be made: with a proxy,
// libcurl connects to the proxy alone, so the failure is the proxy's.
bool proxyDidNotAnswer(const ConnectionSettings& settings, vantrel::Failure failure);

// "the proxy http://proxy:3128 (from --proxy) does not answer", its credentials left out.
std::string proxyDidNotAnswerText(const ConnectionSettings& settings);

// After a failed operation: what the options could change about it (a TLS
// failure: --cacert, --cert and --key), or nothing.
void writeConnectionHint(std::ostream& err, vantrel::Failure failure);

}  // namespace vantrel::cli

#endif
