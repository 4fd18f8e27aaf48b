// The record behind every handle: its exchange, the outcome of each thread's
// last call (text, kind and status) and the count of handles that share it.
#ifndef VANTREL_CORE_CLIENT_STATE_H
#define VANTREL_CORE_CLIENT_STATE_H

#include <VantrelRestApiClient/Exchange.h>
#include <VantrelRestApiClient/RetryPolicy.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/RequestDescription.h"
#include "core/Retry.h"
#include "core/Transport.h"

namespace vantrel {
namespace detail {

// How a thread's last call on a state ended.
struct Outcome {
    std::string lastError;
    Failure failure = Failure::None;
    int statusCode = 0;  // of the last answer that arrived; 0 when none did
};

// The outcomes of one thread, one per state it has called on; owned by the
// thread (it goes when the thread ends) and reached by the states, which take
// their record out when they go.
struct ThreadOutcomes;

struct ClientState {
    explicit ClientState(std::unique_ptr<Transport> exchange);
    ~ClientState();
    ClientState(const ClientState&) = delete;
    ClientState& operator=(const ClientState&) = delete;

    // The calling thread's outcome, made empty on its first call. Only that
    // thread writes it, and the record never moves, so a LastError() pointer
    // lasts until that thread's next call on this state, the thread's end or
    // the state's end, whichever comes first. A new thread starts with none,
    // whatever thread ran before it (thread ids are reused; records are not).
    Outcome& outcome();
    // The calling thread's outcome, or null when it has made no call here.
    const Outcome* outcomeIfAny() const;

    // The observer of every exchange, shared by copies; null: none.
    void setObserver(Observer observer);
    std::shared_ptr<const Observer> observer() const;

    // The retry policy, shared by copies; null while it sends each call
    // once (the default), so that such a call takes no lock for it.
    void setRetryPolicy(const RetryPolicy& policy);
    std::shared_ptr<const RetryPolicy> retryPolicy() const;
    // The budget and what the retry rule remembers, shared by copies.
    RetryState retry;

    std::unique_ptr<Transport> transport;
    // Copies of a handle share its state; the last one to go releases it. The
    // count is kept here by hand rather than in a std::shared_ptr because a
    // handle holds exactly one pointer (its layout is part of the library's
    // binary interface) and a shared_ptr is two.
    std::atomic<long> handles{1};

private:
    // Names this state in the threads' records, where an address could be
    // reused by a later state; never used twice.
    const unsigned long long serial_;
    std::atomic<bool> observed_{false};  // spares unobserved calls the lock
    mutable std::mutex observerMutex_;
    std::shared_ptr<const Observer> observer_;
    std::atomic<bool> retrying_{false};
    mutable std::mutex retryMutex_;
    std::shared_ptr<const RetryPolicy> retryPolicy_;
    // The threads that hold a record of this state, so that it can take the
    // records out when it goes. Threads that ended are swept out whenever
    // the list has doubled since the last sweep: at most twice the threads
    // alive that called here, plus one.
    std::mutex threadsMutex_;
    std::vector<std::weak_ptr<ThreadOutcomes>> threads_;
    std::size_t sweptAt_ = 0;
};

// Builds the state for a new handle, with the libcurl exchange. Throws
// std::invalid_argument for a null base URL and web::uri_exception for one
// that cannot be used (see parseBaseUrl).
ClientState* createState(TextArgument baseUrl);

// Adds a handle to `state` and returns it.
ClientState* shareState(ClientState* state);

// Drops a handle from `state`; the last one releases it.
void releaseState(ClientState* state);

// Copy assignment of handles: `target` drops its state and shares `source`'s.
void assignState(ClientState*& target, ClientState* source);

// What the handles' LastError(), LastFailure() and LastStatusCode() read: the
// calling thread's last outcome on `state`.
const char* lastErrorOf(const ClientState& state);
Failure lastFailureOf(const ClientState& state);
int lastStatusOf(const ClientState& state);

}  // namespace detail
}  // namespace vantrel

#endif
