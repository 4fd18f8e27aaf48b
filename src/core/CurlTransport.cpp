#include "core/CurlTransport.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>

#include "core/CurlGlobal.h"
#include "core/Engine.h"
#include "core/JsonBody.h"
#include "core/TlsAlert.h"
#include "core/Transfer.h"

namespace vantrel {
namespace detail {

namespace {

// The kind of a failed transfer, from libcurl's result code alone.
Failure kindOf(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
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
void buildHeaders(const WireRequest& request, const std::string& userAgentLine,
                  HeaderList& headers) {
    for (const Header& header : request.headers) {
        const std::string value(header.value.data, header.value.size);
        headers.add(std::string(header.name) + (value.empty() ? ";" : ": " + value));
    }
    if (!userAgentLine.empty()) headers.add(userAgentLine);
    if (request.method == Method::Post) {
        if (!hasHeader(request, "Content-Type")) {
            // A JSON body says so; a POST without one carries no type at all.
            headers.add(request.body.empty() ? "Content-Type:" : "Content-Type: application/json");
        }
        // No "Expect: 100-continue" and its second of waiting for large bodies.
        headers.add("Expect:");
    }
}

// Reused: it began on a kept-alive connection and needed no new one (a
// refused connect makes none either, and reuses nothing).
bool wentOutReused(CURL* easy, bool keptAtStart) {
    long connects = 0;
    curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connects);
    return keptAtStart && connects == 0;
}

// The observer's facts of a finished transfer.
void describe(CURL* easy, bool keptAtStart, std::size_t bodySize, ExchangeFacts& facts) {
    long connects = 0;
    curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connects);
    facts.reused = wentOutReused(easy, keptAtStart);
    // It began on a kept-alive connection, yet ended on a new one.
    facts.resent = keptAtStart && connects > 0;
    long requestBytes = 0, headBytes = 0;
    curl_off_t up = 0, down = 0;
    curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &requestBytes);
    curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &up);
    curl_easy_getinfo(easy, CURLINFO_HEADER_SIZE, &headBytes);
    curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &down);
    // libcurl (7.88) sends a body under 64 KiB with the head, and counts it
    // in the request's size as well as in the upload; a larger one only
    // there. ObserverCounts holds both sides to the bytes the server read.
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
    char* type = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr) {
        facts.contentType = type;
    }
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

// Runs the transfer on the calling thread through the handle's own multi
// handle, as curl_easy_perform does inside, but wakes when the stall rule's
// window runs out rather than once a second, and counts what the socket
// received while libcurl waited for a complete line.
CURLcode runTransfer(PooledEasy& pooled, Transfer& transfer) {
    // libcurl's multi codes as easy ones: only memory is worth telling apart.
    const auto asEasy = [](CURLMcode code) {
        return code == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
    };
    const CURLMcode added = curl_multi_add_handle(pooled.multi, pooled.easy);
    if (added != CURLM_OK) return asEasy(added);
    transfer.startWatch();
    CURLcode result = CURLE_OK;
    for (;;) {
        int running = 0;
        const CURLMcode performed = curl_multi_perform(pooled.multi, &running);
        if (performed != CURLM_OK) {
            result = asEasy(performed);
            break;
        }
        int queued = 0;
        bool done = false;
        while (const CURLMsg* message = curl_multi_info_read(pooled.multi, &queued)) {
            if (message->msg == CURLMSG_DONE) {
                result = message->data.result;
                done = true;
            }
        }
        if (done || running == 0) break;
        curl_off_t uploaded = 0;
        curl_easy_getinfo(pooled.easy, CURLINFO_SIZE_UPLOAD_T, &uploaded);
        const std::chrono::milliseconds left = transfer.watch(
            Transfer::Clock::now(), pooled.sockets, std::size(pooled.sockets), uploaded);
        if (transfer.stalled) {
            // Taken out midway, the handle closes the connection.
            result = CURLE_OPERATION_TIMEDOUT;
            break;
        }
        // libcurl waits less when its own timers (the deadline) come first.
        const int wait = static_cast<int>(std::min<long long>(left.count(), 1000));
        const CURLMcode polled = curl_multi_poll(pooled.multi, nullptr, 0, wait, nullptr);
        if (polled != CURLM_OK) {
            result = asEasy(polled);
            break;
        }
    }
    curl_multi_remove_handle(pooled.multi, pooled.easy);
    return result;
}

// What a failed transfer's text says: libcurl's, unless the failure was one
// that libcurl words as something else.
std::string failureText(const PooledEasy& pooled, CURLcode code) {
    if (code == CURLE_COULDNT_CONNECT &&
        (pooled.socketError == EMFILE || pooled.socketError == ENFILE)) {
        return std::string("no file descriptor was free for a connection: ") +
               std::strerror(pooled.socketError);
    }
    if (code == CURLE_OUT_OF_MEMORY) {
        // Memory was not short and the head had not ended (see
        // memoryIsShort): libcurl's bound on one line of the head.
        return "a line of the answer's head is longer than " + std::to_string(kHeadLineLimit) +
               " bytes";
    }
    return pooled.errors[0] != '\0' ? std::string(pooled.errors) : curl_easy_strerror(code);
}

// How far a transfer got before it failed: libcurl's own notion of an answer
// that began (a complete line or a body byte), as its resend rule uses it.
Progress progressOf(CURL* easy, const Transfer& transfer, bool reused, bool https) {
    curl_off_t phase = 0;
    curl_easy_getinfo(easy, https ? CURLINFO_APPCONNECT_TIME_T : CURLINFO_CONNECT_TIME_T, &phase);
    return {reused || phase > 0, transfer.headerBytes > 0 || transfer.started};
}

const char* orNull(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

// Sets an easy handle up for a settings snapshot (its strings are copied).
void apply(PooledEasy& pooled, const Settings& settings) {
    CURL* const easy = pooled.easy;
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
    // libcurl formats CURLOPT_USERAGENT into a header anew for every
    // transfer; a line among the request's headers is made here once. A
    // proxy's CONNECT carries only CURLOPT_USERAGENT, so through a proxy that
    // stays the way.
    const bool line = settings.proxy.empty() && !settings.userAgent.empty();
    pooled.userAgentLine = line ? "User-Agent: " + settings.userAgent : std::string();
    curl_easy_setopt(easy, CURLOPT_USERAGENT, line ? nullptr : orNull(settings.userAgent));
}

}  // namespace

void HeaderList::add(const std::string& line) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (grown == nullptr) {
        throw std::bad_alloc();
    }
    list = grown;
}

CurlTransport::Share::Share() : share_((initialiseCurl(), curl_share_init())) {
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
      pool_([this] { return makeEasy(); }),
      freshPool_([this] { return makeEasy(); }) {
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
    // The stall rule is the transfer's own: libcurl's counts body bytes only.
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 0L);
    // The proxy's answer to CONNECT is not the service's: the head that the
    // transfer checks (and the out-of-memory rule reads) is the origin's.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    return pooled;
}

PreparedTransfer::PreparedTransfer() = default;
PreparedTransfer::~PreparedTransfer() = default;

CurlTransport::~CurlTransport() = default;

Engine& CurlTransport::engine() {
    std::lock_guard<std::mutex> lock(engineMutex_);
    if (!engine_) engine_ = std::make_unique<Engine>(*this);
    return *engine_;
}

std::shared_ptr<CallStopper> CurlTransport::start(std::unique_ptr<StartedExchange> exchange) {
    return engine().start(std::move(exchange));
}

void CurlTransport::post(std::function<void()> work) { engine().post(std::move(work)); }

Answer CurlTransport::exchange(const WireRequest& request, ExchangeFacts* facts) {
    // A request on a connection of its own takes a handle from the pool
    // kept for them: its transfer closes its connection (CURLOPT_FORBID_REUSE),
    // so no handle there holds one that a later check would not see, and a
    // handle that did would go with it. It resumes a TLS session.
    const bool ofItsOwn = request.connection == Connection::OfItsOwn;
    struct Lease {
        EasyPool& pool;
        std::unique_ptr<PooledEasy> easy;
        bool keepsNoConnection;
        ~Lease() {
            if (keepsNoConnection && hasKeptConnection(*easy)) return;  // released with it
            pool.giveBack(std::move(easy));
        }
    } lease{ofItsOwn ? freshPool_ : pool_, (ofItsOwn ? freshPool_ : pool_).take(), ofItsOwn};
    return perform(*lease.easy, request, facts);
}

Answer CurlTransport::perform(PooledEasy& pooled, const WireRequest& request,
                              ExchangeFacts* facts) {
    PreparedTransfer prepared;
    prepare(pooled, request, nullptr, hasKeptConnection(pooled), prepared);
    const CURLcode code = runTransfer(pooled, *prepared.transfer);
    return conclude(pooled, prepared, code, facts);
}

void CurlTransport::prepare(PooledEasy& pooled, const WireRequest& request,
                            std::shared_ptr<const Settings> snapshot, bool keptAtStart,
                            PreparedTransfer& prepared) {
    CURL* easy = pooled.easy;
    prepared.request = &request;
    prepared.body = jsonBody(request.body);
    const std::string& body = prepared.body;
    prepared.url = base_.prefix + request.path + base_.suffix;
    if (snapshot != nullptr) {
        // The snapshot of the call's start, taken by its caller.
        if (pooled.settingsVersion != snapshot->version) {
            pooled.settings = std::move(snapshot);
            apply(pooled, *pooled.settings);
            pooled.settingsVersion = pooled.settings->version;
        }
    } else if (pooled.settingsVersion != settingsVersion()) {
        // Set up again only after a change: the common call takes no lock.
        pooled.settings = settings();
        apply(pooled, *pooled.settings);
        pooled.settingsVersion = pooled.settings->version;
    }
    buildHeaders(request, pooled.userAgentLine, prepared.headers);
    const Limits& limits = pooled.settings->limits;
    prepared.keptAtStart = keptAtStart;
    prepared.transfer = std::make_unique<Transfer>(easy, request.bodyLimit, limits);
    Transfer& transfer = *prepared.transfer;
    const bool ofItsOwn = request.connection == Connection::OfItsOwn;

    curl_easy_setopt(easy, CURLOPT_URL, prepared.url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, prepared.headers.list);
    if (request.method == Method::Post) {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    } else {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }
    // A request that must never be sent twice goes on a new connection and
    // leaves none behind.
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT,
                     ofItsOwn || request.connection == Connection::New ? 1L : 0L);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, ofItsOwn ? 1L : 0L);
    const std::chrono::milliseconds deadline = request.timeLeft.count() > 0
                                                   ? std::min(limits.deadline, request.timeLeft)
                                                   : limits.deadline;
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(deadline.count()));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    pooled.transfer = &transfer;
    pooled.errors[0] = '\0';
    pooled.socketError = 0;
}

Answer CurlTransport::conclude(PooledEasy& pooled, PreparedTransfer& prepared, CURLcode code,
                               ExchangeFacts* facts) {
    CURL* easy = pooled.easy;
    const WireRequest& request = *prepared.request;
    Transfer& transfer = *prepared.transfer;
    const Limits& limits = pooled.settings->limits;
    const bool keptAtStart = prepared.keptAtStart;
    // The header list and the body belong to this call: the handle goes back
    // pointing at neither once they are freed.
    pooled.transfer = nullptr;
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, nullptr);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, nullptr);

    if (facts != nullptr) {
        describe(easy, keptAtStart, prepared.body.size(), *facts);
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
    const Progress progress =
        code == CURLE_OK && transfer.framing == nullptr
            ? Progress{true, true}
            : progressOf(easy, transfer, wentOutReused(easy, keptAtStart), https_);
    if (transfer.framing != nullptr) {
        throw TransportFailure(Failure::Transport, transfer.framing, static_cast<int>(status),
                               progress);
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
        return {static_cast<int>(status), whole ? std::move(transfer.statusBody) : std::string(),
                wentOutReused(easy, keptAtStart), std::move(transfer.retryAfter)};
    }
    if (code != CURLE_OK) {
        if (transfer.body.exceeded()) {
            throw TransportFailure(Failure::BodyTooLarge, bodyLimitText(request.bodyLimit),
                                   static_cast<int>(status), progress);
        }
        if (transfer.headersExceeded) {
            throw TransportFailure(
                Failure::Transport,
                "the response headers exceed " + std::to_string(kHeaderLimit) + " bytes",
                static_cast<int>(status), progress);
        }
        if (transfer.stalled) {
            throw TransportFailure(Failure::Timeout, stallText(limits), static_cast<int>(status),
                                   progress);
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
        throw TransportFailure(kind, failureText(pooled, code), static_cast<int>(status), progress);
    }
    Answer answer{static_cast<int>(status), transfer.body.take(), wentOutReused(easy, keptAtStart)};
    char* type = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type != nullptr) {
        std::strncpy(answer.contentType.data(), type, answer.contentType.size() - 1);
    }
    return answer;
}

}  // namespace detail
}  // namespace vantrel
