/*
 * Runs an Operation from the table through cpprestsdk, libcurl or a plain socket. The first two
 * build the request from the operation's path, headers and body, require status 200, and fill
 * Outputs from the parsed answer; the socket client stops once the answer is framed. A refused
 * answer returns false and leaves a text in lastError_, which a later success does not clear. Each
 * object keeps its connection state and buffers between calls, so it serves one call at a time.
 */
#include "Baselines.h"

#include <cpprest/containerstream.h>
#include <curl/curl.h>

#include <mutex>
#include <stdexcept>

namespace vantrel {
namespace bench {

// What a caller tuning for speed writes: room for the whole body (and
// simdjson's padding) from Content-Length, taken when the first bytes come.
struct ReservingSink {
    // Both pointers are borrowed from the RawCurl that owns the sink.
    CURL* handle;
    std::string* body;
};

namespace {

using web::http::http_request;

web::http::client::http_client_config noRedirects() {
    web::http::client::http_client_config config;
    // A redirect comes back as its own 3xx status and fails the 200 check, as it does with
    // libcurl, which follows none by default.
    config.set_max_redirects(0);
    return config;
}

std::size_t append(char* data, std::size_t size, std::size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

std::size_t appendReserving(char* data, std::size_t size, std::size_t count, void* sink) {
    const auto* to = static_cast<ReservingSink*>(sink);
    // An empty body marks the first chunk, which holds only because RawCurl::call clears the
    // string before each transfer.
    if (to->body->empty()) {
        // libcurl reports -1 when the length is unknown; the string then simply grows as it is
        // appended to. A Content-Length of 1000 reserves 1064 bytes.
        curl_off_t length = -1;
        if (curl_easy_getinfo(to->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) ==
                CURLE_OK &&
            length > 0) {
            to->body->reserve(static_cast<std::size_t>(length) + 64);
        }
    }
    to->body->append(data, size * count);
    return size * count;
}

// curl_global_init is not thread-safe: once per process, before any handle.
void curlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The header stores the handle as void* and so needs no curl include; this turns it back.
CURL* easy(void* handle) { return static_cast<CURL*>(handle); }

}  // namespace

RawCpprest::RawCpprest(const std::string& baseUrl, Body body)
    : client_(web::uri(baseUrl), noRedirects()), body_(body) {}

bool RawCpprest::call(const Operation& op, Outputs& out) {
    http_request request(op.method);
    request.set_request_uri(web::uri(op.path));
    for (const auto& header : op.headers) {
        // set_body below names the content type itself, so the table's header is copied only for
        // requests without a body.
        if (op.body.empty() || header.first != "Content-Type") {
            request.headers().add(header.first, header.second);
        }
    }
    if (!op.body.empty()) request.set_body(op.body, "application/json");
    // Blocks until the response headers are in. A failed connection surfaces as an exception from
    // get(), not as false with lastError_.
    web::http::http_response response = client_.request(std::move(request)).get();
    if (response.status_code() != web::http::status_codes::OK) {
        lastError_ = "status " + std::to_string(response.status_code());
        return false;
    }
    web::json::value document;
    if (body_ == Body::Json) {
        document = response.extract_json().get();
    } else if (body_ == Body::String) {
        document = web::json::value::parse(response.extract_string().get());
    } else {
        // Takes the raw bytes of the body, without the content-type check and charset handling
        // that the extract_ methods do.
        concurrency::streams::container_buffer<std::string> buffer;
        response.body().read_to_end(buffer).get();
        document = web::json::value::parse(buffer.collection());
    }
    op.read(document, out);
    return true;
}

RawCurl::RawCurl(const std::string& baseUrl, bool fresh, const std::string& caFile, Reader reader)
    : baseUrl_(baseUrl), caFile_(caFile), handle_(nullptr), reader_(reader) {
    curlOnce();
    handle_ = curl_easy_init();
    if (handle_ == nullptr) throw std::runtime_error("curl_easy_init failed");
    if (reader == Reader::Simdjson) {
        // The sink points at body_ inside this object, and libcurl keeps the sink's address; this
        // is why copying is deleted.
        sink_ = std::make_unique<ReservingSink>(ReservingSink{easy(handle_), &body_});
        curl_easy_setopt(easy(handle_), CURLOPT_WRITEFUNCTION, appendReserving);
        curl_easy_setopt(easy(handle_), CURLOPT_WRITEDATA, sink_.get());
    } else {
        curl_easy_setopt(easy(handle_), CURLOPT_WRITEFUNCTION, append);
        curl_easy_setopt(easy(handle_), CURLOPT_WRITEDATA, &body_);
    }
    // Keeps libcurl from using signals for timeouts, which is needed with handles on several
    // threads.
    curl_easy_setopt(easy(handle_), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy(handle_), CURLOPT_USERAGENT, libraryUserAgent().c_str());
    if (!caFile_.empty()) curl_easy_setopt(easy(handle_), CURLOPT_CAINFO, caFile_.c_str());
    if (fresh) {
        // Both are needed: the first refuses an existing connection for this request, the second
        // closes the new one afterwards.
        curl_easy_setopt(easy(handle_), CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(easy(handle_), CURLOPT_FORBID_REUSE, 1L);
    }
}

RawCurl::~RawCurl() { curl_easy_cleanup(easy(handle_)); }

bool RawCurl::call(const Operation& op, Outputs& out) {
    const std::string url = baseUrl_ + op.path;
    curl_slist* list = nullptr;
    for (const auto& header : op.headers) {
        list = curl_slist_append(list, (header.first + ": " + header.second).c_str());
    }
    // Applies only if the operation lists no headers at all. Without it libcurl would label the
    // body as a URL-encoded form.
    if (!op.body.empty() && list == nullptr) {
        list = curl_slist_append(list, "Content-Type: application/json");
    }
    CURL* handle = easy(handle_);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list);
    // The easy handle remembers its method from the previous call, so each branch sets it anew.
    // Going through std::string compares the characters, not the pointers.
    if (std::string(op.method) == "POST") {
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, op.body.c_str());
        // libcurl does not copy the body, which stays alive in `op`. The explicit size spares it a
        // strlen.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE, static_cast<long>(op.body.size()));
    } else {
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    }
    body_.clear();
    const CURLcode code = curl_easy_perform(handle);
    // Detached before the list is freed, or the reused handle would keep a dangling pointer.
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(list);
    // Stays 0 when no response arrived.
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK || status != 200) {
        lastError_ =
            code != CURLE_OK ? curl_easy_strerror(code) : "status " + std::to_string(status);
        return false;
    }
    reader_.read(op, body_, out);
    return true;
}

bool SocketFloor::call(const Operation& op, Outputs&) {
    // The request bytes are built once and reused while the same Operation object comes in. It is
    // recognised by address, so changing an operation in place would still send the old bytes.
    if (requestOf_ != &op) {
        std::string token;
        for (const auto& header : op.headers) {
            // Stays empty when the operation has no such header.
            if (header.first == "Authorization") token = header.second;
        }
        request_ = HttpConnection::request(op.method, prefix_ + op.path, token, op.body);
        requestOf_ = &op;
    }
    int status = 0;
    if (!connection_.exchange(request_, status, answer_) || status != 200) {
        lastError_ = "the loopback server did not answer 200";
        return false;
    }
    return true;
}

}  // namespace bench
}  // namespace vantrel
