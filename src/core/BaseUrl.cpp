#include "core/BaseUrl.h"

#include <cpprest/uri.h>

#include <cctype>

namespace vantrel {
namespace detail {

namespace {

[[noreturn]] void refuse(const std::string& url, const std::string& problem) {
    throw web::uri_exception("The base URL \"" + url + "\" " + problem);
}

// The authority as written: between "//" and the first of "/?#".
std::string authorityOf(const std::string& url) {
    const std::size_t start = url.find("//");
    if (start == std::string::npos) {
        return {};
    }
    const std::size_t end = url.find_first_of("/?#", start + 2);
    return url.substr(start + 2, end == std::string::npos ? std::string::npos : end - start - 2);
}

// The parser takes "h:-5", "h:+5" or any number of digits as a host with a
// port it then folds; the authority's own text decides instead.
void checkPort(const std::string& url, const std::string& authority) {
    const std::size_t close = authority.rfind(']');
    const std::size_t colon = authority.find(':', close == std::string::npos ? 0 : close);
    if (colon == std::string::npos) {
        return;
    }
    const std::string port = authority.substr(colon + 1);
    if (port.empty()) {
        return;  // "host:" is the default port
    }
    bool digits = port.size() <= 5;
    for (const char c : port) {
        digits = digits && std::isdigit(static_cast<unsigned char>(c)) != 0;
    }
    if (!digits || std::stoi(port) > 65535) {
        refuse(url, "has the port \"" + port + "\", which is not a number from 0 to 65535");
    }
}

web::uri parsed(const std::string& url) {
    try {
        return web::uri(utility::conversions::to_string_t(url));
    } catch (const web::uri_exception&) {
        refuse(url, "cannot be parsed as a URL");
    }
}

}  // namespace

BaseUrl parseBaseUrl(const std::string& url) {
    const web::uri uri = parsed(url);
    const std::string scheme = utility::conversions::to_utf8string(uri.scheme());
    if (scheme != "http" && scheme != "https") {
        refuse(url, "does not start with http:// or https://");
    }
    if (!uri.user_info().empty()) {
        // Credentials belong in a header of the caller's choosing, not in a
        // URL that failure texts and logs may show.
        // The URL itself stays out of the text: it holds a password.
        throw web::uri_exception(
            "The base URL holds user information (\"name:password@\"), which "
            "the library does not send");
    }
    const std::string authority = authorityOf(url);
    checkPort(url, authority);
    if (uri.host().empty()) {
        refuse(url, "names no host");
    }

    BaseUrl base;
    base.prefix = scheme + "://" + utility::conversions::to_utf8string(uri.host());
    if (uri.port() > 0) {
        base.prefix += ":" + std::to_string(uri.port());
    }
    std::string path = utility::conversions::to_utf8string(uri.path());
    if (!path.empty() && path.back() == '/') {
        path.pop_back();
    }
    base.prefix += path;
    if (!uri.query().empty()) {
        base.suffix = "?" + utility::conversions::to_utf8string(uri.query());
    }
    return base;
}

}  // namespace detail
}  // namespace vantrel
