/// @file
/// Synchronous client of the VPN service: VpnRestApiClient.
#ifndef VANTREL_REST_API_CLIENT_VPN_REST_API_CLIENT_H
#define VANTREL_REST_API_CLIENT_VPN_REST_API_CLIENT_H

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
#include <utility>
#include <vector>

namespace vantrel {
namespace detail {
struct ClientState;
}
}  // namespace vantrel

/// Synchronous client of the VPN service.
///
/// A handle is built from the service's base URL and owns a small pool of
/// libcurl easy handles, each keeping one connection alive between calls (the
/// time limits are SetTimeout()'s, SetConnectTimeout()'s and
/// SetStallRule()'s). Every operation performs one HTTP exchange (more only
/// under SetRetryPolicy()) on the
/// calling thread, which does the network work itself, returns @c true on
/// success and, after @c false, says why in LastError().
///
/// Rules shared by the operations:
/// - **Entry values.** An operation first empties LastError() and sets the
///   outputs that it names to their entry values; they stay in place on every
///   failure before the answer is read.
/// - **Refusals before sending.** A null pointer (token, region, buffer), a
///   negative capacity, or a token with a line break or a NUL byte (it would
///   change the request's headers), or longer than 8192 bytes, is refused
///   before anything is sent: @c false with "<phrase> Invalid <what>:
///   <problem>", for instance
///   "Cannot get server credentials. Invalid server buffer: it is a null
///   pointer".
/// - **Failure texts.** A status other than 200 gives "<phrase> Status code:
///   <status>"; a transport failure gives "Exception by ... Message: <text of
///   the HTTP library>"; an answer that lacks a required member gives
///   "Incoming JSON parsing failed". A body larger than 16 MiB is not read
///   further: "Exception by ... Message: the response body exceeds 16777216
///   bytes", outputs at their entry values.
/// - **JSON errors are exceptions.** A body that is not JSON, a member of
///   the wrong type (a text member that is not a JSON string, a number read
///   as text) or a number outside the range of @c int is not caught: it leaves
///   the operation as @c web::json::json_exception (a @c std::exception)
///   whose what() names the operation and the member ("GetWalletStatus:
///   member \"balance\" is not a number"), or for a body that is not JSON its
///   content type and first bytes ("GetWalletStatus: the answer is not JSON
///   (text/html, starts with \"<html>...\")"). After a throw LastError() is
///   empty and LastFailure() is Failure::MalformedAnswer.
/// - **Buffers.** Every text buffer follows the buffer rule of Buffers.h
///   (capacity + 1 bytes, a silent cut at the capacity, NUL-terminated),
///   which also recommends a capacity for each kind of text.
/// - **Connections.** A kept-alive connection is reused only while it is
///   quiet: one that has bytes waiting (a stray or late answer, a 408 written
///   while idle) or that the service closed is dropped before a request can
///   meet it. A request that went out on a reused connection and got not a
///   byte back is sent once more on a new connection by libcurl (up to 5
///   times); the service may have read the first copy. A request that went
///   out on a reused connection and got a 408 (the service's idle limit ran
///   out as it arrived: it was not processed) is sent once more on a new
///   connection; the observer sees both exchanges. CreateWallet never goes
///   out on a reused connection, so it is never sent twice.
/// - **Descriptors.** Each connection's socket is close-on-exec: a program
///   started by @c system(), @c posix_spawn or @c exec inherits none. An idle
///   easy handle holds three descriptors (its kept-alive connection and
///   libcurl's internal socket pair), and a handle with its copies keeps at
///   most 64 idle, so at most 192 descriptors while no call runs; each call
///   in flight holds three more. A call that finds no free descriptor fails
///   with Failure::Connect and "no file descriptor was free for a
///   connection: ...".
/// - **Framing.** An answer whose head ends early, one with two different
///   Content-Length values (in two lines, in one line as a list, or behind a
///   sign: "66, 71", "66" then "+71"), a head line longer than libcurl's
///   bound of 102400 bytes, and an unasked 101 are @c false with
///   Failure::Transport and a text that names the problem.
///
/// **Texts as std::string.** Each operation that takes a text (a token, a
/// region) has a second form taking @c const @c std::string& in its place,
/// with the same documentation: it sends the same bytes and refuses the same
/// texts, a null pointer and a NUL byte inside a std::string included. Either
/// form may be given for each text.
///
/// **Region names** are matched by the service exactly, case included:
/// "LONDON" is a region, "london" is not (a 404). kRegionNames lists them.
///
/// **Copies and threads.** Copies of a handle share its connections, its
/// settings and its observer. Any number of threads may call on one handle,
/// on copies of it or on separate handles at once: each call takes an idle
/// easy handle (or makes one) and gives it back, keeping at most 64 idle.
/// LastError(), LastFailure() and LastStatusCode() report the calling
/// thread's last call on that handle or its copies, as @c errno does; on one
/// thread, copies share them. A thread that has made no call on a handle or
/// its copies reads "", Failure::None and 0, whatever thread ran before it
/// (the system reuses the ids of threads that ended; outcomes are never
/// handed on). A thread's outcome goes when the thread ends, or when the
/// last copy is destroyed: what they hold is bounded by the threads alive
/// and the handles alive.
///
/// **Fork.** A child process may go on using a handle it inherited: its first
/// call drops every connection inherited from the parent without writing to
/// it (no TLS close message reaches the parent's peer), whichever of the
/// parent's threads used it last, and makes its own. The parent's
/// connections are not disturbed. Fork only while no other thread is inside
/// a call on the handle.
class VANTREL_REST_API_CLIENT_EXPORT VpnRestApiClient {
public:
    /// Builds a handle for the service at @p baseUrl.
    ///
    /// Each operation's path (which it names) is appended to the URL's own
    /// path. Nothing is sent yet.
    ///
    /// @param baseUrl NUL-terminated UTF-8, for instance
    ///        "https://service.example.com/api".
    /// @throws web::uri_exception (a @c std::exception) whose text names the
    ///         URL (unless it holds an '@', which may be of a password), when
    ///         libcurl cannot parse it, its scheme is not http or https
    ///         (case-insensitive), it names no host ("http:///path" included),
    ///         its port is not a number from 0 to 65535 in digits ("-5", "+80"
    ///         and "4294967376" are refused), or it holds user information
    ///         ("user:pw@"). An empty port ("http://host:/") is the scheme's
    ///         default. A query is kept and follows every operation's path; a
    ///         fragment is never sent; the path goes out as written, a byte
    ///         past ASCII percent-encoded. An IPv6 literal
    ///         ("http://[::1]:8080") works, and every address a host name
    ///         resolves to is tried.
    /// @throws std::invalid_argument when @p baseUrl is a null pointer.
    VpnRestApiClient(const char* baseUrl);
    /// @copydoc VpnRestApiClient(const char*)
    /// A @p baseUrl holding a NUL byte is refused (web::uri_exception).
    VpnRestApiClient(const std::string& baseUrl);

    /// Makes a handle that shares @p other's connections, settings and
    /// observer (see "Copies and threads" in the class's description).
    /// @param other the handle to share with.
    VpnRestApiClient(const VpnRestApiClient& other);

    /// Lets this handle share @p other's connections, settings and observer;
    /// the state this handle had is released when no other handle refers to
    /// it.
    /// @param other the handle to share with.
    /// @return this handle.
    VpnRestApiClient& operator=(const VpnRestApiClient& other);

    /// Releases the shared state when this is the last handle that refers to
    /// it.
    ~VpnRestApiClient();

    /// The text of the last failure.
    ///
    /// @return the calling thread's last failure on this handle or its copies:
    ///         an empty text (never a null pointer) before its first call,
    ///         after every successful operation and after an operation that
    ///         threw the JSON library's exception (whose what() says what was
    ///         wrong, see "JSON errors are exceptions"); valid until the calling
    ///         thread's next operation on this handle or a copy, until the
    ///         calling thread ends, or until the last copy is destroyed.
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
    /// request, any resend and the whole answer, and under a retry policy
    /// (SetRetryPolicy()) every attempt and wait. Passing it ends the call with
    /// @c false, Failure::Timeout and the HTTP library's text. Under a
    /// deadline the stall rule (SetStallRule()) does not apply: an answer may
    /// take as long as the deadline allows.
    ///
    /// @param limit the deadline; zero (or less) restores the default: no
    ///        deadline, and the stall rule ends a call once 30 seconds pass in
    ///        which no byte arrived. A limit above 2147483647 ms (24.8 days)
    ///        is taken as that. Copies of a handle share it.
    void SetTimeout(std::chrono::milliseconds limit);

    /// Sets the most that making a connection (TCP and TLS) may take; passing
    /// it ends the call with @c false and Failure::Timeout.
    ///
    /// @param limit the limit; zero (or less) restores the default of 30
    ///        seconds; above 2147483647 ms it is taken as that. A deadline of
    ///        SetTimeout() that is shorter wins. Copies of a handle share it.
    void SetConnectTimeout(std::chrono::milliseconds limit);

    /// Sets the stall rule of calls without a deadline: a call ends once
    /// @p period passes in which fewer than @p bytes bytes arrived, counting
    /// every byte of the answer (status line, header lines, interim answers
    /// and body), with @c false, Failure::Timeout and "no byte arrived for N
    /// ms" (or "fewer than B bytes arrived in N ms"). The period starts with
    /// the call and starts again once @p bytes have arrived or more of the
    /// request went out. Bytes are counted as the connection's socket
    /// receives them (TLS records, proxy answers and incomplete lines
    /// included), and the rule ends a silent call within a few milliseconds
    /// of the period's end; bytes are looked at no more often than every
    /// quarter period (100 ms at most), so a period that they started again
    /// may end that much later, never sooner.
    ///
    /// @param bytes at least 1 (less counts as 1); the default is 1.
    /// @param period zero (or less) turns the rule off; the default is 30
    ///        seconds; above 2147483647 ms (24.8 days) it is taken as that.
    ///        Copies of a handle share it.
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
    ///         not exist" (or "it is a folder", "it is not a regular file",
    ///         "it cannot be read", "it holds no PEM certificate") and
    ///         Failure::InvalidArgument, when the file cannot be used; nothing
    ///         changes then. A FIFO or a device is refused at once, unread.
    bool SetCaFile(const char* path);
    /// @copydoc SetCaFile(const char*)
    /// A text holding a NUL byte is refused ("it contains a NUL byte").
    bool SetCaFile(const std::string& path);

    /// Trusts the CA certificates of a folder prepared with @c openssl rehash,
    /// beside the CA file, in place of the default (see SetCaFile()).
    /// @param path the folder; null or "" restores the default. Copies share it.
    /// @return @c false with "Invalid CA folder \"PATH\": it does not exist"
    ///         (or "it is not a folder") and Failure::InvalidArgument.
    bool SetCaDirectory(const char* path);
    /// @copydoc SetCaDirectory(const char*)
    /// A text holding a NUL byte is refused ("it contains a NUL byte").
    bool SetCaDirectory(const std::string& path);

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
    ///         protected by a pass phrase, a file does not exist or is not a
    ///         regular file, ...) and Failure::InvalidArgument; nothing
    ///         changes then. A FIFO or a device is refused at once, unread.
    bool SetClientCertificate(const char* certificateFile, const char* keyFile);
    /// @copydoc SetClientCertificate(const char*, const char*)
    /// A text holding a NUL byte is refused ("it contains a NUL byte").
    bool SetClientCertificate(const std::string& certificateFile, const std::string& keyFile);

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
    /// @copydoc SetProxy(const char*)
    /// A text holding a NUL byte is refused ("it contains a NUL byte").
    bool SetProxy(const std::string& url);

    /// Sets the User-Agent header of every request.
    /// @param userAgent the text; null restores the default,
    ///        "VantrelRestApiClient/<version> libcurl/<version>"; "" sends
    ///        none. Copies share it.
    /// @return @c false with "Invalid User-Agent: it contains a line break"
    ///         (or a NUL byte, or it is longer than 8192 bytes) and
    ///         Failure::InvalidArgument; nothing changes then.
    bool SetUserAgent(const char* userAgent);
    /// @copydoc SetUserAgent(const char*)
    /// A text holding a NUL byte is refused ("it contains a NUL byte").
    bool SetUserAgent(const std::string& userAgent);

    /// Sets the observer that is told of every HTTP exchange of this handle
    /// and its copies (see vantrel::Exchange and vantrel::Observer).
    /// @param observer called on the calling thread once per exchange, before
    ///        the call's outcome is written: a call it makes on this handle
    ///        or a copy does not change the outer call's result, kind, status
    ///        or text. An empty function removes it. With none set, a call
    ///        gathers nothing for it. An observer that holds a copy of its
    ///        own handle keeps the handle's state (connections and all)
    ///        alive until the observer is replaced or removed.
    void SetObserver(vantrel::Observer observer);

    /// Sets when calls from now on try again after a transient failure: the
    /// reads (GetServerParameters, GetServerRegions here) after a failed
    /// connection, an answer that never began, or a 408, 429, 502, 503 or
    /// 504; vantrel::RetryPolicy has the whole table, the waits and the budget
    /// of 10 tokens that copies share against retry storms. SetTimeout()
    /// bounds each call with all its attempts and waits.
    ///
    /// @param policy the policy; the default one sends each call once.
    /// @return @c true when it was taken; @c false for a field outside its
    ///         range (LastError() "Invalid retry policy: maxAttempts 0 is
    ///         outside 1 to 10", LastFailure() InvalidArgument), which
    ///         changes nothing. Copies of a handle share it.
    bool SetRetryPolicy(const vantrel::RetryPolicy& policy);

    /// Gets the server, port and password of the proxy for a region:
    /// POST "/get_shadowsocks" with {"region": region} and @p token as the
    /// "Authorization" header (no scheme word).
    ///
    /// Entry: @p port is set to -1; the buffers are not touched. On success
    /// the outputs are written in this order, each completely before the next
    /// member is read: the "server" text into @p serverBuffer (cut and
    /// NUL-terminated; bytes past the NUL left alone), "port", then the
    /// "password" text into @p passwordBuffer (cut, NUL-filled up to its
    /// capacity). A failure while reading a member leaves what was written
    /// before it and does not touch that member's output: a "port" of the
    /// wrong type or outside @c int leaves the server text written, @p port at
    /// -1 and the password buffer untouched. The port is not range-checked
    /// (70000 and -5 are handed on; 443.9 gives 443).
    ///
    /// The texts are the JSON library's serialisation of the strings, without
    /// the quotes: JSON escapes stay (a quotation mark arrives as backslash
    /// and quotation mark), and the escapes are the library's rather than the
    /// service's ("a\/b\u0041" arrives as a/bA). vantrel::decodedText() turns
    /// either buffer into the service's own string: do that before handing a
    /// password on.
    ///
    /// @param token NUL-terminated UTF-8 access token, from the wallet
    ///        service's login.
    /// @param region NUL-terminated UTF-8 region name, one of kRegionNames,
    ///        for instance "LONDON"; sent as it is, not compared with any list:
    ///        the service matches it exactly, case included.
    /// @param serverBuffer receives the server address; holds
    ///        @p serverCapacity + 1 bytes.
    /// @param serverCapacity at least 0.
    /// @param port receives -1 at entry, then the port.
    /// @param passwordBuffer receives the password; holds
    ///        @p passwordCapacity + 1 bytes.
    /// @param passwordCapacity at least 0.
    /// @return @c true once all three outputs are written; @c false with
    ///         "Cannot get server credentials. Status code: N", "Exception by
    ///         getting server credentials. Message: ...", "Incoming JSON
    ///         parsing failed" (a missing "server", "port" or "password"), or
    ///         a refusal "Cannot get server credentials. Invalid ...".
    /// @throws web::json::json_exception when the body is not JSON or a member
    ///         has the wrong type or is out of range.
    /// @par Failure kinds
    /// LastFailure() after @c false: InvalidArgument, Resolve, Connect, Tls,
    /// Timeout, Transport, BodyTooLarge, Status, MissingMember;
    /// MalformedAnswer when it throws.
    bool GetServerParameters(const char* token, const char* region, char* serverBuffer,
                             int serverCapacity, int& port, char* passwordBuffer,
                             int passwordCapacity);
    /// @copydoc GetServerParameters(const char*, const char*, char*, int, int&, char*, int)
    bool GetServerParameters(const std::string& token, const std::string& region,
                             char* serverBuffer, int serverCapacity, int& port,
                             char* passwordBuffer, int passwordCapacity);

    /// The five regions of the VPN service, in the order in which
    /// GetServerRegions() reports them; GetServerParameters() takes one of
    /// them as its region.
    static constexpr const char* const kRegionNames[5] = {"USA-EAST", "SINGAPORE", "FRANKFURT",
                                                          "LONDON", "USA-WEST"};

    /// Gets the active-client count of every region: GET "/activeClients"
    /// with @p token as the "Authorization" header.
    ///
    /// Entry: @p regions is emptied. On success it holds five entries, one per
    /// name of kRegionNames in that order, each with the count that the
    /// service gave. The names come from that fixed list, never from the
    /// answer; each entry is appended once its count is read, so a failure
    /// keeps the entries before it.
    ///
    /// @param token NUL-terminated UTF-8 access token.
    /// @param regions receives the region names and counts.
    /// @return @c true with all five entries; @c false with "Cannot get
    ///         regions list. Status code: N", "Exception by getting regions
    ///         list. Message: ..." or a refusal "Cannot get regions list.
    ///         Invalid ...".
    /// @throws web::json::json_exception when the body is not JSON, a region
    ///         is missing (there is no "Incoming JSON parsing failed" here), or
    ///         a count is not a number or is outside the range of @c int.
    /// @par Failure kinds
    /// LastFailure() after @c false: InvalidArgument, Resolve, Connect, Tls,
    /// Timeout, Transport, BodyTooLarge, Status; MalformedAnswer when it
    /// throws (a region missing included).
    bool GetServerRegions(const char* token, std::vector<std::pair<std::string, int>>& regions);
    /// @copydoc GetServerRegions(const char*, std::vector<std::pair<std::string, int>>&)
    bool GetServerRegions(const std::string& token,
                          std::vector<std::pair<std::string, int>>& regions);

    /// @name Asynchronous forms
    /// Each operation without waiting (the rules are in Call.h): the future
    /// form returns a vantrel::Call at once; the callback form hands the
    /// result to @p done on the handle's event thread. They send what the
    /// synchronous form sends and fail where it fails, with the same kind,
    /// status and text; their texts come decoded (JSON escapes resolved), and
    /// an answer the JSON library cannot read is Failure::MalformedAnswer
    /// with a text naming the member (never an exception). They leave
    /// LastError(), LastFailure() and LastStatusCode() as they were.
    /// @{

    /// GetServerParameters() without waiting: the server, port and password.
    /// @param token the access token.
    /// @param region one of kRegionNames, matched exactly.
    /// @return the call, at once; its get() gives the result.
    vantrel::Call<vantrel::ServerParameters> GetServerParametersAsync(const std::string& token,
                                                                      const std::string& region);
    /// GetServerParameters() without waiting, with a callback.
    /// @param token the access token.
    /// @param region one of kRegionNames, matched exactly.
    /// @param done receives the result once, on the handle's event thread; it must not block.
    void GetServerParametersAsync(
        const std::string& token, const std::string& region,
        std::function<void(vantrel::Result<vantrel::ServerParameters>)> done);

    /// GetServerRegions() without waiting: each of kRegionNames with its count (a region missing
    /// from the answer is Failure::MalformedAnswer).
    /// @param token the access token.
    /// @return the call, at once; its get() gives the result.
    vantrel::Call<vantrel::RegionCounts> GetServerRegionsAsync(const std::string& token);
    /// GetServerRegions() without waiting, with a callback.
    /// @param token the access token.
    /// @param done receives the result once, on the handle's event thread; it must not block.
    void GetServerRegionsAsync(const std::string& token,
                               std::function<void(vantrel::Result<vantrel::RegionCounts>)> done);
    /// @}

private:
    vantrel::detail::ClientState* state_;
};

#endif
