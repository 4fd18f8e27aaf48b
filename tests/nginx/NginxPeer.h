// Debian's nginx as a real peer for the library's tests: started on free
// loopback ports with a configuration, prefix, temporary folders and a
// self-signed certificate of its own (made with OpenSSL in a temporary
// folder), answering each path with a canned body, and stopped at the end.
// Its https server can also require a client certificate (mutual TLS).
#ifndef VANTREL_TESTS_NGINX_PEER_H
#define VANTREL_TESTS_NGINX_PEER_H

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "LoopbackPorts.h"

namespace vantrel {
namespace testing {

struct NginxOptions {
    // path -> the JSON body of its 200 answer.
    std::map<std::string, std::string> answers;
    // Kept-alive connections are closed after this long idle (0: none kept).
    std::chrono::seconds keepAlive{75};
    // When set, the https server asks for a client certificate that this CA
    // (a PEM file) signed, and answers a request without a valid one with
    // nginx's own 400 (ssl_verify_client on).
    std::string clientCa;
    // The https server also speaks HTTP/2, offered through ALPN
    // ("listen ... ssl http2", as nginx 1.22 writes it).
    bool http2 = false;
};

// One request as nginx logged it.
struct NginxRequest {
    std::string uri;
    int status = 0;
    std::string clientVerify;  // $ssl_client_verify: SUCCESS, NONE, FAILED:...; "-" on http
    std::string userAgent;     // "-" when none was sent
    std::string protocol;      // $server_protocol: "HTTP/1.1", "HTTP/2.0"
    long connection = 0;       // $connection: nginx's serial number of the connection
};

class NginxPeer {
public:
    // answers: path -> the JSON body of its 200 answer. Kept-alive
    // connections are closed after `keepAlive` idle.
    NginxPeer(const std::map<std::string, std::string>& answers, std::chrono::seconds keepAlive);
    explicit NginxPeer(const NginxOptions& options);
    ~NginxPeer();
    NginxPeer(const NginxPeer&) = delete;
    NginxPeer& operator=(const NginxPeer&) = delete;

    std::string httpUrl() const;
    std::string httpsUrl() const;
    // The certificate to trust for httpsUrl (SSL_CERT_FILE).
    std::string certificate() const;

    // "METHOD PATH STATUS" per request that nginx answered, in order.
    std::vector<std::string> accessLog() const;
    // The same requests with what TLS and the headers told; nginx writes a
    // line once it has answered, so a caller waits for the one it expects.
    std::vector<NginxRequest> requests() const;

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
