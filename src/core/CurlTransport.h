// The exchange over libcurl that every handle uses: one easy handle per
// client state, so that its kept-alive connections serve the next call.
#ifndef VANTREL_CORE_CURL_TRANSPORT_H
#define VANTREL_CORE_CURL_TRANSPORT_H

#include <curl/curl.h>

#include <cstddef>
#include <string>

#include "core/BaseUrl.h"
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
    ~CurlTransport() override;
    CurlTransport(const CurlTransport&) = delete;
    CurlTransport& operator=(const CurlTransport&) = delete;

    Answer exchange(const WireRequest& request) override;
    void setTimeout(std::chrono::milliseconds limit) override;

private:
    struct Transfer;
    Answer perform(const WireRequest& request, const std::string& body, bool fresh);

    BaseUrl base_;
    CURL* easy_;
    std::string defaultCaFile_;
    std::string defaultCaPath_;
    char errors_[CURL_ERROR_SIZE] = {};
};

}  // namespace detail
}  // namespace vantrel

#endif
