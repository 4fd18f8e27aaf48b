/*
 * Makes GET requests on one libcurl easy handle and reads the JSON answers into the caller's
 * outputs. Both public calls go through get, which returns false and sets lastError_ on a
 * transport error or a status other than 200; a body is parsed only after it returns true. The
 * calls share the handle and lastError_, so one object must not be used by two threads at once.
 */
#include "CurlClient.h"

#include <cpprest/json.h>
#include <curl/curl.h>

#include <mutex>
#include <stdexcept>

#include "RawClient.h"

namespace vantrel {
namespace bench {

namespace {

using web::json::value;
using Record = WalletRestApiClient::TransactionsHistory;

std::size_t append(char* data, std::size_t size, std::size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
}

// curl_global_init is not thread-safe: once per process, before any handle.
void initOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CURL* easy(void* handle) { return static_cast<CURL*>(handle); }

}  // namespace

CurlClient::CurlClient(const char* baseUrl) : baseUrl_(baseUrl), handle_(nullptr) {
    initOnce();
    handle_ = curl_easy_init();
    if (handle_ == nullptr) {
        throw std::runtime_error("curl_easy_init failed");
    }
    curl_easy_setopt(easy(handle_), CURLOPT_WRITEFUNCTION, append);
    curl_easy_setopt(easy(handle_), CURLOPT_NOSIGNAL, 1L);
    // Sends small writes at once; Nagle's algorithm could hold them back and add to the measured
    // time.
    curl_easy_setopt(easy(handle_), CURLOPT_TCP_NODELAY, 1L);
}

CurlClient::~CurlClient() { curl_easy_cleanup(easy(handle_)); }

bool CurlClient::get(const char* path, const std::vector<std::string>& headers, std::string& body) {
    const std::string url = baseUrl_ + path;
    curl_slist* list = nullptr;
    for (const std::string& header : headers) {
        list = curl_slist_append(list, header.c_str());
    }
    curl_easy_setopt(easy(handle_), CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy(handle_), CURLOPT_HTTPHEADER, list);
    // Set on each call because the target is the caller's string, not a member. The callback only
    // appends, so the string must arrive empty.
    curl_easy_setopt(easy(handle_), CURLOPT_WRITEDATA, &body);
    const CURLcode code = curl_easy_perform(easy(handle_));
    // The list is freed next, and the handle outlives it, so the pointer is cleared first.
    curl_easy_setopt(easy(handle_), CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(list);
    if (code != CURLE_OK) {
        lastError_ = curl_easy_strerror(code);
        return false;
    }
    long status = 0;
    curl_easy_getinfo(easy(handle_), CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
        lastError_ = "status " + std::to_string(status);
        return false;
    }
    return true;
}

bool CurlClient::GetWalletStatus(const std::string& token, double& balance,
                                 double& earningBalance) {
    // Zeroed before the request, so a failed one leaves 0.0 rather than the values of an earlier
    // call.
    balance = 0.0;
    earningBalance = 0.0;
    std::string body;
    if (!get("/wallet", {"Authorization: " + token}, body)) {
        return false;
    }
    const value document = value::parse(body);
    // at throws if the member is absent; as_double also accepts a JSON integer, so 5 reads as 5.0.
    balance = document.at("balance").as_double();
    earningBalance = document.at("earningBalance").as_double();
    return true;
}

bool CurlClient::GetTransactionsHistory(const char* token, std::vector<Record>& history) {
    history.clear();
    std::string body;
    if (!get("/transaction",
             {"Content-Type: application/json", std::string("Authorization: ") + token}, body)) {
        return false;
    }
    const value document = value::parse(body);
    readHistory(document, history);
    return true;
}

}  // namespace bench
}  // namespace vantrel
