/// @file
/// Synchronous client of the wallet service: WalletRestApiClient.
#ifndef VANTREL_REST_API_CLIENT_WALLET_REST_API_CLIENT_H
#define VANTREL_REST_API_CLIENT_WALLET_REST_API_CLIENT_H

#include <VantrelRestApiClient/Buffers.h>
#include <VantrelRestApiClient/Exchange.h>
#include <VantrelRestApiClient/Export.h>
#include <VantrelRestApiClient/Failure.h>

#include <chrono>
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
/// SetStallRule()'s). Every operation performs one HTTP exchange on the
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
/// **Threads.** Copies of a handle share its connections and settings, and
/// any number of threads may call on copies of one handle, or on one handle,
/// at once: each call takes an idle easy handle (or makes one) and gives it
/// back, keeping at most 128 idle. LastError(), LastFailure() and
/// LastStatusCode() report the calling thread's last call on the handle or
/// its copies, as @c errno does; on one thread, copies share them.
///
/// **Fork.** A child process may go on using a handle it inherited: its first
/// call drops every connection inherited from the parent without writing to
/// it (no TLS close message reaches the parent's peer) and makes its own. The
/// parent's connections are not disturbed. Fork only while no other thread is
/// inside a call on the handle.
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

    /// Builds a handle for the service at @p baseUrl.
    ///
    /// Operation paths ("/createWallet", "/login", ...) are appended to the
    /// URL's own path. Nothing is sent yet.
    ///
    /// @param baseUrl NUL-terminated UTF-8, for instance
    ///        "https://wallet.example.com".
    /// @throws web::uri_exception (a @c std::exception) whose text names the
    ///         URL, when it cannot be parsed, its scheme is not http or https
    ///         (case-insensitive), it names no host, its port is not a number
    ///         from 0 to 65535 in plain digits ("-5", "+80" and "4294967376"
    ///         are refused), or it holds user information ("user:pw@"). A
    ///         query is kept and follows every operation's path; a fragment
    ///         is never sent. An IPv6 literal ("http://[::1]:8080") works, and
    ///         every address a host name resolves to is tried.
    /// @throws std::invalid_argument when @p baseUrl is a null pointer.
    WalletRestApiClient(const char* baseUrl);

    /// Makes a handle that shares @p other's connections and settings.
    /// @param other the handle to share with.
    WalletRestApiClient(const WalletRestApiClient& other);

    /// Lets this handle share @p other's connections and settings; the
    /// state this handle had is released when no other handle refers to it.
    /// @param other the handle to share with.
    /// @return this handle.
    WalletRestApiClient& operator=(const WalletRestApiClient& other);

    /// Releases the shared state when this is the last handle that refers to
    /// it.
    ~WalletRestApiClient();

    /// The text of the last failure.
    ///
    /// @return the calling thread's last failure on this handle or its copies:
    ///         an empty text (never a null pointer) before its first call,
    ///         after every successful operation and after a refused password
    ///         change; valid until the calling thread's next operation on this
    ///         handle or a copy, or until the last copy is destroyed.
    const char* LastError() const;

    /// The kind of the last failure, for an application to branch on (log in
    /// again after a Status of 401, try again later after Connect or Timeout).
    ///
    /// @return Failure::None after construction and after every successful
    ///         operation; otherwise the kind of the last operation's failure
    ///         (each operation names the kinds it can give). When an operation
    ///         throws the JSON library's exception, Failure::MalformedAnswer.
    ///         Like LastError(), it is the calling thread's own.
    vantrel::Failure LastFailure() const;

    /// The status code of the last answer that arrived.
    ///
    /// @return the status of the last operation's answer (200 on success, the
    ///         service's status after Failure::Status, 200 when a 200's body
    ///         failed to arrive whole), or 0 when no answer arrived (refused
    ///         before sending, no connection, a timeout before the status
    ///         line). Like LastError(), it is the calling thread's own.
    int LastStatusCode() const;

    /// Sets a deadline for each whole call from now on: connecting, the
    /// request, any resend and the whole answer. Passing it ends the call with
    /// @c false, Failure::Timeout and the HTTP library's text. Under a
    /// deadline the stall rule (SetStallRule()) does not apply: an answer may
    /// take as long as the deadline allows.
    ///
    /// @param limit the deadline; zero (or less) restores the default: no
    ///        deadline, and the stall rule ends a call once 30 seconds pass in
    ///        which no byte arrived. Copies of a handle share it.
    void SetTimeout(std::chrono::milliseconds limit);

    /// Sets the most that making a connection (TCP and TLS) may take; passing
    /// it ends the call with @c false and Failure::Timeout.
    ///
    /// @param limit the limit; zero (or less) restores the default of 30
    ///        seconds. A deadline of SetTimeout() that is shorter wins. Copies
    ///        of a handle share it.
    void SetConnectTimeout(std::chrono::milliseconds limit);

    /// Sets the stall rule of calls without a deadline: a call ends once
    /// @p period passes in which fewer than @p bytes bytes arrived, counting
    /// every byte of the answer (status line, header lines, interim answers
    /// and body), with @c false, Failure::Timeout and "no byte arrived for N
    /// ms" (or "fewer than B bytes arrived in N ms"). The period starts with
    /// the call and starts again once @p bytes have arrived or more of the
    /// request went out.
    ///
    /// @param bytes at least 1 (less counts as 1); the default is 1.
    /// @param period zero (or less) turns the rule off; the default is 30
    ///        seconds. Copies of a handle share it.
    void SetStallRule(long bytes, std::chrono::milliseconds period);

    /// Trusts the CA certificates of a PEM file (one or more) for https, in
    /// place of the default: the file and folder that @c SSL_CERT_FILE and
    /// @c SSL_CERT_DIR named when the handle was made, or else the system's
    /// store. An https proxy is checked against the same store.
    ///
    /// Like an operation, it empties LastError() first.
    /// @param path the file; null or "" restores the default. Copies of a
    ///        handle share it.
    /// @return @c false, with LastError() "Invalid CA file \"PATH\": it does
    ///         not exist" (or "it is a folder", "it cannot be read", "it holds
    ///         no PEM certificate") and Failure::InvalidArgument, when the file
    ///         cannot be used; nothing changes then.
    bool SetCaFile(const char* path);

    /// Trusts the CA certificates of a folder prepared with @c openssl rehash,
    /// beside the CA file, in place of the default (see SetCaFile()).
    /// @param path the folder; null or "" restores the default. Copies share it.
    /// @return @c false with "Invalid CA folder \"PATH\": it does not exist"
    ///         (or "it is not a folder") and Failure::InvalidArgument.
    bool SetCaDirectory(const char* path);

    /// Presents a client certificate to https services that ask for one
    /// (mutual TLS).
    ///
    /// Both files are read and checked when set: PEM, the key unencrypted
    /// (a key protected by a pass phrase is refused: decrypt it first, for
    /// instance with @c openssl @c pkey), and the key the certificate's own.
    /// @param certificateFile the PEM certificate; null or "" with @p keyFile
    ///        null or "" presents none again. Copies share it.
    /// @param keyFile the PEM private key.
    /// @return @c false with "Invalid client certificate \"CERT\" with key
    ///         \"KEY\": ..." (the key does not belong to the certificate, is
    ///         protected by a pass phrase, a file does not exist, ...) and
    ///         Failure::InvalidArgument; nothing changes then.
    bool SetClientCertificate(const char* certificateFile, const char* keyFile);

    /// Sends every request through a proxy: "http://host:port" or
    /// "https://host:port" (TLS to the proxy, checked against the handle's
    /// store). https services are reached through a CONNECT tunnel, http ones
    /// with the full URL in the request line. User information
    /// ("http://user:password@host:3128") authenticates with the proxy; no
    /// failure text shows it. The environment's proxy variables are never
    /// read.
    /// @param url the proxy; null or "" for none (the default). Copies share it.
    /// @return @c false with "Invalid proxy \"URL\": ..." (not a URL, a
    ///         scheme other than http or https, a path, a line break) and
    ///         Failure::InvalidArgument; nothing changes then.
    bool SetProxy(const char* url);

    /// Sets the User-Agent header of every request.
    /// @param userAgent the text; null restores the default,
    ///        "VantrelRestApiClient/<version> libcurl/<version>"; "" sends
    ///        none. Copies share it.
    /// @return @c false with "Invalid User-Agent: it contains a line break"
    ///         (or a NUL byte, or it is longer than 8192 bytes) and
    ///         Failure::InvalidArgument; nothing changes then.
    bool SetUserAgent(const char* userAgent);

    /// Sets the observer that is told of every HTTP exchange of this handle
    /// and its copies (see vantrel::Exchange and vantrel::Observer).
    /// @param observer called on the calling thread once per exchange; an
    ///        empty function removes it. With none set, a call gathers
    ///        nothing for it.
    void SetObserver(vantrel::Observer observer);

    /// Creates a wallet: POST "/createWallet" with no header and no body, on
    /// a connection of its own that is never reused and never retried (a
    /// dropped connection gives @c false, and the service saw one request).
    ///
    /// Writes the new wallet's id ("walletId") and generated password
    /// ("autogeneratedPassword"), both or neither: both texts are complete
    /// before either buffer is written. The texts keep JSON escapes as the
    /// JSON library serialises them (see VpnRestApiClient::GetServerParameters()).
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

private:
    vantrel::detail::ClientState* state_;
};

#endif
