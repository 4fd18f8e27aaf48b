#include "core/CurlTransport.h"

#include <cpprest/json.h>
#include <openssl/ssl.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "core/BodySink.h"

namespace vantrel {
namespace detail {

namespace {

using Clock = std::chrono::steady_clock;

// libcurl's global set-up is not thread-safe: done once, guarded by the
// language's own once-only initialisation of a local static.
void initialiseCurlOnce() {
    static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (initialised != CURLE_OK) {
        throw std::runtime_error(std::string("libcurl cannot start: ") +
                                 curl_easy_strerror(initialised));
    }
}

// The kind of a failed transfer, from libcurl's result code alone.
Failure kindOf(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
            return Failure::Resolve;
        case CURLE_COULDNT_CONNECT:
            return Failure::Connect;
        case CURLE_OPERATION_TIMEDOUT:
            return Failure::Timeout;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_USE_SSL_FAILED:
            return Failure::Tls;
        default:
            return Failure::Transport;
    }
}

// The request's body: a JSON object of string members, serialised by the
// JSON library (members in ascending key order).
std::string bodyText(const WireRequest& request) {
    if (request.body.empty()) {
        return {};
    }
    web::json::value body;
    for (const BodyMember& member : request.body) {
        body[utility::conversions::to_string_t(member.key)] = web::json::value::string(
            utility::conversions::to_string_t(std::string(member.value.data, member.value.size)));
    }
    return utility::conversions::to_utf8string(body.serialize());
}

struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    void add(const std::string& line) {
        curl_slist* grown = curl_slist_append(list, line.c_str());
        if (grown == nullptr) {
            throw std::bad_alloc();
        }
        list = grown;
    }
};

bool hasHeader(const WireRequest& request, const char* name) {
    for (const Header& header : request.headers) {
        if (std::strcmp(header.name, name) == 0) {
            return true;
        }
    }
    return false;
}

// The header lines of a request. The values were checked for CR, LF and
// NUL before; "Name;" is libcurl's way to send an empty value ("Name:" would
// remove the header).
void buildHeaders(const WireRequest& request, HeaderList& headers) {
    for (const Header& header : request.headers) {
        const std::string value(header.value.data, header.value.size);
        headers.add(std::string(header.name) + (value.empty() ? ";" : ": " + value));
    }
    if (request.method == Method::Post) {
        if (!hasHeader(request, "Content-Type")) {
            // A JSON body says so; a POST without one carries no type at all.
            headers.add(request.body.empty() ? "Content-Type:" : "Content-Type: application/json");
        }
        // No "Expect: 100-continue" and its second of waiting for large bodies.
        headers.add("Expect:");
    }
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

// The decimal number at the start of `text` after blanks; -1 when there is none.
long long leadingNumber(std::string_view text) {
    std::size_t at = text.find_first_not_of(" \t");
    long long value = -1;
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) != 0; ++at) {
        const int digit = text[at] - '0';
        if (value > (LLONG_MAX - digit) / 10) return -1;
        value = (value < 0 ? 0 : value * 10) + digit;
    }
    return value;
}

const char* const kIncompleteHead = "the answer ended before its header section was complete";
const char* const kConflictingLengths = "the answer has conflicting Content-Length values";
const char* const kUnaskedSwitch = "the server switched protocols (101) unasked";

std::string stallText(const Limits& limits) {
    const std::string period = std::to_string(limits.stallPeriod.count()) + " ms";
    return limits.stallBytes == 1
               ? "no byte arrived for " + period
               : "fewer than " + std::to_string(limits.stallBytes) + " bytes arrived in " + period;
}

// What one transfer collects through libcurl's callbacks.
struct Transfer {
    Transfer(CURL* handle, std::size_t bodyLimit, const Limits& limits)
        : easy(handle),
          body(bodyLimit),
          stallOn(limits.deadline.count() == 0 && limits.stallPeriod.count() > 0),
          stallPeriod(limits.stallPeriod),
          stallBytes(limits.stallBytes) {}

    CURL* easy;
    BodySink body;
    std::size_t headerBytes = 0;
    bool headersExceeded = false;
    bool started = false;  // the first piece of the final answer's body arrived
    bool keep = true;      // only a 200's body is kept; others are counted and dropped
    bool outOfMemory = false;
    std::string statusBody;  // a status other than 200: its body, when it is short
    bool statusBodyCut = false;

    // The answer's head as it arrives, one line a call: a status line starts
    // an answer (interim or final), an empty line ends its head.
    int lineStatus = 0;
    bool inHead = false;
    bool headComplete = false;  // the final answer's head ended
    long long contentLength = -1;
    const char* framing = nullptr;  // what was wrong with the answer's framing

    // The stall rule: the window restarts whenever `stallBytes` have arrived
    // in it, or more of the request went out.
    bool stallOn;
    std::chrono::milliseconds stallPeriod;
    long stallBytes;
    Clock::time_point windowStart = Clock::now();
    long windowBytes = 0;
    curl_off_t sent = 0;
    bool stalled = false;

    bool peerRefusedTls = false;  // a fatal TLS alert came from the server

    void arrived(std::size_t size) {
        if (!stallOn) return;
        windowBytes += static_cast<long>(size);
        if (windowBytes >= stallBytes) {
            windowStart = Clock::now();
            windowBytes = 0;
        }
    }

    bool readHeadLine(std::string_view line) {
        if (line.compare(0, 5, "HTTP/") == 0) {
            const std::size_t space = line.find(' ');
            lineStatus = space == std::string_view::npos
                             ? 0
                             : static_cast<int>(leadingNumber(line.substr(space)));
            if (lineStatus == 101) {
                // Nothing was asked to be upgraded: what follows is no HTTP answer.
                framing = kUnaskedSwitch;
                return false;
            }
            inHead = true;
            headComplete = false;
            contentLength = -1;
            return true;
        }
        if (!inHead) {
            return true;  // a chunked body's trailer
        }
        if (line == "\r\n" || line == "\n") {
            inHead = false;
            headComplete = lineStatus >= 200;
            return true;
        }
        if (startsWithNoCase(line, "content-length:")) {
            const long long length = leadingNumber(line.substr(15));
            if (length >= 0 && contentLength >= 0 && length != contentLength) {
                framing = kConflictingLengths;
                return false;
            }
            if (length >= 0) contentLength = length;
        }
        return true;
    }

    static std::size_t onHeader(char* data, std::size_t, std::size_t size, void* self) {
        Transfer& transfer = *static_cast<Transfer*>(self);
        if (size > kHeaderLimit - transfer.headerBytes) {
            transfer.headersExceeded = true;
            return 0;
        }
        transfer.headerBytes += size;
        transfer.arrived(size);
        return transfer.readHeadLine(std::string_view(data, size)) ? size : 0;
    }

    // No exception may cross libcurl's C frames: a failed allocation stops
    // the transfer here and is thrown again once libcurl has returned.
    static std::size_t onBody(char* data, std::size_t, std::size_t size, void* self) {
        Transfer& transfer = *static_cast<Transfer*>(self);
        transfer.arrived(size);
        try {
            return transfer.take(data, size);
        } catch (const std::bad_alloc&) {
            transfer.outOfMemory = true;
            return 0;
        }
    }

    static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
        Transfer& transfer = *static_cast<Transfer*>(self);
        const Clock::time_point now = Clock::now();
        if (uploaded != transfer.sent) {
            transfer.sent = uploaded;
            transfer.windowStart = now;
            transfer.windowBytes = 0;
        }
        if (now - transfer.windowStart >= transfer.stallPeriod) {
            transfer.stalled = true;
            return 1;
        }
        return 0;
    }

    std::size_t take(char* data, std::size_t size) {
        if (!started) {
            started = true;
            long status = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            keep = status == 200;
            curl_off_t length = -1;
            curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            if (keep && length >= 0 && !body.expect(static_cast<std::size_t>(length))) {
                return 0;
            }
        }
        if (keep) {
            return body.append(data, size) ? size : 0;
        }
        // Another status's body is read to keep the connection for the next
        // call, within the same bound, and its start for what the service
        // said about the failure.
        if (!statusBodyCut) {
            if (size <= kStatusBodyKeep - statusBody.size()) {
                statusBody.append(data, size);
            } else {
                statusBodyCut = true;
                std::string().swap(statusBody);
            }
        }
        return body.skip(size) ? size : 0;
    }
};

// libcurl gives CURLE_OUT_OF_MEMORY also for a head line past its own bound
// of 100 KiB; memory is short only when a block of that size cannot be had.
bool memoryIsShort(const Transfer& transfer) {
    if (transfer.headComplete) return true;
    std::unique_ptr<char[]> probe(new (std::nothrow) char[std::size_t{100} << 10]);
    return probe == nullptr;
}

// The observer's facts of a finished transfer.
void describe(CURL* easy, bool keptAtStart, std::size_t bodySize, ExchangeFacts& facts) {
    long connects = 0;
    curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connects);
    // Reused: it began on a kept-alive connection and needed no new one (a
    // refused connect makes none either, and reuses nothing).
    facts.reused = keptAtStart && connects == 0;
    // It began on a kept-alive connection, yet ended on a new one.
    facts.resent = keptAtStart && connects > 0;
    long requestBytes = 0, headBytes = 0;
    curl_off_t up = 0, down = 0;
    curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &requestBytes);
    curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &up);
    curl_easy_getinfo(easy, CURLINFO_HEADER_SIZE, &headBytes);
    curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &down);
    // libcurl sends a body under 64 KiB with the head, and counts it in the
    // request's size as well as in the upload; a larger one only there.
    constexpr std::size_t kBodyWithTheHead = std::size_t{64} << 10;
    facts.bytesSent = requestBytes + (bodySize < kBodyWithTheHead ? 0 : up);
    facts.bytesReceived = headBytes + down;
    auto time = [easy](CURLINFO info) {
        curl_off_t microseconds = 0;
        curl_easy_getinfo(easy, info, &microseconds);
        return std::chrono::microseconds(microseconds);
    };
    // A kept-alive connection had no lookup, connect or handshake; libcurl
    // still counts its search of the cache as a lookup.
    if (connects > 0) {
        facts.nameLookup = time(CURLINFO_NAMELOOKUP_TIME_T);
        facts.connect = time(CURLINFO_CONNECT_TIME_T);
        facts.tlsHandshake = time(CURLINFO_APPCONNECT_TIME_T);
    }
    facts.firstByte = time(CURLINFO_STARTTRANSFER_TIME_T);
    facts.total = time(CURLINFO_TOTAL_TIME_T);
}

// Where a TLS connection's callbacks find the easy handle that made it.
int easyIndex() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// A fatal alert from the server, as a TLS 1.3 server sends after the
// handshake when it wanted a client certificate, is a TLS failure whatever
// libcurl's code for the receive that met it.
void onTlsInfo(const SSL* ssl, int where, int value) {
    if ((where & SSL_CB_READ_ALERT) == 0 || (value >> 8) != SSL3_AL_FATAL) return;
    auto* pooled = static_cast<PooledEasy*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), easyIndex()));
    if (pooled != nullptr && pooled->transfer != nullptr) {
        static_cast<Transfer*>(pooled->transfer)->peerRefusedTls = true;
    }
}

CURLcode onTlsContext(CURL*, void* context, void* pooled) {
    auto* tls = static_cast<SSL_CTX*>(context);
    SSL_CTX_set_ex_data(tls, easyIndex(), pooled);
    SSL_CTX_set_info_callback(tls, &onTlsInfo);
    return CURLE_OK;
}

std::string environmentText(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : value;
}

// libcurl's own trust store, as it was built: what a handle falls back to.
const std::string& builtInCa(CURLINFO which) {
    static const auto stores = [] {
        std::pair<std::string, std::string> found;
        CURL* easy = curl_easy_init();
        if (easy != nullptr) {
            char* text = nullptr;
            if (curl_easy_getinfo(easy, CURLINFO_CAINFO, &text) == CURLE_OK && text) {
                found.first = text;
            }
            text = nullptr;
            if (curl_easy_getinfo(easy, CURLINFO_CAPATH, &text) == CURLE_OK && text) {
                found.second = text;
            }
            curl_easy_cleanup(easy);
        }
        return found;
    }();
    return which == CURLINFO_CAINFO ? stores.first : stores.second;
}

const char* orNull(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

// Sets an easy handle up for a settings snapshot (its strings are copied).
void apply(CURL* easy, const Settings& settings) {
    // A handle's own file or folder replaces the whole default store: half
    // of it left in place would trust whatever the other half holds.
    const bool own = !settings.caFile.empty() || !settings.caDirectory.empty();
    const std::string& caFile = own                               ? settings.caFile
                                : !settings.defaultCaFile.empty() ? settings.defaultCaFile
                                                                  : builtInCa(CURLINFO_CAINFO);
    const std::string& caDirectory = own ? settings.caDirectory
                                     : !settings.defaultCaDirectory.empty()
                                         ? settings.defaultCaDirectory
                                         : builtInCa(CURLINFO_CAPATH);
    curl_easy_setopt(easy, CURLOPT_CAINFO, orNull(caFile));
    curl_easy_setopt(easy, CURLOPT_CAPATH, orNull(caDirectory));
    // An https proxy is checked against the same store.
    curl_easy_setopt(easy, CURLOPT_PROXY_CAINFO, orNull(caFile));
    curl_easy_setopt(easy, CURLOPT_PROXY_CAPATH, orNull(caDirectory));
    curl_easy_setopt(easy, CURLOPT_SSLCERT, orNull(settings.certificateFile));
    curl_easy_setopt(easy, CURLOPT_SSLKEY, orNull(settings.keyFile));
    // No proxy from the environment: "" is none at all.
    curl_easy_setopt(easy, CURLOPT_PROXY, settings.proxy.c_str());
    curl_easy_setopt(easy, CURLOPT_USERAGENT, orNull(settings.userAgent));
}

}  // namespace

CurlTransport::Share::Share() : share_(curl_share_init()) {
    if (share_ == nullptr) throw std::bad_alloc();
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Share::lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
}

CurlTransport::Share::~Share() { curl_share_cleanup(share_); }

void CurlTransport::Share::lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Share*>(self)->mutexes_[data].lock();
}

void CurlTransport::Share::unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Share*>(self)->mutexes_[data].unlock();
}

CurlTransport::CurlTransport(const std::string& baseUrl)
    : base_(parseBaseUrl(baseUrl)),
      https_(base_.prefix.compare(0, 6, "https:") == 0),
      pool_([this] { return makeEasy(); }) {
    initialiseCurlOnce();
    change([](Settings& settings) {
        // The system's trust store, or the one that OpenSSL's variables name.
        settings.defaultCaFile = environmentText("SSL_CERT_FILE");
        settings.defaultCaDirectory = environmentText("SSL_CERT_DIR");
        settings.userAgent = defaultUserAgent();
    });
}

std::unique_ptr<PooledEasy> CurlTransport::makeEasy() const {
    auto pooled = std::make_unique<PooledEasy>();
    CURL* easy = pooled->easy;
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, pooled->errors);
    curl_easy_setopt(easy, CURLOPT_SHARE, share_.get());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // A 3xx is reported like any other status but 200: following it would
    // carry "Authorization" to whatever host "Location" names.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // The path goes out as the base URL and the operation wrote it.
    curl_easy_setopt(easy, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, &onTlsContext);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, pooled.get());
    // One connection per easy handle: the one the pool checks before reuse.
    curl_easy_setopt(easy, CURLOPT_MAXCONNECTS, 1L);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Transfer::onProgress);
    // The stall rule is the transfer's own: libcurl's counts body bytes only.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 0L);
    return pooled;
}

Answer CurlTransport::exchange(const WireRequest& request, ExchangeFacts* facts) {
    const std::string body = bodyText(request);
    if (request.connection == Connection::OfItsOwn) {
        // A handle of its own, so that no pooled one holds a connection
        // that its next check would not see; it resumes a TLS session.
        std::unique_ptr<PooledEasy> easy = pool_.make();
        return perform(*easy, request, body, facts);
    }
    struct Lease {
        EasyPool& pool;
        std::unique_ptr<PooledEasy> easy;
        ~Lease() { pool.giveBack(std::move(easy)); }
    } lease{pool_, pool_.take()};
    return perform(*lease.easy, request, body, facts);
}

Answer CurlTransport::perform(PooledEasy& pooled, const WireRequest& request,
                              const std::string& body, ExchangeFacts* facts) {
    CURL* easy = pooled.easy;
    HeaderList headers;
    buildHeaders(request, headers);
    const std::string url = base_.prefix + request.path + base_.suffix;
    if (pooled.settingsVersion != settingsVersion()) {
        // Set up again only after a change: the common call takes no lock.
        pooled.settings = settings();
        apply(easy, *pooled.settings);
        pooled.settingsVersion = pooled.settings->version;
    }
    const Limits& limits = pooled.settings->limits;
    const bool keptAtStart = facts != nullptr && hasKeptConnection(easy);
    Transfer transfer(easy, request.bodyLimit, limits);
    const bool ofItsOwn = request.connection == Connection::OfItsOwn;

    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers.list);
    if (request.method == Method::Post) {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    } else {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }
    // A request that must never be sent twice goes on a new connection and
    // leaves none behind.
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, ofItsOwn ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, ofItsOwn ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.deadline.count()));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, transfer.stallOn ? 0L : 1L);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    pooled.transfer = &transfer;
    pooled.errors[0] = '\0';

    const CURLcode code = curl_easy_perform(easy);
    pooled.transfer = nullptr;
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, nullptr);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, nullptr);

    if (facts != nullptr) {
        describe(easy, keptAtStart, body.size(), *facts);
    }
    if (transfer.outOfMemory || (code == CURLE_OUT_OF_MEMORY && memoryIsShort(transfer))) {
        throw std::bad_alloc();
    }
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200) {
        status = 0;  // an interim answer is no answer
    }
    if (code == CURLE_OK && !transfer.headComplete) {
        transfer.framing = kIncompleteHead;
    }
    if (transfer.framing != nullptr) {
        throw TransportFailure(Failure::Transport, transfer.framing, static_cast<int>(status));
    }
    // A proxy that refused the tunnel answered, as it does in front of an
    // http service: its status, not a TLS failure.
    long tunnel = 0;
    curl_easy_getinfo(easy, CURLINFO_HTTP_CONNECTCODE, &tunnel);
    if (code != CURLE_OK && status == 0 && tunnel >= 300) {
        return {static_cast<int>(tunnel), std::string()};
    }
    // A status other than 200 wins over a body that then failed to arrive.
    if (status != 0 && status != 200) {
        const bool whole = code == CURLE_OK && !transfer.statusBodyCut;
        return {static_cast<int>(status), whole ? std::move(transfer.statusBody) : std::string()};
    }
    if (code != CURLE_OK) {
        if (transfer.body.exceeded()) {
            throw TransportFailure(Failure::BodyTooLarge, bodyLimitText(request.bodyLimit),
                                   static_cast<int>(status));
        }
        if (transfer.headersExceeded) {
            throw TransportFailure(
                Failure::Transport,
                "the response headers exceed " + std::to_string(kHeaderLimit) + " bytes",
                static_cast<int>(status));
        }
        if (transfer.stalled) {
            throw TransportFailure(Failure::Timeout, stallText(limits), static_cast<int>(status));
        }
        Failure kind = kindOf(code);
        if (kind == Failure::Transport && https_) {
            // Before the handshake completed on a connection of this call,
            // any failure is the TLS layer's.
            long connects = 0;
            curl_off_t handshake = 0;
            curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connects);
            curl_easy_getinfo(easy, CURLINFO_APPCONNECT_TIME_T, &handshake);
            // Through a proxy, only once its tunnel stood: before, the proxy failed.
            const bool tunnelled = pooled.settings->proxy.empty() || tunnel == 200;
            if (transfer.peerRefusedTls || (tunnelled && connects > 0 && handshake == 0)) {
                kind = Failure::Tls;
            }
        }
        throw TransportFailure(
            kind, pooled.errors[0] != '\0' ? std::string(pooled.errors) : curl_easy_strerror(code),
            static_cast<int>(status));
    }
    return {static_cast<int>(status), transfer.body.take()};
}

}  // namespace detail
}  // namespace vantrel
