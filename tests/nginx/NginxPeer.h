// Debian's nginx as a real peer for the library's tests: started on free
// loopback ports with a configuration, prefix, temporary folders and a
// self-signed certificate of its own (made with OpenSSL in a temporary
// folder), answering each path with a canned body, and stopped at the end.
#ifndef VANTREL_TESTS_NGINX_PEER_H
#define VANTREL_TESTS_NGINX_PEER_H

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vantrel {
namespace testing {

class NginxPeer {
public:
    // answers: path -> the JSON body of its 200 answer. Kept-alive
    // connections are closed after `keepAlive` idle.
    NginxPeer(const std::map<std::string, std::string>& answers, std::chrono::seconds keepAlive);
    ~NginxPeer();
    NginxPeer(const NginxPeer&) = delete;
    NginxPeer& operator=(const NginxPeer&) = delete;

    std::string httpUrl() const;
    std::string httpsUrl() const;
    // The certificate to trust for httpsUrl (SSL_CERT_FILE).
    std::string certificate() const;

    // "METHOD PATH STATUS" per request that nginx answered, in order.
    std::vector<std::string> accessLog() const;

private:
    void stop();

    std::filesystem::path dir_;
    std::uint16_t httpPort_ = 0;
    std::uint16_t httpsPort_ = 0;
    pid_t pid_ = -1;
};

}  // namespace testing
}  // namespace vantrel

#endif
