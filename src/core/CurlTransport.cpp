#include "core/CurlTransport.h"

#include <cpprest/json.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "core/BodySink.h"

namespace vantrel {
namespace detail {

namespace {

// libcurl's global set-up is not thread-safe: done once, guarded by the
// language's own once-only initialisation of a local static.
void initialiseCurlOnce() {
    static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (initialised != CURLE_OK) {
        throw std::runtime_error(std::string("libcurl cannot start: ") +
                                 curl_easy_strerror(initialised));
    }
}

constexpr long kDefaultConnectTimeoutMs = 30000;
constexpr long kStallSeconds = 30;  // less than a byte a second for this long ends a call

std::string infoText(CURL* easy, CURLINFO info) {
    char* text = nullptr;
    return curl_easy_getinfo(easy, info, &text) == CURLE_OK && text != nullptr ? text : "";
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

}  // namespace

// What one transfer collects through libcurl's callbacks.
struct CurlTransport::Transfer {
    explicit Transfer(CURL* handle, std::size_t bodyLimit) : easy(handle), body(bodyLimit) {}

    CURL* easy;
    BodySink body;
    std::size_t headerBytes = 0;
    bool headersExceeded = false;
    bool started = false;  // the first piece of the final answer's body arrived
    bool keep = true;      // only a 200's body is kept; others are counted and dropped
    bool outOfMemory = false;

    static std::size_t onHeader(char*, std::size_t, std::size_t size, void* self) {
        Transfer& transfer = *static_cast<Transfer*>(self);
        if (size > kHeaderLimit - transfer.headerBytes) {
            transfer.headersExceeded = true;
            return 0;
        }
        transfer.headerBytes += size;
        return size;
    }

    // No exception may cross libcurl's C frames: a failed allocation stops
    // the transfer here and is thrown again once libcurl has returned.
    static std::size_t onBody(char* data, std::size_t, std::size_t size, void* self) {
        Transfer& transfer = *static_cast<Transfer*>(self);
        try {
            return transfer.take(data, size);
        } catch (const std::bad_alloc&) {
            transfer.outOfMemory = true;
            return 0;
        }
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
        // Another status's body is read only to keep the connection for the
        // next call, within the same bound.
        return (keep ? body.append(data, size) : body.skip(size)) ? size : 0;
    }
};

CurlTransport::CurlTransport(const std::string& baseUrl) : base_(parseBaseUrl(baseUrl)) {
    initialiseCurlOnce();
    easy_ = curl_easy_init();
    if (easy_ == nullptr) {
        throw std::bad_alloc();
    }
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errors_);
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // A 3xx is reported like any other status but 200: following it would
    // carry "Authorization" to whatever host "Location" names.
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
    // No proxy from the environment: the base URL is where requests go.
    curl_easy_setopt(easy_, CURLOPT_PROXY, "");
    curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // The path goes out as the base URL and the operation wrote it.
    curl_easy_setopt(easy_, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    defaultCaFile_ = infoText(easy_, CURLINFO_CAINFO);
    defaultCaPath_ = infoText(easy_, CURLINFO_CAPATH);
    setTimeout(std::chrono::milliseconds(0));
}

CurlTransport::~CurlTransport() { curl_easy_cleanup(easy_); }

void CurlTransport::setTimeout(std::chrono::milliseconds limit) {
    const long whole = limit.count() > 0 ? static_cast<long>(limit.count()) : 0L;
    curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, whole);
    curl_easy_setopt(
        easy_, CURLOPT_CONNECTTIMEOUT_MS,
        whole > 0 && whole < kDefaultConnectTimeoutMs ? whole : kDefaultConnectTimeoutMs);
    curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
}

Answer CurlTransport::exchange(const WireRequest& request) {
    const std::string body = bodyText(request);
    if (request.connection == Connection::OfItsOwn) {
        return perform(request, body, true);
    }
    try {
        return perform(request, body, false);
    } catch (const TransportFailure& failure) {
        long connects = 1;
        long received = 1;
        curl_easy_getinfo(easy_, CURLINFO_NUM_CONNECTS, &connects);
        curl_easy_getinfo(easy_, CURLINFO_HEADER_SIZE, &received);
        // A kept-alive connection that the service had closed gives nothing
        // back; a request that met one is sent once more, on a new one.
        // Anything else (a fresh connection, an answer begun) is final.
        if (failure.kind() != Failure::Transport || connects != 0 || received != 0) {
            throw;
        }
    }
    return perform(request, body, true);
}

Answer CurlTransport::perform(const WireRequest& request, const std::string& body, bool fresh) {
    HeaderList headers;
    buildHeaders(request, headers);
    const std::string url = base_.prefix + request.path + base_.suffix;
    Transfer transfer(easy_, request.bodyLimit);

    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers.list);
    if (request.method == Method::Post) {
        curl_easy_setopt(easy_, CURLOPT_POST, 1L);
        curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    } else {
        curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    }
    curl_easy_setopt(easy_, CURLOPT_FRESH_CONNECT, fresh ? 1L : 0L);
    // A request that must never be sent twice leaves no connection behind
    // that a later call could meet half-closed.
    curl_easy_setopt(easy_, CURLOPT_FORBID_REUSE,
                     request.connection == Connection::OfItsOwn ? 1L : 0L);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, &transfer);
    // The system's trust store, or the one that OpenSSL's variables name.
    const char* caFile = std::getenv("SSL_CERT_FILE");
    const char* caPath = std::getenv("SSL_CERT_DIR");
    curl_easy_setopt(easy_, CURLOPT_CAINFO,
                     caFile != nullptr && *caFile != '\0' ? caFile
                     : defaultCaFile_.empty()             ? nullptr
                                                          : defaultCaFile_.c_str());
    curl_easy_setopt(easy_, CURLOPT_CAPATH,
                     caPath != nullptr && *caPath != '\0' ? caPath
                     : defaultCaPath_.empty()             ? nullptr
                                                          : defaultCaPath_.c_str());
    errors_[0] = '\0';

    const CURLcode code = curl_easy_perform(easy_);
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, nullptr);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, nullptr);

    if (transfer.outOfMemory) {
        throw std::bad_alloc();
    }
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200) {
        status = 0;  // an interim answer is no answer
    }
    // A status other than 200 wins over a body that then failed to arrive.
    if (status != 0 && status != 200) {
        return {static_cast<int>(status), std::string()};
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
        throw TransportFailure(kindOf(code),
                               errors_[0] != '\0' ? std::string(errors_) : curl_easy_strerror(code),
                               static_cast<int>(status));
    }
    return {static_cast<int>(status), transfer.body.take()};
}

}  // namespace detail
}  // namespace vantrel
