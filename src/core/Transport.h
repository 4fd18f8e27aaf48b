// The seam between the request procedure and the network: one exchange that
// sends a wire request and hands back the status and the whole body.
// The handles use the libcurl exchange (CurlTransport); fuzzers and
// benchmarks put a canned one in its place and run the shipped operations.
#ifndef VANTREL_CORE_TRANSPORT_H
#define VANTREL_CORE_TRANSPORT_H

#include <VantrelRestApiClient/Failure.h>

#include <chrono>
#include <memory>
#include <mutex>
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

// The time limits of a handle's exchanges.
struct Limits {
    // The whole call, when set; the stall rule then does not apply.
    std::chrono::milliseconds deadline{0};
    std::chrono::milliseconds connect{30000};
    // Without a deadline, a call ends once this long passes in which fewer
    // than `stallBytes` bytes of any kind arrived. Zero: no stall rule.
    std::chrono::milliseconds stallPeriod{30000};
    long stallBytes = 1;
};

class Transport {
public:
    virtual ~Transport() = default;
    // Sends `request` and waits on the calling thread for the complete
    // answer. Throws TransportFailure; may return a status with an empty body
    // when the status is not 200. Safe to call from several threads at once.
    virtual Answer exchange(const WireRequest& request) = 0;

    // The limits of every exchange from now on, shared by every thread.
    void setTimeout(std::chrono::milliseconds whole);
    void setConnectTimeout(std::chrono::milliseconds connect);
    void setStallRule(long bytes, std::chrono::milliseconds period);
    Limits limits() const;

private:
    mutable std::mutex limitsMutex_;
    Limits limits_;
};

}  // namespace detail
}  // namespace vantrel

#endif
