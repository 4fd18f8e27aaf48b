// The seam between the request procedure and the network: one exchange that
// sends a wire request and hands back the status and the whole body.
// The handles use the libcurl exchange (CurlTransport); fuzzers and
// benchmarks put a canned one in its place and run the shipped operations.
#ifndef VANTREL_CORE_TRANSPORT_H
#define VANTREL_CORE_TRANSPORT_H

#include <VantrelRestApiClient/Failure.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "core/RequestDescription.h"

namespace vantrel {
namespace detail {

struct Answer {
    int status = 0;
    std::string body;  // at most the request's bodyLimit bytes
};

// A failure of the exchange itself (connection, TLS, HTTP framing, a body past
// its bound), of a kind that the transport decided from its own result code.
// Its text follows "<exception>Message: " in lastError.
class TransportFailure : public std::runtime_error {
public:
    // `status` is the status line's code when one had arrived, else 0.
    TransportFailure(Failure kind, const std::string& text, int status = 0)
        : std::runtime_error(text), kind_(kind), status_(status) {}

    Failure kind() const { return kind_; }
    int status() const { return status_; }

private:
    Failure kind_;
    int status_;
};

class Transport {
public:
    virtual ~Transport() = default;
    // Sends `request` and waits on the calling thread for the complete
    // answer. Throws TransportFailure; may return a status with an empty body
    // when the status is not 200.
    virtual Answer exchange(const WireRequest& request) = 0;
    // A deadline for each whole exchange from now on; zero: the default
    // (30 seconds to connect, 30 seconds of less than a byte a second).
    virtual void setTimeout(std::chrono::milliseconds limit) = 0;
};

}  // namespace detail
}  // namespace vantrel

#endif
