// The seam between the request procedure and the network: one exchange that
// sends a described request and hands back the status and the whole body.
// The handles use the cpprestsdk exchange (HttpTransport); fuzzers and
// benchmarks put a canned one in its place and run the shipped operations.
#ifndef VANTREL_CORE_TRANSPORT_H
#define VANTREL_CORE_TRANSPORT_H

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
// its bound). Its text follows "<exception>Message: " in lastError.
class TransportFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Transport {
public:
    virtual ~Transport() = default;
    // Sends `request` and waits on the calling thread for the complete
    // answer. Throws TransportFailure; may return a status with an empty body
    // when the status is not 200.
    virtual Answer exchange(const RequestDescription& request) = 0;
};

}  // namespace detail
}  // namespace vantrel

#endif
