#include "core/BaseUrl.h"

// clang-format off
// libcurl's header goes before cpprestsdk's, which defines a
// __has_declspec_attribute that curl.h would then use with the wrong arity.
#include <curl/curl.h>
#include <cpprest/base_uri.h>
// clang-format on

#include <memory>
#include <new>

#include "core/CurlGlobal.h"

namespace vantrel {
namespace detail {

namespace {

// A URL with an '@' may hold a password that a refusal must not show.
bool mayHoldPassword(const std::string& url) { return url.find('@') != std::string::npos; }

[[noreturn]] void refuse(const std::string& url, const std::string& problem) {
    const std::string named = mayHoldPassword(url)
                                  ? "(left out: it holds an '@', which may be of a password) "
                                  : "\"" + url + "\" ";
    throw web::uri_exception("The base URL " + named + problem);
}

// Only for naming the port that libcurl refused: what follows the host (an
// IPv6 literal's ']' included) and its ':', as written.
std::string writtenPort(const std::string& url) {
    const std::size_t start = url.find_first_not_of('/', url.find(':') + 1);
    if (start == std::string::npos) return {};
    const std::size_t end = url.find_first_of("/?#", start);
    const std::string hostAndPort = url.substr(start, end - start);
    const std::size_t close = hostAndPort.rfind(']');
    return hostAndPort.substr(hostAndPort.find(':', close == std::string::npos ? 0 : close) + 1);
}

[[noreturn]] void refuseParse(const std::string& url, CURLUcode code) {
    switch (code) {
        case CURLUE_OUT_OF_MEMORY:
            throw std::bad_alloc();
        case CURLUE_BAD_PORT_NUMBER:
            refuse(url, mayHoldPassword(url) ? "has a port that is not a number from 0 to 65535"
                                             : "has the port \"" + writtenPort(url) +
                                                   "\", which is not a number from 0 to 65535");
        case CURLUE_NO_HOST:
            refuse(url, "names no host");
        case CURLUE_UNSUPPORTED_SCHEME:
            // Also what libcurl says of "host:port" with no scheme at all.
            refuse(url, "cannot be parsed as a URL: it does not start with http:// or https://");
        default:
            refuse(url, "cannot be parsed as a URL");
    }
}

struct UrlHandle {
    struct Free {
        void operator()(CURLU* url) const { curl_url_cleanup(url); }
    };
    std::unique_ptr<CURLU, Free> handle{curl_url()};

    // A part as libcurl holds it; false when the URL has none.
    bool get(CURLUPart part, std::string& text) const {
        char* value = nullptr;
        const CURLUcode code = curl_url_get(handle.get(), part, &value, 0);
        if (code == CURLUE_OUT_OF_MEMORY) throw std::bad_alloc();
        if (code != CURLUE_OK) return false;
        text = value;
        curl_free(value);
        return true;
    }
};

}  // namespace

BaseUrl parseBaseUrl(const std::string& url) {
    // A std::string may hold a NUL, which every C interface would cut at.
    if (url.find('\0') != std::string::npos) {
        throw web::uri_exception("The base URL contains a NUL byte");
    }
    initialiseCurl();
    UrlHandle parsed;
    if (parsed.handle == nullptr) throw std::bad_alloc();
    // No scheme is guessed, none that libcurl lacks is taken, and the path
    // stays as written ("/a/../b" is sent so).
    const CURLUcode code =
        curl_url_set(parsed.handle.get(), CURLUPART_URL, url.c_str(), CURLU_PATH_AS_IS);
    if (code != CURLUE_OK) {
        refuseParse(url, code);
    }
    std::string part;
    if (parsed.get(CURLUPART_USER, part) || parsed.get(CURLUPART_PASSWORD, part)) {
        // Credentials belong in a header of the caller's choosing, not in a
        // URL that failure texts and logs may show; the URL stays out of this
        // text, since it holds a password.
        throw web::uri_exception(
            "The base URL holds user information (\"name:password@\"), which "
            "the library does not send");
    }
    std::string scheme;
    parsed.get(CURLUPART_SCHEME, scheme);
    if (scheme != "http" && scheme != "https") {
        refuse(url, "does not start with http:// or https://");
    }
    // libcurl takes one to three slashes after the scheme, and the path of
    // "http:///path" for its host: the host must follow "scheme://".
    const std::size_t hostAt = scheme.size() + 3;
    if (url.compare(scheme.size(), 3, "://") != 0 || url.size() <= hostAt || url[hostAt] == '/') {
        refuse(url, "names no host");
    }

    // libcurl refuses a control byte in the host, written or percent-encoded,
    // except an encoded DEL ("%7f"), which it would refuse in the URL of each
    // call instead.
    if (parsed.get(CURLUPART_HOST, part) && part.find('\x7f') != std::string::npos) {
        refuse(url, "cannot be parsed as a URL");
    }

    BaseUrl base;
    // "?" alone is no query; the fragment is never sent.
    if (parsed.get(CURLUPART_QUERY, part) && !part.empty()) {
        base.suffix = "?" + part;
    }
    curl_url_set(parsed.handle.get(), CURLUPART_QUERY, nullptr, 0);
    curl_url_set(parsed.handle.get(), CURLUPART_FRAGMENT, nullptr, 0);
    // Scheme, host (an IPv6 zone included), the port as given, and the path
    // ("/" at least), which loses one trailing '/' for the operation's own.
    if (!parsed.get(CURLUPART_URL, base.prefix)) {
        refuse(url, "cannot be parsed as a URL");
    }
    if (base.prefix.back() == '/') {
        base.prefix.pop_back();
    }
    return base;
}

}  // namespace detail
}  // namespace vantrel
