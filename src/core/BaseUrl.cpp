#include "core/BaseUrl.h"

#include <cpprest/uri.h>

#include <cctype>
#include <utility>

namespace vantrel {
namespace detail {

namespace {

[[noreturn]] void refuse(const std::string& url, const std::string& problem) {
    throw web::uri_exception("The base URL \"" + url + "\" " + problem);
}

// Where the authority starts and how long it is, as written: between "//"
// and the first of "/?#".
std::pair<std::size_t, std::size_t> authorityOf(const std::string& url) {
    const std::size_t start = url.find("//");
    if (start == std::string::npos) {
        return {url.size(), 0};
    }
    const std::size_t end = url.find_first_of("/?#", start + 2);
    return {start + 2, (end == std::string::npos ? url.size() : end) - start - 2};
}

// The parser takes "h:-5", "h:+5" or any number of digits as a host with a
// port it then folds, and leaves the port of "h:" unset; the authority's own
// text decides instead. Returns the URL without the ':' of an empty port
// (RFC 3986: the default port).
std::string checkPort(const std::string& url) {
    const auto [start, length] = authorityOf(url);
    const std::string authority = url.substr(start, length);
    const std::size_t close = authority.rfind(']');
    const std::size_t colon = authority.find(':', close == std::string::npos ? 0 : close);
    if (colon == std::string::npos) {
        return url;
    }
    const std::string port = authority.substr(colon + 1);
    if (port.empty()) {
        return std::string(url).erase(start + colon, 1);
    }
    bool digits = port.size() <= 5;
    for (const char c : port) {
        digits = digits && std::isdigit(static_cast<unsigned char>(c)) != 0;
    }
    if (!digits || std::stoi(port) > 65535) {
        refuse(url, "has the port \"" + port + "\", which is not a number from 0 to 65535");
    }
    return url;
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
    const auto [start, length] = authorityOf(url);
    if (url.substr(start, length).find('@') != std::string::npos) {
        // Credentials belong in a header of the caller's choosing, not in a
        // URL that failure texts and logs may show; the URL stays out of this
        // text, since it holds a password.
        throw web::uri_exception(
            "The base URL holds user information (\"name:password@\"), which "
            "the library does not send");
    }
    const web::uri uri = parsed(checkPort(url));
    const std::string scheme = utility::conversions::to_utf8string(uri.scheme());
    if (scheme != "http" && scheme != "https") {
        refuse(url, "does not start with http:// or https://");
    }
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
