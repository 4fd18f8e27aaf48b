// What a handle's calls are made with, beside the base URL: the time limits,
// the trust store, a client certificate, a proxy and the User-Agent. Copies
// of a handle share them; each call reads one snapshot.
#ifndef VANTREL_CORE_SETTINGS_H
#define VANTREL_CORE_SETTINGS_H

#include <chrono>
#include <string>

namespace vantrel {
namespace detail {

// The longest time limit a handle keeps (about 24.8 days, INT_MAX ms); a
// longer one is taken as this.
inline constexpr std::chrono::milliseconds kLongestLimit{2147483647};

// The time limits of a handle's exchanges.
struct Limits {
    // The whole call, when set; the stall rule then does not apply.
    std::chrono::milliseconds deadline{0};
    std::chrono::milliseconds connect{30000};
    // Without a deadline, a call ends once this long passes in which fewer
    // than `stallBytes` bytes of any kind arrived. Zero: no stall rule.
    std::chrono::milliseconds stallPeriod{30000};
    long stallBytes = 1;
};

struct Settings {
    Limits limits;
    // What a handle set; empty: the defaults below.
    std::string caFile;
    std::string caDirectory;
    // OpenSSL's variables as they were when the handle was made (read once),
    // or else libcurl's own store.
    std::string defaultCaFile;
    std::string defaultCaDirectory;
    // PEM files; both or neither.
    std::string certificateFile;
    std::string keyFile;
    std::string proxy;  // empty: none (the environment is never read)
    std::string userAgent;
    // Grows with every change, so that an easy handle set up for an earlier
    // snapshot is set up again.
    unsigned long version = 0;
};

// "VantrelRestApiClient/1.2.0 libcurl/7.88.1"
std::string defaultUserAgent();

// Each returns what is wrong with a setting, or an empty text when it can
// be used. They read the files they name.
std::string caFileProblem(const std::string& path);
std::string caDirectoryProblem(const std::string& path);
std::string clientCertificateProblem(const std::string& certificateFile,
                                     const std::string& keyFile);
std::string proxyProblem(const std::string& url);
std::string headerTextProblem(const std::string& text);

// The proxy URL as a failure text may show it: user information left out.
std::string proxyForText(const std::string& url);

}  // namespace detail
}  // namespace vantrel

#endif
