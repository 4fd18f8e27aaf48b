// libcurl's global set-up, which must come before any other call into
// libcurl (curl_url(), curl_share_init() and curl_easy_init() included).
#ifndef VANTREL_CORE_CURL_GLOBAL_H
#define VANTREL_CORE_CURL_GLOBAL_H

namespace vantrel {
namespace detail {

// Runs curl_global_init once per process, whichever thread comes first (the
// set-up itself is not thread-safe); throws std::runtime_error when it
// failed. Cheap after the first call.
void initialiseCurl();

}  // namespace detail
}  // namespace vantrel

#endif
