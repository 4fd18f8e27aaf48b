#include "core/ClientState.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

#include "core/CurlTransport.h"

namespace vantrel {
namespace detail {

namespace {

std::atomic<unsigned long long> states{0};

}  // namespace

struct ThreadOutcomes {
    // Taken by this thread for a lookup or a new record, and by a state that
    // goes, to take its record out.
    std::mutex mutex;
    std::unordered_map<unsigned long long, Outcome> bySerial;
};

namespace {

// The calling thread's records, and the one it used last, found without a
// lock: a serial is never used twice, so a match is the same live state.
struct ThisThread {
    std::shared_ptr<ThreadOutcomes> records = std::make_shared<ThreadOutcomes>();
    unsigned long long lastSerial = 0;
    Outcome* last = nullptr;
};

// The records are reached through a plain pointer, which stays readable
// after the thread's destructors ran: a call from another thread_local's
// destructor (or, on the main thread, a static one's) after this thread's
// records went gets new ones, which nothing releases (one small block, at
// the thread's very end).
thread_local ThisThread* current = nullptr;
thread_local bool endingThread = false;
struct CurrentOwner {
    ~CurrentOwner() {
        endingThread = true;
        delete current;
        current = nullptr;
    }
};
thread_local CurrentOwner owner;

ThisThread& thisThread() {
    if (current == nullptr) {
        current = new ThisThread();
        if (!endingThread) static_cast<void>(&owner);  // its destructor releases them
    }
    return *current;
}

}  // namespace

// Serials start at 1, so the 0 in a fresh cache matches no state. Relaxed order is enough, as only
// uniqueness matters.
ClientState::ClientState(std::unique_ptr<Transport> exchange)
    : transport(std::move(exchange)), serial_(states.fetch_add(1, std::memory_order_relaxed) + 1) {}

ClientState::~ClientState() {
    for (const std::weak_ptr<ThreadOutcomes>& thread : threads_) {
        if (const std::shared_ptr<ThreadOutcomes> records = thread.lock()) {
            std::lock_guard<std::mutex> lock(records->mutex);
            records->bySerial.erase(serial_);
        }
    }
}

Outcome& ClientState::outcome() {
    ThisThread& self = thisThread();
    if (self.lastSerial == serial_) return *self.last;
    {
        std::lock_guard<std::mutex> lock(self.records->mutex);
        const auto found = self.records->bySerial.find(serial_);
        if (found != self.records->bySerial.end()) {
            self.lastSerial = serial_;
            self.last = &found->second;
            return found->second;
        }
    }
    {
        // Known to the state before the record exists: a record the state
        // cannot reach would outlive it.
        std::lock_guard<std::mutex> lock(threadsMutex_);
        if (threads_.size() >= 2 * sweptAt_) {
            threads_.erase(std::remove_if(threads_.begin(), threads_.end(),
                                          [](const std::weak_ptr<ThreadOutcomes>& thread) {
                                              return thread.expired();
                                          }),
                           threads_.end());
            sweptAt_ = threads_.size() + 1;
        }
        threads_.push_back(self.records);
    }
    std::lock_guard<std::mutex> lock(self.records->mutex);
    Outcome& outcome = self.records->bySerial[serial_];
    self.lastSerial = serial_;
    self.last = &outcome;
    return outcome;
}

const Outcome* ClientState::outcomeIfAny() const {
    ThisThread& self = thisThread();
    if (self.lastSerial == serial_) return self.last;
    std::lock_guard<std::mutex> lock(self.records->mutex);
    const auto found = self.records->bySerial.find(serial_);
    return found == self.records->bySerial.end() ? nullptr : &found->second;
}

void ClientState::setObserver(Observer observer) {
    auto shared = observer ? std::make_shared<const Observer>(std::move(observer)) : nullptr;
    std::lock_guard<std::mutex> lock(observerMutex_);
    observer_ = std::move(shared);
    observed_.store(observer_ != nullptr, std::memory_order_release);
}

std::shared_ptr<const Observer> ClientState::observer() const {
    // The flag only spares the lock; an observer removed just after this test comes back as null.
    // The returned pointer keeps an observer alive while setObserver replaces it.
    if (!observed_.load(std::memory_order_acquire)) return nullptr;
    std::lock_guard<std::mutex> lock(observerMutex_);
    return observer_;
}

void ClientState::setRetryPolicy(const RetryPolicy& policy) {
    auto shared = policy.maxAttempts > 1 ? std::make_shared<const RetryPolicy>(policy) : nullptr;
    std::lock_guard<std::mutex> lock(retryMutex_);
    retryPolicy_ = std::move(shared);
    retrying_.store(retryPolicy_ != nullptr, std::memory_order_release);
}

std::shared_ptr<const RetryPolicy> ClientState::retryPolicy() const {
    if (!retrying_.load(std::memory_order_acquire)) return nullptr;
    std::lock_guard<std::mutex> lock(retryMutex_);
    return retryPolicy_;
}

ClientState* createState(TextArgument baseUrl) {
    if (baseUrl.data == nullptr) {
        throw std::invalid_argument("The base URL is a null pointer");
    }
    return new ClientState(
        std::make_unique<CurlTransport>(std::string(baseUrl.data, baseUrl.size)));
}

ClientState* shareState(ClientState* state) {
    state->handles.fetch_add(1, std::memory_order_relaxed);
    return state;
}

void releaseState(ClientState* state) {
    // fetch_sub returns the count before the drop, so 1 marks the last handle. Acquire-release
    // makes other threads' earlier work on the state visible before the delete.
    if (state != nullptr && state->handles.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        delete state;
    }
}

void assignState(ClientState*& target, ClientState* source) {
    // Sharing first makes self-assignment and a = b = a chains harmless.
    shareState(source);
    releaseState(target);
    target = source;
}

const char* lastErrorOf(const ClientState& state) {
    const Outcome* outcome = state.outcomeIfAny();
    return outcome == nullptr ? "" : outcome->lastError.c_str();
}

Failure lastFailureOf(const ClientState& state) {
    const Outcome* outcome = state.outcomeIfAny();
    return outcome == nullptr ? Failure::None : outcome->failure;
}

int lastStatusOf(const ClientState& state) {
    const Outcome* outcome = state.outcomeIfAny();
    return outcome == nullptr ? 0 : outcome->statusCode;
}

}  // namespace detail
}  // namespace vantrel
