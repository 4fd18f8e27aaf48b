// The operations table: for each operation, the request the library sends
// (so that every baseline sends the same bytes), the answer the loopback
// server gives, the library's call, how a caller without the library reads
// the parsed answer into the same outputs, and the check of those outputs.
#ifndef VANTREL_BENCH_OPERATIONS_H
#define VANTREL_BENCH_OPERATIONS_H

#include <VantrelRestApiClient/VpnRestApiClient.h>
#include <VantrelRestApiClient/WalletRestApiClient.h>
#include <cpprest/json.h>

#include <cstddef>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace vantrel {
namespace testing {
class ScriptedServer;
}

namespace bench {

using Record = WalletRestApiClient::TransactionsHistory;

// One thread's outputs, reused across calls by every client alike.
struct Outputs {
    static constexpr int kCapacity = 255;
    char server[kCapacity + 1];
    char password[kCapacity + 1];
    char walletId[kCapacity + 1];
    char token[kCapacity + 1];
    char id[kCapacity + 1];
    int port = 0;
    double balance = 0.0;
    double earningBalance = 0.0;
    std::vector<std::pair<std::string, int>> regions;
    std::vector<Record> history;
};

// The library's two handles on one base URL.
struct Library {
    explicit Library(const std::string& baseUrl, const std::string& caFile = "")
        : wallet(baseUrl.c_str()), vpn(baseUrl.c_str()) {
        if (!caFile.empty() &&
            !(wallet.SetCaFile(caFile.c_str()) && vpn.SetCaFile(caFile.c_str()))) {
            throw std::runtime_error(std::string("the CA file was refused: ") + wallet.LastError());
        }
    }
    WalletRestApiClient wallet;
    VpnRestApiClient vpn;
    const char* lastError() const {
        return *wallet.LastError() ? wallet.LastError() : vpn.LastError();
    }
};

struct Operation {
    const char* name;
    const char* method;  // "GET" or "POST"
    const char* path;
    std::vector<std::pair<std::string, std::string>> headers;  // as the library sends them
    std::string body;                                          // JSON text; empty: none
    bool freshConnection;  // the library sends it on a connection of its own
    bool (*library)(Library&, Outputs&);
    void (*read)(const web::json::value& answer, Outputs&);
    bool (*check)(const Outputs&, std::size_t historyRecords);
};

// The seven operations, in the order of the table.
const std::vector<Operation>& operations();
const Operation& operation(const std::string& name);

inline constexpr std::size_t kSmallHistory = 10;  // the history of the operations rows

// The User-Agent that the library sends by default, which the libcurl and
// cpp-httplib sides send too, so that every side's request has the same bytes.
const std::string& libraryUserAgent();

// Each operation's path and the body of its answer, with a history of
// `records` records.
std::map<std::string, std::string> operationAnswers(std::size_t records);

// Makes `server` answer every operation under `prefix` ("" or "/n1000"), with
// a history of `records` records, as many times as asked.
void serveOperations(testing::ScriptedServer& server, const std::string& prefix,
                     std::size_t records);

// The JSON array of `records` transaction records, as the service sends it.
// Each carries a member the library does not read ("__v"), as services do.
std::string historyBody(std::size_t records);

// A history document read as a caller without the library would: each
// member looked up with at() and converted.
void readHistory(const web::json::value& document, std::vector<Record>& history);

}  // namespace bench
}  // namespace vantrel

#endif
