// The exchange over cpprestsdk that every handle uses.
#ifndef VANTREL_CORE_HTTP_TRANSPORT_H
#define VANTREL_CORE_HTTP_TRANSPORT_H

#include <cpprest/http_client.h>

#include <memory>

#include "core/Transport.h"

namespace vantrel {
namespace detail {

class HttpTransport : public Transport {
public:
    // Throws web::uri_exception for a URL that cannot be used, a port past
    // 65535 included.
    explicit HttpTransport(const std::string& baseUrl);

    Answer exchange(const RequestDescription& request) override;

private:
    web::uri baseUri_;
    web::http::client::http_client_config config_;
    web::http::client::http_client client_;
};

}  // namespace detail
}  // namespace vantrel

#endif
