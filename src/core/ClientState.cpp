/*
 * Counts the handles that share a state and keeps each calling thread's last outcome apart from
 * the others'. A lookup tries a one-entry thread-local cache first and falls back to the locked
 * map. The read functions at the end create no record, so asking before any call gives an empty
 * text, Failure::None and 0.
 */
#include "core/ClientState.h"

#include <stdexcept>

#include "core/CurlTransport.h"

namespace vantrel {
namespace detail {

namespace {

std::atomic<unsigned long long> states{0};

// The calling thread's outcome on the state it called last, so that a call
// finds its record without the lock. A serial is never used twice.
struct LastOutcome {
    unsigned long long serial = 0;
    Outcome* outcome = nullptr;
};
thread_local LastOutcome lastOutcome;

}  // namespace

// Serials start at 1, so the 0 in a fresh cache matches no state. Relaxed order is enough, as only
// uniqueness matters.
ClientState::ClientState(std::unique_ptr<Transport> exchange)
    : transport(std::move(exchange)), serial_(states.fetch_add(1, std::memory_order_relaxed) + 1) {}

Outcome& ClientState::outcome() {
    if (lastOutcome.serial == serial_) return *lastOutcome.outcome;
    std::lock_guard<std::mutex> lock(outcomesMutex_);
    Outcome& outcome = outcomes_[std::this_thread::get_id()];
    // The cache has one entry, so a thread that alternates between two states takes the lock at
    // each switch.
    lastOutcome = {serial_, &outcome};
    return outcome;
}

const Outcome* ClientState::outcomeIfAny() const {
    if (lastOutcome.serial == serial_) return lastOutcome.outcome;
    std::lock_guard<std::mutex> lock(outcomesMutex_);
    const auto found = outcomes_.find(std::this_thread::get_id());
    return found == outcomes_.end() ? nullptr : &found->second;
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

ClientState* createState(const char* baseUrl) {
    if (baseUrl == nullptr) {
        throw std::invalid_argument("The base URL is a null pointer");
    }
    return new ClientState(std::make_unique<CurlTransport>(baseUrl));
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
