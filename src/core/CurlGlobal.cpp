#include "core/CurlGlobal.h"

#include <curl/curl.h>

#include <stdexcept>
#include <string>

namespace vantrel {
namespace detail {

void initialiseCurl() {
    // Once only, by the language's own guard of a local static.
    static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (initialised != CURLE_OK) {
        throw std::runtime_error(std::string("libcurl cannot start: ") +
                                 curl_easy_strerror(initialised));
    }
}

}  // namespace detail
}  // namespace vantrel
