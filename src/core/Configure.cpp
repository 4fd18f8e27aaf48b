/*
 * Checks and normalises what callers configure on a handle before it reaches the shared state. The
 * setters that return bool build a name and a problem text and hand both to accept, which writes
 * the calling thread's outcome; only when it returns true is the transport's settings or the
 * state's retry policy changed. The time setters have nothing to refuse: they bring their values
 * into range and leave the outcome as it was.
 */
#include "core/Configure.h"

#include <algorithm>
#include <string>

#include "core/Retry.h"
#include "core/Settings.h"
#include "core/Text.h"

namespace vantrel {
namespace detail {

namespace {

// The most of a setting's own text (a path, a URL) that a refusal repeats,
// control bytes escaped.
constexpr std::size_t kNamedSettingBound = 1024;

std::string textOf(TextArgument text) {
    // The copy goes by size, so a NUL inside the text survives for nulOr to find; null and empty
    // both become the empty string.
    return text.data == nullptr ? std::string() : std::string(text.data, text.size);
}

// A NUL byte would cut the text where libcurl and the system read it.
std::string nulOr(const std::string& text, const std::string& problem) {
    // The NUL message wins over `problem`, which the caller has already worked out by then.
    return text.find('\0') != std::string::npos ? "it contains a NUL byte" : problem;
}

// Empties the calling thread's outcome; on a problem, says so there.
bool accept(ClientState& state, const std::string& what, const std::string& problem) {
    Outcome& outcome = state.outcome();
    // Cleared on both paths, so a status from an earlier call never stands beside this setting's
    // result.
    outcome.statusCode = 0;
    if (problem.empty()) {
        outcome.lastError.clear();
        outcome.failure = Failure::None;
        return true;
    }
    outcome.lastError = "Invalid " + printableExcerpt(what, kNamedSettingBound) + ": " + problem;
    outcome.failure = Failure::InvalidArgument;
    return false;
}

// Every time limit within 0 and kLongestLimit, so that no sum or
// comparison with a clock's reading can overflow.
std::chrono::milliseconds atLeastZero(std::chrono::milliseconds limit) {
    // For example, -5 ms becomes 0, and kLongestLimit plus 1 ms becomes kLongestLimit.
    return limit.count() <= 0 ? std::chrono::milliseconds(0) : std::min(limit, kLongestLimit);
}

}  // namespace

bool setCaFile(ClientState& state, TextArgument path) {
    const std::string file = textOf(path);
    // An empty path skips the file check and clears the setting; the default store returns once
    // the CA folder is empty too.
    if (!accept(state, "CA file \"" + file + "\"",
                file.empty() ? "" : nulOr(file, caFileProblem(file)))) {
        return false;
    }
    state.transport->change([&](Settings& settings) { settings.caFile = file; });
    return true;
}

bool setCaDirectory(ClientState& state, TextArgument path) {
    const std::string folder = textOf(path);
    if (!accept(state, "CA folder \"" + folder + "\"",
                folder.empty() ? "" : nulOr(folder, caDirectoryProblem(folder)))) {
        return false;
    }
    state.transport->change([&](Settings& settings) { settings.caDirectory = folder; });
    return true;
}

bool setClientCertificate(ClientState& state, TextArgument certificateFile, TextArgument keyFile) {
    const std::string certificate = textOf(certificateFile);
    const std::string key = textOf(keyFile);
    const bool none = certificate.empty() && key.empty();
    // Joining the two paths lets one search find a NUL in either. Only when both are empty is the
    // check skipped and the pair cleared; one without the other still goes to
    // clientCertificateProblem.
    if (!accept(state, "client certificate \"" + certificate + "\" with key \"" + key + "\"",
                none ? "" : nulOr(certificate + key, clientCertificateProblem(certificate, key)))) {
        return false;
    }
    state.transport->change([&](Settings& settings) {
        settings.certificateFile = certificate;
        settings.keyFile = key;
    });
    return true;
}

bool setProxy(ClientState& state, TextArgument url) {
    const std::string proxy = textOf(url);
    if (!accept(state, "proxy \"" + proxyForText(proxy) + "\"",
                proxy.empty() ? "" : nulOr(proxy, proxyProblem(proxy)))) {
        return false;
    }
    state.transport->change([&](Settings& settings) { settings.proxy = proxy; });
    return true;
}

bool setUserAgent(ClientState& state, TextArgument userAgent) {
    // Null restores the default, while an empty text that is not null is stored as empty, and no
    // User-Agent is then sent.
    const std::string text = userAgent.data == nullptr ? defaultUserAgent() : textOf(userAgent);
    if (!accept(state, "User-Agent", headerTextProblem(text))) {
        return false;
    }
    state.transport->change([&](Settings& settings) { settings.userAgent = text; });
    return true;
}

bool setRetryPolicy(ClientState& state, const RetryPolicy& policy) {
    if (!accept(state, "retry policy", retryPolicyProblem(policy))) {
        return false;
    }
    // A policy with maxAttempts of 1 or less is accepted but stored as null, which turns retrying
    // off.
    state.setRetryPolicy(policy);
    return true;
}

void setTimeout(ClientState& state, std::chrono::milliseconds whole) {
    state.transport->change(
        [&](Settings& settings) { settings.limits.deadline = atLeastZero(whole); });
}

void setConnectTimeout(ClientState& state, std::chrono::milliseconds limit) {
    state.transport->change([&](Settings& settings) {
        // Zero or less restores the default from Limits, unlike setTimeout, which stores 0.
        settings.limits.connect = limit.count() > 0 ? atLeastZero(limit) : Limits().connect;
    });
}

void setStallRule(ClientState& state, long bytes, std::chrono::milliseconds period) {
    state.transport->change([&](Settings& settings) {
        // The byte count is at least 1: both 0 and -3 are stored as 1.
        settings.limits.stallBytes = bytes > 0 ? bytes : 1;
        settings.limits.stallPeriod = atLeastZero(period);
    });
}

}  // namespace detail
}  // namespace vantrel
