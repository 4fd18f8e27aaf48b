// Synchronous client of the wallet service.
//
// A handle is built from the service's base URL and owns one HTTP client.
// Every operation performs exactly one HTTP exchange on the calling thread
// and returns true on success; after false, LastError() says why (the one
// false without a text is the service refusing a password change). Errors in
// the JSON that the service sends back are not caught: they leave the
// operation as exceptions of the JSON library (web::json::json_exception, a
// std::exception) or as std::out_of_range.
//
// Buffers come with a capacity and must hold capacity + 1 bytes: a text is
// cut to the capacity and always NUL-terminated; bytes past that NUL are left
// alone. (A text with a NUL byte of its own is copied up to that byte and
// NUL-filled from there to the cut, as strncpy does.) One handle serves one thread at a time; separate handles are
// independent.
#ifndef VANTREL_REST_API_CLIENT_WALLET_REST_API_CLIENT_H
#define VANTREL_REST_API_CLIENT_WALLET_REST_API_CLIENT_H

#include <VantrelRestApiClient/Export.h>

#include <string>
#include <vector>

namespace vantrel {
namespace detail {
struct ClientState;
}
}  // namespace vantrel

class VANTREL_REST_API_CLIENT_EXPORT WalletRestApiClient {
public:
    // One entry of a wallet's transaction history, as the service sent it:
    // strings decoded from JSON, nothing parsed or validated.
    struct TransactionsHistory {
        std::string id;
        std::string walletFrom;
        std::string walletTo;
        double amount;
        bool isExternal;
        std::string time;
        std::string createdAt;
        std::string updatedAt;
    };

    // baseUrl: NUL-terminated UTF-8, for instance "https://wallet.example.com".
    // Operation paths are appended to it. Throws the HTTP library's exception
    // (a std::exception) when the URL cannot be parsed.
    WalletRestApiClient(const char* baseUrl);

    // Copies share one client and one LastError text; the shared state is
    // released when the last handle that refers to it goes.
    WalletRestApiClient(const WalletRestApiClient& other);
    WalletRestApiClient& operator=(const WalletRestApiClient& other);
    ~WalletRestApiClient();

    // The text of the last failure; empty (never null) after construction and
    // after every successful operation.
    const char* LastError() const;

    // POST "/createWallet" with no header and no body. Writes the new wallet's
    // id and generated password (JSON escapes kept as serialised), both or
    // neither.
    bool CreateWallet(char* walletIdBuffer, int walletIdCapacity, char* passwordBuffer,
                      int passwordCapacity);

    // POST "/login" with {"login", "password"}. Writes the token and the id
    // (decoded strings), both or neither.
    bool LoginToWallet(const char* login, const char* password, char* tokenBuffer,
                       int tokenCapacity, char* idBuffer, int idCapacity);

    // GET "/wallet" with `token` as "Authorization". Both outputs are 0.0 at
    // entry.
    bool GetWalletStatus(const std::string& token, double& balance, double& earningBalance);

    // POST "/setUserPassword" with {"userPassword"}. Returns the service's "ok";
    // a false from "ok" leaves LastError empty.
    bool SetNewPassword(const char* token, const char* newPassword);

    // GET "/transaction". `history` is emptied at entry, then receives one
    // record per transaction in the service's order. Records appended before a
    // failure stay.
    bool GetTransactionsHistory(const char* token, std::vector<TransactionsHistory>& history);

private:
    vantrel::detail::ClientState* state_;
};

#endif
