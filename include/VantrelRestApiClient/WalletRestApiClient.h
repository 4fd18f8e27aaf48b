/// @file
/// Synchronous client of the wallet service: WalletRestApiClient.
#ifndef VANTREL_REST_API_CLIENT_WALLET_REST_API_CLIENT_H
#define VANTREL_REST_API_CLIENT_WALLET_REST_API_CLIENT_H

#include <VantrelRestApiClient/Buffers.h>
#include <VantrelRestApiClient/Call.h>
#include <VantrelRestApiClient/Exchange.h>
#include <VantrelRestApiClient/Export.h>
#include <VantrelRestApiClient/Failure.h>
#include <VantrelRestApiClient/RetryPolicy.h>
#include <VantrelRestApiClient/Values.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace vantrel {
namespace detail {
struct ClientState;
}
}  // namespace vantrel

/// Synchronous client of the wallet service.
///
/// A handle is built from the service's base URL and owns a small pool of
/// libcurl easy handles, each keeping one connection alive between calls (the
/// time limits are SetTimeout()'s, SetConnectTimeout()'s and
/// SetStallRule()'s). Every operation performs one HTTP exchange (more only
/// under SetRetryPolicy()) on the
/// calling thread, which does the network work itself, returns @c true on
/// success and, after @c false, says why in LastError(); the one @c false
/// without a text is the service refusing a new password (SetNewPassword()).
///
/// Rules shared by the operations:
/// - **Entry values.** An operation first empties LastError() and sets the
///   outputs that it names to their entry values; they stay in place on every
///   failure before the answer is read.
/// - **Refusals before sending.** A null pointer (a text or a buffer), a
///   negative capacity, or a token with a line break or a NUL byte (it would
///   change the request's headers), or longer than 8192 bytes, is refused
///   before anything is sent: @c false with "<phrase> Invalid <what>:
///   <problem>", for instance
///   "Cannot login to the wallet. Invalid token buffer: its capacity -1 is
///   negative".
/// - **Failure texts.** A status other than 200 gives "<phrase> Status code:
///   <status>"; a transport failure gives "Exception by ... Message: <text of
///   the HTTP library>"; an answer that lacks a required member gives
///   "Incoming JSON parsing failed". A body larger than 16 MiB (1 GiB for the
///   history) is not read further: "Exception by ... Message: the response
///   body exceeds N bytes", outputs at their entry values.
/// - **JSON errors are exceptions.** A body that is not JSON, a member of
///   the wrong type (a text member that is not a JSON string) is not caught:
///   it leaves the operation as @c web::json::json_exception (a
///   @c std::exception).
/// - **Buffers.** Every text buffer follows the buffer rule of Buffers.h
///   (capacity + 1 bytes, a silent cut at the capacity, NUL-terminated),
///   which also recommends a capacity for each kind of text.
/// - **Connections.** CreateWallet() goes out on a connection of its own and
///   is never repeated, so that one call creates at most one wallet. Any
///   other request reuses a kept-alive connection only while it is quiet:
///   one that has bytes waiting (a stray or late answer, a 408 written while
///   idle) or that the service closed is dropped before a request can meet
///   it. A request that went out on a reused connection and got not a byte
///   back is sent once more on a new connection by libcurl (up to 5 times);
///   the service may have read the first copy, which is harmless for these
///   requests.
/// - **Framing.** An answer whose head ends early, one with two different
///   Content-Length values, and an unasked 101 are @c false with
///   Failure::Transport and a text that names the problem.
///
/// **Texts as std::string.** Each operation that takes a text (a login, a
/// password, a token) has a second form taking @c const @c std::string& in
/// its place (GetWalletStatus() a second form taking @c const @c char*), with
/// the same documentation: it sends the same bytes and refuses the same
/// texts, a null pointer and a NUL byte inside a std::string included. Either
/// form may be given for each text.
///
/// **Copies, threads and fork** are as for VpnRestApiClient, whose header
/// documents once what the two classes share: construction and copies, the
/// last call's outcome (LastError(), LastFailure(), LastStatusCode()) and the
/// settings.
class VANTREL_REST_API_CLIENT_EXPORT WalletRestApiClient {
public:
    /// One entry of a wallet's transaction history, as the service sent it:
    /// strings decoded from JSON, nothing parsed or validated.
    struct TransactionsHistory {
        std::string id;  ///< The transaction's id (the member "_id").
        std::string
            walletFrom;         ///< The paying wallet, or the service's word for an outside source.
        std::string walletTo;   ///< The receiving wallet.
        double amount;          ///< The amount moved.
        bool isExternal;        ///< Whether the money came from outside the service.
        std::string time;       ///< When the transaction happened, as the service writes it.
        std::string createdAt;  ///< When its record was created, as the service writes it.
        std::string updatedAt;  ///< When its record last changed, as the service writes it.
    };

    /// @copydoc VpnRestApiClient::VpnRestApiClient(const char*)
    WalletRestApiClient(const char* baseUrl);
    /// @copydoc VpnRestApiClient::VpnRestApiClient(const char*)
    /// A @p baseUrl holding a NUL byte is refused (web::uri_exception).
    WalletRestApiClient(const std::string& baseUrl);

    /// @copydoc VpnRestApiClient::VpnRestApiClient(const VpnRestApiClient&)
    WalletRestApiClient(const WalletRestApiClient& other);

    /// @copydoc VpnRestApiClient::operator=(const VpnRestApiClient&)
    WalletRestApiClient& operator=(const WalletRestApiClient& other);

    /// @copydoc VpnRestApiClient::~VpnRestApiClient()
    ~WalletRestApiClient();

    /// @copydoc VpnRestApiClient::LastError() const
    /// It is empty too after the service refused a new password
    /// (SetNewPassword()).
    const char* LastError() const;

    /// @copydoc VpnRestApiClient::LastFailure() const
    vantrel::Failure LastFailure() const;

    /// @copydoc VpnRestApiClient::LastStatusCode() const
    int LastStatusCode() const;

    /// @copydoc VpnRestApiClient::SetTimeout(std::chrono::milliseconds)
    void SetTimeout(std::chrono::milliseconds limit);

    /// @copydoc VpnRestApiClient::SetConnectTimeout(std::chrono::milliseconds)
    void SetConnectTimeout(std::chrono::milliseconds limit);

    /// @copydoc VpnRestApiClient::SetStallRule(long, std::chrono::milliseconds)
    void SetStallRule(long bytes, std::chrono::milliseconds period);

    /// @copydoc VpnRestApiClient::SetCaFile(const char*)
    bool SetCaFile(const char* path);
    /// @copydoc VpnRestApiClient::SetCaFile(const char*)
    /// A text holding a NUL byte is refused ("it contains a NUL byte").
    bool SetCaFile(const std::string& path);

    /// @copydoc VpnRestApiClient::SetCaDirectory(const char*)
    bool SetCaDirectory(const char* path);
    /// @copydoc VpnRestApiClient::SetCaDirectory(const char*)
    /// A text holding a NUL byte is refused ("it contains a NUL byte").
    bool SetCaDirectory(const std::string& path);

    /// @copydoc VpnRestApiClient::SetClientCertificate(const char*, const char*)
    bool SetClientCertificate(const char* certificateFile, const char* keyFile);
    /// @copydoc VpnRestApiClient::SetClientCertificate(const char*, const char*)
    /// A text holding a NUL byte is refused ("it contains a NUL byte").
    bool SetClientCertificate(const std::string& certificateFile, const std::string& keyFile);

    /// @copydoc VpnRestApiClient::SetProxy(const char*)
    bool SetProxy(const char* url);
    /// @copydoc VpnRestApiClient::SetProxy(const char*)
    /// A text holding a NUL byte is refused ("it contains a NUL byte").
    bool SetProxy(const std::string& url);

    /// @copydoc VpnRestApiClient::SetUserAgent(const char*)
    bool SetUserAgent(const char* userAgent);
    /// @copydoc VpnRestApiClient::SetUserAgent(const char*)
    /// A text holding a NUL byte is refused ("it contains a NUL byte").
    bool SetUserAgent(const std::string& userAgent);

    /// @copydoc VpnRestApiClient::SetObserver(vantrel::Observer)
    void SetObserver(vantrel::Observer observer);

    /// Sets when calls from now on try again after a transient failure, as
    /// VpnRestApiClient::SetRetryPolicy() does: here GetWalletStatus and
    /// GetTransactionsHistory, LoginToWallet only with
    /// vantrel::RetryPolicy::retryLogin, and never CreateWallet nor
    /// SetNewPassword.
    /// @param policy the policy; the default one sends each call once.
    /// @return @c false for a field outside its range (see
    ///         VpnRestApiClient::SetRetryPolicy()). Copies of a handle share it.
    bool SetRetryPolicy(const vantrel::RetryPolicy& policy);

    /// Creates a wallet: POST "/createWallet" with no header and no body, on
    /// a connection of its own that is never reused and never retried (a
    /// dropped connection gives @c false, and the service saw one request).
    ///
    /// Writes the new wallet's id ("walletId") and generated password
    /// ("autogeneratedPassword"), both or neither: both texts are complete
    /// before either buffer is written. The texts keep JSON escapes as the
    /// JSON library serialises them (see VpnRestApiClient::GetServerParameters()):
    /// vantrel::decodedText() gives the service's own strings.
    ///
    /// @param walletIdBuffer receives the wallet id; holds
    ///        @p walletIdCapacity + 1 bytes.
    /// @param walletIdCapacity at least 0.
    /// @param passwordBuffer receives the generated password; holds
    ///        @p passwordCapacity + 1 bytes.
    /// @param passwordCapacity at least 0.
    /// @return @c true with both written; @c false with "Cannot create wallet.
    ///         Status code: N", "Exception by creating wallet. Message: ...",
    ///         "Incoming JSON parsing failed" (a missing "walletId" or
    ///         "autogeneratedPassword") or a refusal "Cannot create wallet.
    ///         Invalid ...", neither buffer written.
    /// @throws web::json::json_exception when the body is not JSON or a text
    ///         member is not a JSON string; neither buffer is written.
    /// @par Failure kinds
    /// LastFailure() after @c false: InvalidArgument, Resolve, Connect, Tls,
    /// Timeout, Transport, BodyTooLarge, Status, MissingMember;
    /// MalformedAnswer when it throws.
    bool CreateWallet(char* walletIdBuffer, int walletIdCapacity, char* passwordBuffer,
                      int passwordCapacity);

    /// Logs in to a wallet: POST "/login" with {"login": login, "password":
    /// password}.
    ///
    /// Writes the token ("token") and the wallet id ("id") as decoded strings,
    /// both or neither.
    ///
    /// @param login NUL-terminated UTF-8 wallet id.
    /// @param password NUL-terminated UTF-8 password.
    /// @param tokenBuffer receives the token; holds @p tokenCapacity + 1 bytes.
    /// @param tokenCapacity at least 0.
    /// @param idBuffer receives the wallet id; holds @p idCapacity + 1 bytes.
    /// @param idCapacity at least 0.
    /// @return @c true with both written; @c false with "Cannot login to the
    ///         wallet. Status code: N" (a wrong password is a refusal by the
    ///         service), "Exception by login into wallet. Message: ...",
    ///         "Incoming JSON parsing failed" (a missing "token" or "id") or a
    ///         refusal "Cannot login to the wallet. Invalid ...", neither
    ///         buffer written.
    /// @throws web::json::json_exception when the body is not JSON or a member
    ///         is not a string; neither buffer is written.
    /// @par Failure kinds
    /// LastFailure() after @c false: InvalidArgument, Resolve, Connect, Tls,
    /// Timeout, Transport, BodyTooLarge, Status, MissingMember;
    /// MalformedAnswer when it throws.
    bool LoginToWallet(const char* login, const char* password, char* tokenBuffer,
                       int tokenCapacity, char* idBuffer, int idCapacity);
    /// @copydoc LoginToWallet(const char*, const char*, char*, int, char*, int)
    bool LoginToWallet(const std::string& login, const std::string& password, char* tokenBuffer,
                       int tokenCapacity, char* idBuffer, int idCapacity);

    /// Gets the wallet's balances: GET "/wallet" with @p token as the
    /// "Authorization" header (no scheme word).
    ///
    /// Entry: both outputs are set to 0.0. The answer must have "address",
    /// "balance" and "earningBalance"; @p balance is written before
    /// @p earningBalance.
    ///
    /// @param token access token from LoginToWallet().
    /// @param balance receives 0.0 at entry, then the balance.
    /// @param earningBalance receives 0.0 at entry, then the earning balance.
    /// @return @c true with both written; @c false with "Cannot get the wallet
    ///         status. Status code: N", "Exception by getting the wallet
    ///         status. Message: ...", "Incoming JSON parsing failed" or a
    ///         refusal "Cannot get the wallet status. Invalid ...".
    /// @throws web::json::json_exception when the body is not JSON or a
    ///         balance is not a number; a balance read before stays written.
    /// @par Failure kinds
    /// LastFailure() after @c false: InvalidArgument, Resolve, Connect, Tls,
    /// Timeout, Transport, BodyTooLarge, Status, MissingMember;
    /// MalformedAnswer when it throws.
    bool GetWalletStatus(const std::string& token, double& balance, double& earningBalance);
    /// @copydoc GetWalletStatus(const std::string&, double&, double&)
    bool GetWalletStatus(const char* token, double& balance, double& earningBalance);

    /// Sets a new password: POST "/setUserPassword" with {"userPassword":
    /// newPassword} and @p token as the "Authorization" header.
    ///
    /// @param token NUL-terminated access token from LoginToWallet().
    /// @param newPassword NUL-terminated UTF-8 new password.
    /// @return the service's "ok": @c false with an empty LastError() when the
    ///         service refused the password (the old one stays); @c false with
    ///         "Cannot change password for the wallet. Status code: N",
    ///         "Exception by changing password for the wallet. Message: ...",
    ///         "Incoming JSON parsing failed" (no "ok") or a refusal "Cannot
    ///         change password for the wallet. Invalid ..." otherwise.
    /// @throws web::json::json_exception when the body is not JSON or "ok" is
    ///         not a boolean.
    /// @par Failure kinds
    /// LastFailure() after @c false: InvalidArgument, Resolve, Connect, Tls,
    /// Timeout, Transport, BodyTooLarge, Status, MissingMember, Refused (the
    /// service's "ok": false); MalformedAnswer when it throws.
    bool SetNewPassword(const char* token, const char* newPassword);
    /// @copydoc SetNewPassword(const char*, const char*)
    bool SetNewPassword(const std::string& token, const std::string& newPassword);

    /// Gets the wallet's transactions: GET "/transaction" with @p token as
    /// the "Authorization" header.
    ///
    /// Entry: @p history is emptied. The answer must be a JSON array; one
    /// record is appended per element, in the service's order, once the
    /// element has been read whole, so the records before a broken element
    /// stay.
    ///
    /// @param token NUL-terminated access token from LoginToWallet().
    /// @param history receives the records.
    /// @return @c true with every record; @c false with "Cannot get
    ///         transactions history for the wallet. Status code: N",
    ///         "Exception by getting transactions history for the wallet.
    ///         Message: ..." (a body over 1 GiB included), "Incoming JSON
    ///         parsing failed" (the answer is not an array) or a refusal
    ///         "Cannot get transactions history for the wallet. Invalid ...".
    /// @throws web::json::json_exception when the body is not JSON, or an
    ///         element lacks a member or has one of the wrong type (there is no
    ///         "Incoming JSON parsing failed" for those).
    /// @par Failure kinds
    /// LastFailure() after @c false: InvalidArgument, Resolve, Connect, Tls,
    /// Timeout, Transport, BodyTooLarge, Status, MissingMember (not an
    /// array); MalformedAnswer when it throws.
    bool GetTransactionsHistory(const char* token, std::vector<TransactionsHistory>& history);
    /// @copydoc GetTransactionsHistory(const char*, std::vector<TransactionsHistory>&)
    bool GetTransactionsHistory(const std::string& token,
                                std::vector<TransactionsHistory>& history);

    /// @name Asynchronous forms
    /// Each operation without waiting (the rules are in Call.h): the future
    /// form returns a vantrel::Call at once; the callback form hands the
    /// result to @p done on the handle's event thread. They send what the
    /// synchronous form sends and fail where it fails, with the same kind,
    /// status and text; their texts come decoded (JSON escapes resolved), an
    /// answer the JSON library cannot read is Failure::MalformedAnswer (never
    /// an exception), and SetNewPasswordAsync()'s refusal by the service is
    /// Failure::Refused with an empty text. They leave LastError(),
    /// LastFailure() and LastStatusCode() as they were.
    /// @{

    /// CreateWallet() without waiting: the new wallet's id and password.
    /// @return the call, at once; its get() gives the result.
    vantrel::Call<vantrel::NewWallet> CreateWalletAsync();
    /// CreateWallet() without waiting, with a callback.
    /// @param done receives the result once, on the handle's event thread; it must not block.
    void CreateWalletAsync(std::function<void(vantrel::Result<vantrel::NewWallet>)> done);

    /// LoginToWallet() without waiting: the token and the wallet id.
    /// @param login the wallet id, UTF-8.
    /// @param password the password, UTF-8.
    /// @return the call, at once; its get() gives the result.
    vantrel::Call<vantrel::Login> LoginToWalletAsync(const std::string& login,
                                                     const std::string& password);
    /// LoginToWallet() without waiting, with a callback.
    /// @param login the wallet id, UTF-8.
    /// @param password the password, UTF-8.
    /// @param done receives the result once, on the handle's event thread; it must not block.
    void LoginToWalletAsync(const std::string& login, const std::string& password,
                            std::function<void(vantrel::Result<vantrel::Login>)> done);

    /// GetWalletStatus() without waiting: both balances.
    /// @param token the access token from a login.
    /// @return the call, at once; its get() gives the result.
    vantrel::Call<vantrel::WalletStatus> GetWalletStatusAsync(const std::string& token);
    /// GetWalletStatus() without waiting, with a callback.
    /// @param token the access token from a login.
    /// @param done receives the result once, on the handle's event thread; it must not block.
    void GetWalletStatusAsync(const std::string& token,
                              std::function<void(vantrel::Result<vantrel::WalletStatus>)> done);

    /// SetNewPassword() without waiting: @c true once the service took the password; its refusal is
    /// Failure::Refused with an empty text.
    /// @param token the access token from a login.
    /// @param newPassword the new password, UTF-8.
    /// @return the call, at once; its get() gives the result.
    vantrel::Call<bool> SetNewPasswordAsync(const std::string& token,
                                            const std::string& newPassword);
    /// SetNewPassword() without waiting, with a callback.
    /// @param token the access token from a login.
    /// @param newPassword the new password, UTF-8.
    /// @param done receives the result once, on the handle's event thread; it must not block.
    void SetNewPasswordAsync(const std::string& token, const std::string& newPassword,
                             std::function<void(vantrel::Result<bool>)> done);

    /// GetTransactionsHistory() without waiting: every record (none from a history that fails
    /// halfway).
    /// @param token the access token from a login.
    /// @return the call, at once; its get() gives the result.
    vantrel::Call<std::vector<TransactionsHistory>> GetTransactionsHistoryAsync(
        const std::string& token);
    /// GetTransactionsHistory() without waiting, with a callback.
    /// @param token the access token from a login.
    /// @param done receives the result once, on the handle's event thread; it must not block.
    void GetTransactionsHistoryAsync(
        const std::string& token,
        std::function<void(vantrel::Result<std::vector<TransactionsHistory>>)> done);
    /// @}

private:
    vantrel::detail::ClientState* state_;
};

#endif
