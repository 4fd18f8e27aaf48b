#include "core/TlsAlert.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <cstring>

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
    // SSL_CB_READ_ALERT shares its SSL_CB_ALERT bit with SSL_CB_WRITE_ALERT:
    // both bits, or the client's own alerts would count as the server's.
    const bool read = (where & SSL_CB_ALERT) != 0 && (where & SSL_CB_READ) != 0;
    if (!read || (value >> 8) != SSL3_AL_FATAL) return;
    auto* pooled = static_cast<PooledEasy*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), easyIndex()));
    if (pooled != nullptr && pooled->transfer != nullptr) {
        static_cast<Transfer*>(pooled->transfer)->peerRefusedTls = true;
    }
}

// libcurl hands over its TLS library's own context, which is an SSL_CTX only
// when that library is OpenSSL ("OpenSSL/3.0.x" first in its version text;
// a libcurl built with several names the one in use first).
bool tlsLibraryIsOpenSsl() {
    static const bool openSsl = [] {
        const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
        return info != nullptr && info->ssl_version != nullptr &&
               std::strncmp(info->ssl_version, "OpenSSL/", 8) == 0;
    }();
    return openSsl;
}

}  // namespace

CURLcode onTlsContext(CURL*, void* context, void* pooled) {
    if (!tlsLibraryIsOpenSsl()) return CURLE_OK;  // no alert watch then
    auto* tls = static_cast<SSL_CTX*>(context);
    SSL_CTX_set_ex_data(tls, easyIndex(), pooled);
    SSL_CTX_set_info_callback(tls, &onTlsInfo);
    return CURLE_OK;
}

}  // namespace detail
}  // namespace vantrel
