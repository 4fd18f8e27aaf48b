// The anchor: the same GET requests made with libcurl on one keep-alive easy
// handle, the body parsed with cpprestsdk's JSON parser and read into the
// same outputs, so that the cost of the HTTP library itself stays visible.
// Method names match the library's so that one benchmark body drives both.
#ifndef VANTREL_BENCH_CURL_CLIENT_H
#define VANTREL_BENCH_CURL_CLIENT_H

#include <VantrelRestApiClient/WalletRestApiClient.h>

#include <string>
#include <vector>

namespace vantrel {
namespace bench {

class CurlClient {
public:
    explicit CurlClient(const char* baseUrl);
    ~CurlClient();
    CurlClient(const CurlClient&) = delete;
    CurlClient& operator=(const CurlClient&) = delete;

    bool GetWalletStatus(const std::string& token, double& balance, double& earningBalance);
    bool GetTransactionsHistory(const char* token,
                                std::vector<WalletRestApiClient::TransactionsHistory>& history);
    const char* LastError() const { return lastError_.c_str(); }

private:
    // GET baseUrl + path with these headers; the 200 answer's body in `body`.
    bool get(const char* path, const std::vector<std::string>& headers, std::string& body);

    std::string baseUrl_;
    void* handle_;  // CURL*, kept for its connection
    std::string lastError_;
};

}  // namespace bench
}  // namespace vantrel

#endif
