/*
 * Carries connection settings from command-line text and environment variables to a configured
 * client handle. addConnectionOptions() binds the raw texts for the parser, resolveConnection()
 * prefers an option to its variable and parses the numbers, and applyConnection() hands the result
 * to the library, whose refusals become usage errors. Texts are paired with the name of their
 * source, so that a message can say where a bad value came from. The remaining functions word
 * traces and failures; masking the proxy's credentials needs the same resolved settings, since the
 * text to hide is read from them.
 */
#include "ConnectionOptions.h"

#include <CLI/CLI.hpp>
#include <cctype>
#include <cstdint>
#include <iomanip>
#include <sstream>

#include "Commands.h"
#include "Text.h"

namespace vantrel::cli {

namespace {

// These names also appear in messages: with a $ in front they become the source of a setting, as
// in $VANTREL_TIMEOUT.
constexpr const char* kTimeoutVariable = "VANTREL_TIMEOUT";
constexpr const char* kRetriesVariable = "VANTREL_RETRIES";
constexpr const char* kCaFileVariable = "VANTREL_CACERT";
constexpr const char* kCertificateVariable = "VANTREL_CERT";
constexpr const char* kKeyVariable = "VANTREL_KEY";
constexpr const char* kProxyVariable = "VANTREL_PROXY";
constexpr const char* kUserAgentVariable = "VANTREL_USER_AGENT";

// An option given as an empty text counts as not given, so --proxy '' falls through to the
// variable. With neither, both fields stay empty, and resolveConnection() tests the source to tell
// whether a number was given at all.
Setting fromOptionOrVariable(const std::string& given, const char* option, const Console& console,
                             const char* name) {
    if (!given.empty()) {
        return {given, option};
    }
    if (std::optional<std::string> value = variable(console, name)) {
        return {*value, std::string("$") + name};
    }
    return {};
}

// For a setting made of two values that may come from different places: a certificate from its
// option and a key from its variable give "--cert and $VANTREL_KEY". A missing half has an empty
// source and drops out, without a stray "and".
std::string bothSources(const Setting& first, const Setting& second) {
    if (first.source.empty()) return second.source;
    if (second.source.empty()) return first.source;
    return first.source + " and " + second.source;
}

// One body for both client types, instantiated by the applyConnection() overloads below. The first
// refused setting throws, so later ones are not tried and connect() does not return a
// half-configured handle.
template <typename Client>
void applyTo(Client& client, const ConnectionSettings& settings, std::ostream& err) {
    // The library checks each setting when it is given and says what is
    // wrong; nothing has been sent yet.
    auto accepted = [&client, &settings](bool ok, const std::string& source) {
        // LastError() is read straight after the refused call, before another call on the handle
        // can replace it.
        if (!ok) {
            throw UsageError(withoutProxyCredentials(client.LastError(), settings) + " (from " +
                             source + ")");
        }
    };
    if (!settings.caFile.value.empty()) {
        accepted(client.SetCaFile(settings.caFile.value.c_str()), settings.caFile.source);
    }
    const Setting& certificate = settings.certificateFile;
    const Setting& key = settings.keyFile;
    if (!certificate.value.empty() || !key.value.empty()) {
        // One without the other is refused by the library, in its words.
        accepted(client.SetClientCertificate(certificate.value.c_str(), key.value.c_str()),
                 bothSources(certificate, key));
    }
    if (!settings.proxy.value.empty()) {
        accepted(client.SetProxy(settings.proxy.value.c_str()), settings.proxy.source);
    }
    // Tested for presence, not emptiness: an empty User-Agent is a real setting, unlike an empty
    // path or proxy above.
    if (settings.userAgent) {
        accepted(client.SetUserAgent(settings.userAgent->value.c_str()),
                 settings.userAgent->source);
    }
    // A timeout of zero, given or by default, makes no call and leaves the handle as it was
    // constructed.
    if (settings.timeout.count() > 0) {
        client.SetTimeout(settings.timeout);
    }
    if (settings.retryCount > 0) {
        // The library's waits: backoff with jitter, a Retry-After up to 5 s;
        // only the reads are sent again.
        vantrel::RetryPolicy policy;
        // maxAttempts includes the first attempt: --retries 3 gives 4, and the highest count, 9,
        // gives 10.
        policy.maxAttempts = settings.retryCount + 1;
        accepted(client.SetRetryPolicy(policy), settings.retries.source);
    }
    if (settings.trace) {
        // The observer keeps a plain pointer to the stream, so the stream must outlive the handle
        // that holds the observer.
        std::ostream* out = &err;
        client.SetObserver(
            [out](const vantrel::Exchange& exchange) { *out << traceLine(exchange) << '\n'; });
    }
}

}  // namespace

// The parser writes into `options` by reference, so that object must still exist when the command
// line is parsed. Texts are stored unchecked; checking waits for resolveConnection(), where a
// value from a variable meets the same tests as one from an option.
void addConnectionOptions(CLI::App& app, ConnectionOptions& options) {
    app.add_option("--timeout", options.timeout,
                   "Give up a call after this long: milliseconds (300) or a whole number with "
                   "ms, s or m (300ms, 30s, 2m), at most 24h; 0 for no limit "
                   "(default: $VANTREL_TIMEOUT, else none)")
        ->type_name("DURATION");
    app.add_option("--retries", options.retries,
                   "Try a read (credentials, regions, status, history) up to N more times after "
                   "a failed connection, an answer that never began, or a 408, 429, 502, 503 or "
                   "504, with backoff; 0 to 9 (default: $VANTREL_RETRIES, else 0)")
        ->type_name("N");
    app.add_option("--cacert", options.caFile,
                   "Trust the CA certificates of this PEM file for https, in place of the "
                   "system's (default: $VANTREL_CACERT)")
        ->type_name("FILE");
    app.add_option("--cert", options.certificateFile,
                   "Client certificate (PEM) for a service that asks for one; needs --key "
                   "(default: $VANTREL_CERT)")
        ->type_name("FILE");
    app.add_option("--key", options.keyFile,
                   "Private key (PEM, without a pass phrase) of --cert (default: $VANTREL_KEY)")
        ->type_name("FILE");
    app.add_option("--proxy", options.proxy,
                   "Send the requests through this http:// or https:// proxy; prefer the "
                   "variable when the URL holds a password (default: $VANTREL_PROXY, else none: "
                   "http_proxy and the like are not read)")
        ->type_name("URL");
    // The callback records that the option appeared, which the stored text cannot show when it is
    // ''. This lets --user-agent '' win over the variable in resolveConnection().
    app.add_option("--user-agent", options.userAgent,
                   "User-Agent header; '' sends none (default: $VANTREL_USER_AGENT, else the "
                   "library's)")
        ->type_name("TEXT")
        ->each([&options](const std::string&) { options.userAgentGiven = true; });
    app.add_flag("--trace", options.trace,
                 "One line per HTTP exchange on standard error: operation, status, failure "
                 "kind, connection reused, total time");
}

// Splits the text into leading digits and a unit, then multiplies: "2m" is 2 with a scale of
// 60000, so 120000 ms.
std::optional<std::chrono::milliseconds> parseTimeout(std::string_view text) {
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
        ++digits;
    }
    // Refuses an empty text, a sign or space in front, and a bare unit such as "ms".
    if (digits == 0) {
        return std::nullopt;
    }
    const std::string_view unit = text.substr(digits);
    std::int64_t scale = 0;
    if (unit.empty() || unit == "ms") {
        scale = 1;
    } else if (unit == "s") {
        scale = 1000;
    } else if (unit == "m") {
        scale = 60 * 1000;
    } else {
        return std::nullopt;
    }
    // Counted against the bound as it is read, so that no number overflows.
    const std::int64_t longest = kLongestTimeout.count();
    std::int64_t count = 0;
    for (const char c : text.substr(0, digits)) {
        count = count * 10 + (c - '0');
        // For minutes the bound is 86400000 / 60000 = 1440, so 1440m passes and 1441m is refused.
        // Testing after each digit keeps count small however many digits follow, and ensures that
        // the product below fits too.
        if (count > longest / scale) {
            return std::nullopt;
        }
    }
    return std::chrono::milliseconds(count * scale);
}

ConnectionSettings resolveConnection(const ConnectionOptions& options, const Console& console) {
    ConnectionSettings settings;
    const Setting timeout =
        fromOptionOrVariable(options.timeout, "--timeout", console, kTimeoutVariable);
    // A source means that a value was given, even "0", so --timeout 0 overrides the variable and
    // ends with no limit.
    if (!timeout.source.empty()) {
        const std::optional<std::chrono::milliseconds> limit = parseTimeout(timeout.value);
        if (!limit) {
            throw UsageError("the timeout \"" + timeout.value + "\" (from " + timeout.source +
                             ") is not a duration: give milliseconds (300) or a whole number "
                             "with ms, s or m (300ms, 30s, 2m), at most 24 hours");
        }
        settings.timeout = *limit;
    }
    settings.retries =
        fromOptionOrVariable(options.retries, "--retries", console, kRetriesVariable);
    if (!settings.retries.source.empty()) {
        const std::string& text = settings.retries.value;
        // One character is enough while kMostRetries is a single digit: "10", "03" and "+1" all
        // fail on length. A higher limit would need real number parsing here.
        if (text.size() != 1 || text[0] < '0' || text[0] - '0' > kMostRetries) {
            throw UsageError("the retry count \"" + text + "\" (from " + settings.retries.source +
                             ") is not a whole number from 0 to " + std::to_string(kMostRetries));
        }
        settings.retryCount = text[0] - '0';
    }
    settings.caFile = fromOptionOrVariable(options.caFile, "--cacert", console, kCaFileVariable);
    settings.certificateFile =
        fromOptionOrVariable(options.certificateFile, "--cert", console, kCertificateVariable);
    settings.keyFile = fromOptionOrVariable(options.keyFile, "--key", console, kKeyVariable);
    settings.proxy = fromOptionOrVariable(options.proxy, "--proxy", console, kProxyVariable);
    if (options.userAgentGiven) {
        settings.userAgent = Setting{options.userAgent, "--user-agent"};
    } else if (std::optional<std::string> value = variable(console, kUserAgentVariable)) {
        settings.userAgent = Setting{*value, std::string("$") + kUserAgentVariable};
    }
    settings.trace = options.trace;
    return settings;
}

void applyConnection(VpnRestApiClient& client, const ConnectionSettings& settings,
                     std::ostream& err) {
    applyTo(client, settings, err);
}

void applyConnection(WalletRestApiClient& client, const ConnectionSettings& settings,
                     std::ostream& err) {
    applyTo(client, settings, err);
}

std::string failureName(vantrel::Failure failure) { return vantrel::to_string(failure); }

std::string traceLine(const vantrel::Exchange& exchange) {
    auto word = [](const char* text) { return printable(text == nullptr ? "-" : text); };
    std::ostringstream line;
    // The classic locale keeps a global one from adding digit grouping or a decimal comma to the
    // numbers.
    line.imbue(std::locale::classic());
    // The total is divided by 1000 and shown with three decimals: a count of 1234 prints as 1.234.
    line << "trace: " << word(exchange.operation) << ' ' << word(exchange.method) << ' '
         << word(exchange.path) << " status=" << exchange.status
         << " kind=" << failureName(exchange.failure)
         << " reused=" << (exchange.reusedConnection ? "yes" : "no") << " total_ms=" << std::fixed
         << std::setprecision(3) << static_cast<double>(exchange.total.count()) / 1000.0;
    if (exchange.attempt > 1) {
        line << " attempt=" << exchange.attempt << " waited_ms=" << exchange.waitedBefore.count();
    }
    return line.str();
}

std::string withoutProxyCredentials(std::string text, const ConnectionSettings& settings) {
    const std::string& url = settings.proxy.value;
    const std::size_t scheme = url.find("://");
    const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    const std::size_t at = url.rfind('@');
    // Also covers an '@' with nothing before it: an empty search text would match at every
    // position below.
    if (at == std::string::npos || at <= start) {
        return text;
    }
    const std::string credentials = url.substr(start, at - start);
    // The search resumes after the three asterisks, so credentials that themselves consist of an
    // asterisk cannot match their own replacement and loop forever.
    for (std::size_t found = text.find(credentials); found != std::string::npos;
         found = text.find(credentials, found + 3)) {
        text.replace(found, credentials.size(), "***");
    }
    return text;
}

// reportOperationFailure() asks this before its own Connect case, so that the message names the
// proxy and not the service's URL.
bool proxyDidNotAnswer(const ConnectionSettings& settings, vantrel::Failure failure) {
    return !settings.proxy.value.empty() && failure == vantrel::Failure::Connect;
}

// Expects a proxy to be set, as proxyDidNotAnswer() checks; the URL is masked with its own
// credentials.
std::string proxyDidNotAnswerText(const ConnectionSettings& settings) {
    return "the proxy " + withoutProxyCredentials(settings.proxy.value, settings) + " (from " +
           settings.proxy.source + ") does not answer";
}

// Silent for kinds other than Tls, so the caller can pass on whatever failure it has without
// testing it first.
void writeConnectionHint(std::ostream& err, vantrel::Failure failure) {
    if (failure == vantrel::Failure::Tls) {
        err << "hint: for a service whose certificate a CA of its own signed, give that CA with "
               "--cacert FILE or VANTREL_CACERT; for one that asks for a client certificate, "
               "--cert FILE and --key FILE\n";
    }
}

}  // namespace vantrel::cli
