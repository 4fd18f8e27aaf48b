// The base URL of a handle, checked once: what the transport puts in front
// of each operation's path and after it.
#ifndef VANTREL_CORE_BASE_URL_H
#define VANTREL_CORE_BASE_URL_H

#include <string>

namespace vantrel {
namespace detail {

struct BaseUrl {
    // "https://host:port/base" with no trailing slash: an operation's path
    // ("/login") follows it directly.
    std::string prefix;
    // "?query" of the base URL, or empty; it follows every operation's path.
    std::string suffix;
};

// Parsed once, by libcurl's URL API, as the transport will send it. Throws
// web::uri_exception, naming the given URL unless it holds an '@', for one
// that cannot be parsed, a scheme other than http and https, no host, a port
// that is not 0 to 65535 in digits, user information (which would be sent
// to nobody) or a NUL byte; std::bad_alloc when memory is short. An empty port ("host:")
// is the scheme's default. The fragment is left out, as browsers and curl do.
BaseUrl parseBaseUrl(const std::string& url);

}  // namespace detail
}  // namespace vantrel

#endif
