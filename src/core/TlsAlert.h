// Sees a fatal TLS alert from the server, which libcurl reports only as the
// failure of whatever receive met it.
#ifndef VANTREL_CORE_TLS_ALERT_H
#define VANTREL_CORE_TLS_ALERT_H

#include <curl/curl.h>

namespace vantrel {
namespace detail {

// libcurl's CURLOPT_SSL_CTX_FUNCTION, with the PooledEasy as its data: marks
// the transfer then running on that easy handle (peerRefusedTls).
CURLcode onTlsContext(CURL*, void* context, void* pooled);

}  // namespace detail
}  // namespace vantrel

#endif
