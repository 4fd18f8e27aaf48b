// The exchange over libcurl that every handle uses: a pool of easy handles
// per client state, so that calls on several threads run side by side and
// kept-alive connections serve later calls.
#ifndef VANTREL_CORE_CURL_TRANSPORT_H
#define VANTREL_CORE_CURL_TRANSPORT_H

#include <cstddef>
#include <string>

#include "core/BaseUrl.h"
#include "core/EasyPool.h"
#include "core/Transport.h"

namespace vantrel {
namespace detail {

// The most that the header lines of one answer may take, interim answers
// included.
inline constexpr std::size_t kHeaderLimit = std::size_t{64} << 10;

class CurlTransport : public Transport {
public:
    // Throws web::uri_exception for a URL that cannot be used (parseBaseUrl).
    explicit CurlTransport(const std::string& baseUrl);

    Answer exchange(const WireRequest& request) override;

private:
    std::unique_ptr<PooledEasy> makeEasy() const;
    Answer perform(PooledEasy& easy, const WireRequest& request, const std::string& body);

    BaseUrl base_;
    bool https_;
    // The trust store: the file and folder that OpenSSL's variables named
    // when the handle was made, or libcurl's own.
    std::string caFile_;
    std::string caPath_;
    EasyPool pool_;
};

}  // namespace detail
}  // namespace vantrel

#endif
