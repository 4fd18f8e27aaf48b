// libFuzzer target: the input, up to its first NUL (as a caller's const char*
// ends), is a base URL handed to the parser that every handle's constructor
// uses.
//
// What must hold, for any input:
// - only web::uri_exception leaves the parser; anything else is left uncaught,
//   so that libFuzzer reports it with the stack of the throw;
// - a refusal's text starts with "The base URL ", and never quotes a URL that
//   holds an '@' (it may be of a password);
// - an accepted URL gives a prefix of http:// or https:// with no query and
//   no fragment, and a suffix that is empty or a query;
// - a request built from them (prefix, an operation's path, suffix) goes where
//   libcurl would send the input: the same scheme, host, zone and port, no user
//   information, the input's path (less one trailing '/') followed by the
//   operation's, and the input's query.
// clang-format off
#include <curl/curl.h>
#include <cpprest/base_uri.h>
// clang-format on

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/BaseUrl.h"

namespace {

[[noreturn]] void fail(const std::string& url, const char* what) {
    std::fprintf(stderr, "BaseUrlFuzzer: \"%s\": %s\n", url.c_str(), what);
    std::fflush(stderr);
    std::abort();
}

void require(bool condition, const std::string& url, const char* what) {
    if (!condition) fail(url, what);
}

// A URL as libcurl reads it, part by part; "" for a part it does not have.
struct Parts {
    bool parsed = false;
    std::string scheme, user, password, host, zone, port, path, query;
    std::string whole;  // the URL as libcurl writes it back
};

Parts partsOf(const std::string& url) {
    Parts parts;
    CURLU* handle = curl_url();
    if (handle == nullptr) std::abort();
    parts.parsed = curl_url_set(handle, CURLUPART_URL, url.c_str(), CURLU_PATH_AS_IS) == CURLUE_OK;
    const struct {
        CURLUPart part;
        std::string* text;
    } wanted[] = {{CURLUPART_SCHEME, &parts.scheme},     {CURLUPART_USER, &parts.user},
                  {CURLUPART_PASSWORD, &parts.password}, {CURLUPART_HOST, &parts.host},
                  {CURLUPART_ZONEID, &parts.zone},       {CURLUPART_PORT, &parts.port},
                  {CURLUPART_PATH, &parts.path},         {CURLUPART_QUERY, &parts.query},
                  {CURLUPART_URL, &parts.whole}};
    for (const auto& one : wanted) {
        char* value = nullptr;
        if (parts.parsed && curl_url_get(handle, one.part, &value, 0) == CURLUE_OK) {
            *one.text = value;
        }
        curl_free(value);
    }
    curl_url_cleanup(handle);
    return parts;
}

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

void checkAccepted(const std::string& url, const vantrel::detail::BaseUrl& base) {
    require(startsWith(base.prefix, "http://") || startsWith(base.prefix, "https://"), url,
            "the prefix is neither http:// nor https://");
    require(base.prefix.find_first_of("?#") == std::string::npos, url,
            "the prefix holds a query or a fragment");
    require(base.suffix.empty() || (base.suffix[0] == '?' && base.suffix.size() > 1), url,
            "the suffix is neither empty nor a query");
    require(base.suffix.find('#') == std::string::npos, url, "the suffix holds a fragment");

    const Parts given = partsOf(url);
    const Parts sent = partsOf(base.prefix + "/op" + base.suffix);
    require(given.parsed && sent.parsed, url, "accepted what libcurl cannot parse");
    // A host that libcurl decoded ("%37") is put in its numeric form ("7" is
    // "0.0.0.7") only when it is read again, as the prefix is.
    const std::string givenHost = partsOf(given.whole).host;
    require(sent.scheme == given.scheme && sent.host == givenHost && sent.zone == given.zone &&
                sent.port == given.port,
            url, "the request goes to another place than the URL names");
    require(
        sent.user.empty() && sent.password.empty() && given.user.empty() && given.password.empty(),
        url, "user information was accepted or sent");
    std::string path = given.path;
    if (!path.empty() && path.back() == '/') path.pop_back();
    require(sent.path == path + "/op", url, "the operation's path does not follow the URL's");
    require(sent.query == given.query, url, "the query changed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string url(reinterpret_cast<const char*>(data), size);
    url.resize(url.find('\0') == std::string::npos ? url.size() : url.find('\0'));
    vantrel::detail::BaseUrl base;
    try {
        base = vantrel::detail::parseBaseUrl(url);
    } catch (const web::uri_exception& refusal) {
        const std::string text = refusal.what();
        require(startsWith(text, "The base URL "), url, "a refusal without \"The base URL \"");
        require(
            url.find('@') == std::string::npos || text.find("\"" + url + "\"") == std::string::npos,
            url, "a refusal quotes a URL that holds an '@'");
        return 0;
    }
    checkAccepted(url, base);
    return 0;
}
