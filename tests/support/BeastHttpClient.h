#ifndef VANTREL_TESTS_BEAST_HTTP_CLIENT_H
#define VANTREL_TESTS_BEAST_HTTP_CLIENT_H

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vantrel::testing {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
    int status = 0;
    HttpHeaders headers;
    std::string body;

    // First value of the header, matched without regard to case; empty when absent.
    std::string header(std::string_view name) const;
};

// A deliberately small synchronous HTTP/1.1 client for tests. It keeps one connection
// open across requests (so that keep-alive is exercised) and opens a new one when the
// server closed it. Network failures and timeouts throw std::runtime_error.
class BeastHttpClient {
public:
    // baseUrl: "http://HOST:PORT" or "https://HOST:PORT". For https with caFile the
    // server's certificate must chain to that PEM file; without it, it is not checked.
    explicit BeastHttpClient(const std::string& baseUrl, std::optional<std::string> caFile = {},
                             std::chrono::milliseconds timeout = std::chrono::seconds(10));
    ~BeastHttpClient();
    BeastHttpClient(const BeastHttpClient&) = delete;
    BeastHttpClient& operator=(const BeastHttpClient&) = delete;

    // `method` may be any token, including ones HTTP does not define.
    HttpResponse request(std::string_view method, std::string_view target,
                         const HttpHeaders& headers = {}, std::string_view body = {});
    HttpResponse get(std::string_view target, const HttpHeaders& headers = {});
    HttpResponse post(std::string_view target, std::string_view body = {},
                      const HttpHeaders& headers = {});

    // How many connections were opened so far.
    int connectionsOpened() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vantrel::testing

#endif
