// Prism in proxy mode in front of a running service: every request that passes through
// it and every answer that comes back is validated against an OpenAPI document.
#ifndef VANTREL_TESTS_PRISM_PROXY_H
#define VANTREL_TESTS_PRISM_PROXY_H

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace vantrel::testing {

class PrismProxy {
public:
    // Starts Prism on a free loopback port with --errors, so that a violation turns
    // the answer into Prism's own (422 for the request, 500 for the answer) and the
    // caller meets it at once; ready once Prism says it is listening.
    PrismProxy(const std::string& document, const std::string& upstream);
    ~PrismProxy();
    PrismProxy(const PrismProxy&) = delete;
    PrismProxy& operator=(const PrismProxy&) = delete;

    const std::string& baseUrl() const { return baseUrl_; }
    // Everything Prism logged so far.
    std::string log() const;
    // The lines of log() in which Prism reports a violation or an error of its own.
    std::vector<std::string> violations() const;
    // Prism writes its log behind its answers and drops what is still buffered when it
    // is stopped. This sends one valid request marked in its query and waits until the
    // log shows it: everything logged for the requests before it is in the file then.
    void settleLog(const std::string& path,
                   const std::vector<std::pair<std::string, std::string>>& headers);
    // Stops Prism (SIGTERM to its process group) and waits for it. Later calls do nothing.
    void stop();

    static std::string executablePath();

private:
    bool start(const std::string& document, const std::string& upstream, unsigned short port);

    pid_t pid_ = -1;
    std::string baseUrl_;
    std::string logPath_;
};

}  // namespace vantrel::testing

#endif
