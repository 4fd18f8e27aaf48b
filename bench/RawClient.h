// The same seven exchanges written directly against cpprestsdk, as a caller
// without the library would: same method, path, headers and body, the body
// read with a container_buffer<std::string> and read_to_end, parsed with
// web::json::value::parse, and the same members read into the same outputs.
// Method names match the library's so that one benchmark body drives both.
#ifndef VANTREL_BENCH_RAW_CLIENT_H
#define VANTREL_BENCH_RAW_CLIENT_H

#include <VantrelRestApiClient/WalletRestApiClient.h>
#include <cpprest/http_client.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vantrel {
namespace bench {

// A history document read as a caller without the library would: each
// member looked up with at() and converted, so a missing one throws.
void readHistory(const web::json::value& document,
                 std::vector<WalletRestApiClient::TransactionsHistory>& history);

class RawClient {
public:
    explicit RawClient(const char* baseUrl);

    bool GetServerParameters(const char* token, const char* region, char* serverBuffer,
                             int serverCapacity, int& port, char* passwordBuffer,
                             int passwordCapacity);
    bool GetServerRegions(const char* token, std::vector<std::pair<std::string, int>>& regions);
    bool CreateWallet(char* walletIdBuffer, int walletIdCapacity, char* passwordBuffer,
                      int passwordCapacity);
    bool LoginToWallet(const char* login, const char* password, char* tokenBuffer,
                       int tokenCapacity, char* idBuffer, int idCapacity);
    bool GetWalletStatus(const std::string& token, double& balance, double& earningBalance);
    bool SetNewPassword(const char* token, const char* newPassword);
    bool GetTransactionsHistory(const char* token,
                                std::vector<WalletRestApiClient::TransactionsHistory>& history);

    // The history exchange with the body string kept alive until the records
    // are made: the reference for "is the body released before extraction".
    bool GetTransactionsHistoryKeepingBody(
        const char* token, std::vector<WalletRestApiClient::TransactionsHistory>& history);

    // The history's exchange alone, body read with read_to_end and not
    // parsed: what a call costs before any JSON is read.
    bool ReadHistoryBody(const char* token, std::string& body);

    const char* LastError() const { return lastError_.c_str(); }

private:
    // Sends, checks for 200 and reads the whole body; false on another status.
    bool fetch(web::http::http_request request, std::string& body);
    bool fetchDocument(web::http::http_request request, web::json::value& document);

    web::http::client::http_client client_;
    std::string lastError_;
};

}  // namespace bench
}  // namespace vantrel

#endif
