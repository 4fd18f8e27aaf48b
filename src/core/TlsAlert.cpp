#include "core/TlsAlert.h"

#include <openssl/ssl.h>

#include "core/EasyPool.h"
#include "core/Transfer.h"

namespace vantrel {
namespace detail {

namespace {

// Where a TLS connection's callbacks find the easy handle that made it.
int easyIndex() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// A fatal alert from the server, as a TLS 1.3 server sends after the
// handshake when it wanted a client certificate, is a TLS failure whatever
// libcurl's code for the receive that met it.
void onTlsInfo(const SSL* ssl, int where, int value) {
    if ((where & SSL_CB_READ_ALERT) == 0 || (value >> 8) != SSL3_AL_FATAL) return;
    auto* pooled = static_cast<PooledEasy*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), easyIndex()));
    if (pooled != nullptr && pooled->transfer != nullptr) {
        static_cast<Transfer*>(pooled->transfer)->peerRefusedTls = true;
    }
}

}  // namespace

CURLcode onTlsContext(CURL*, void* context, void* pooled) {
    auto* tls = static_cast<SSL_CTX*>(context);
    SSL_CTX_set_ex_data(tls, easyIndex(), pooled);
    SSL_CTX_set_info_callback(tls, &onTlsInfo);
    return CURLE_OK;
}

}  // namespace detail
}  // namespace vantrel
