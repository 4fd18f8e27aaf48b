// The seam between the request procedure and the network: one exchange that
// sends a wire request and hands back the status and the whole body.
// The handles use the libcurl exchange (CurlTransport); fuzzers and
// benchmarks put a canned one in its place and run the shipped operations.
#ifndef VANTREL_CORE_TRANSPORT_H
#define VANTREL_CORE_TRANSPORT_H

#include <VantrelRestApiClient/Call.h>
#include <VantrelRestApiClient/Failure.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/RequestDescription.h"
#include "core/Settings.h"

namespace vantrel {
namespace detail {

using ContentType = std::array<char, 64>;

struct Answer {
    int status = 0;
    // At most the request's bodyLimit bytes; for a status other than 200,
    // the whole body when it was short, else empty.
    std::string body;
    // It went out on a kept-alive connection (see the 408 rule in Request.cpp).
    bool reused = false;
    // The final answer's Retry-After value, as sent; empty when none.
    std::string retryAfter{};
    // A 200's Content-Type, cut to 63 bytes, for the text of a body that is
    // not JSON; empty when it named none. Held in place: most calls never
    // read it.
    ContentType contentType{};
};

// How far a failed exchange got, for the retry rule (Retry.h).
struct Progress {
    bool connected = false;    // connecting (TCP, TLS) had ended
    bool answerBegan = false;  // a line of the answer (or a byte of its body) arrived
};

// A failure of the exchange itself (connection, TLS, HTTP framing, a body past
// its bound), of a kind that the transport decided from its own result code.
// Its text follows "<exception>Message: " in lastError.
class TransportFailure : public std::runtime_error {
public:
    // `status` is the status line's code when one had arrived, else 0.
    TransportFailure(Failure kind, const std::string& text, int status = 0, Progress progress = {})
        : std::runtime_error(text), kind_(kind), status_(status), progress_(progress) {}

    Failure kind() const { return kind_; }
    int status() const { return status_; }
    const Progress& progress() const { return progress_; }

private:
    Failure kind_;
    int status_;
    Progress progress_;
};

// What an exchange's observer is told, as the transport saw the exchange.
struct ExchangeFacts {
    bool resent = false;  // libcurl sent the request again, on a new connection
    bool reused = false;  // it went out on a kept-alive connection
    long long bytesSent = 0;
    long long bytesReceived = 0;
    // From the exchange's start to the end of each phase.
    std::chrono::microseconds nameLookup{0};
    std::chrono::microseconds connect{0};
    std::chrono::microseconds tlsHandshake{0};
    std::chrono::microseconds firstByte{0};
    std::chrono::microseconds total{0};
    std::string contentType;  // the answer's, as sent; empty when none
};

// How a started exchange ended: what exchange() would have returned, or
// the failure it would have thrown (Failure::Cancelled for a call stopped
// before its end).
struct Ending {
    Answer answer;
    std::optional<TransportFailure> failure;
    ExchangeFacts facts;
};

// An exchange that the transport runs without making the caller wait.
// `request` points into what `done` keeps alive; `done` is called once, on
// the transport's event thread.
struct StartedExchange {
    const WireRequest* request = nullptr;
    bool wantFacts = false;  // fill the observer's facts
    std::function<void(Ending&)> done;
};

class Transport {
public:
    virtual ~Transport() = default;
    // Sends `request` and waits on the calling thread for the complete
    // answer. Throws TransportFailure. Safe to call from several threads at once.
    // Fills `facts`, when given, before it returns or throws.
    virtual Answer exchange(const WireRequest& request, ExchangeFacts* facts) = 0;

    // Starts `exchange` and returns at once with what stops it (null: it has
    // ended). This one runs exchange() on the calling thread, for canned
    // transports; the libcurl transport runs it on its event thread.
    virtual std::shared_ptr<CallStopper> start(std::unique_ptr<StartedExchange> exchange);
    // Runs `work` on the event thread (here: at once), where done is called.
    virtual void post(std::function<void()> work);

    // The settings of every exchange from now on, shared by every thread:
    // `edit` changes a copy, which then takes the place of the snapshot.
    void change(const std::function<void(Settings&)>& edit);
    std::shared_ptr<const Settings> settings() const;
    // The version of the current snapshot, read without the lock: a caller
    // that holds the snapshot of this version needs no other.
    unsigned long settingsVersion() const { return version_.load(std::memory_order_acquire); }

private:
    mutable std::mutex settingsMutex_;
    std::shared_ptr<const Settings> settings_ = std::make_shared<Settings>();
    std::atomic<unsigned long> version_{0};
};

}  // namespace detail
}  // namespace vantrel

#endif
