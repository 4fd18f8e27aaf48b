/// @file
/// vantrel::Result and vantrel::Call: what an asynchronous operation of
/// VpnRestApiClient or WalletRestApiClient gives back.
///
/// Every operation has two asynchronous forms beside its synchronous one:
/// - the **future form** (`GetWalletStatusAsync(token)`) returns at once with
///   a Call<T>, whose get() waits for the Result<T>;
/// - the **callback form** (`GetWalletStatusAsync(token, done)`) returns at
///   once and hands the Result<T> to @c done, called once on the library's
///   event thread.
///
/// Both run on one event thread per handle (shared by its copies), started
/// by the first asynchronous call and stopped with the last copy. The rules
/// of the synchronous calls hold for them: the settings snapshot taken when
/// the call starts, the deadline (SetTimeout() is each call's whole limit,
/// counted from the call's start), the stall rule, the body bounds, the
/// observer (called on the event thread), CreateWallet's connection of its
/// own, the retry policy (RetryPolicy.h: the same rule and budget, the wait
/// a timer of the event thread, the deadline over every attempt and wait).
/// What differs:
/// - **Texts** in the values are the service's strings with the JSON escapes
///   resolved; there are no buffers and no capacities. The texts given are
///   copied before the call returns.
/// - **Nothing is thrown** for an answer the JSON library cannot read: the
///   result is Failure::MalformedAnswer with a text naming the member.
/// - **Bounds.** At most kTransfersInFlight transfers run at once per handle;
///   later calls wait in the order they were made (their deadline counts
///   the wait). At most kHostConnections connections go to the service at
///   once; over https, HTTP/2 is asked for and, where the server agrees,
///   the transfers share one connection; plain http stays HTTP/1.1. A call in
///   flight holds its copied texts, one libcurl transfer (about 20 KiB) and
///   its body, within the operation's body bound.
/// - **Callbacks** run on the event thread, one at a time: a callback must
///   not block (no get() or wait_for() on another call of the same handle,
///   no synchronous call that waits long), and may start further calls,
///   cancel others and drop handles, the last copy of its own included.
///   Only when the event thread cannot start (the process is out of
///   descriptors or threads) does a call end at once on the calling thread,
///   its callback run there, with Failure::Transport.
/// - **Fork.** A forked child's first asynchronous call starts an event
///   thread of its own and uses no connection of the parent's; the calls the
///   parent had in flight are the parent's (the child never sees them end).
#ifndef VANTREL_REST_API_CLIENT_CALL_H
#define VANTREL_REST_API_CLIENT_CALL_H

#include <VantrelRestApiClient/Failure.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

// As in Failure.h: X11's None and Status macros would break Failure::None.
#pragma push_macro("None")
#pragma push_macro("Status")
#undef None
#undef Status

namespace vantrel {

/// The most transfers of one handle (and its copies) that run at once; later
/// calls wait, in order, for one to end.
inline constexpr std::size_t kTransfersInFlight = 256;

/// The most connections that one handle (and its copies) opens at once to
/// the service for its asynchronous calls (libcurl's
/// CURLMOPT_MAX_HOST_CONNECTIONS); transfers beyond them wait for one.
inline constexpr long kHostConnections = 32;

/// How an asynchronous call ended: its value, or what a synchronous call
/// would have reported (the failure kind, the status, the text). Reading it
/// throws nothing except value() on a failed result.
template <typename T>
class Result {
public:
    /// A success (status 200).
    /// @param value the call's outputs.
    explicit Result(T value) : value_(std::move(value)), failure_(Failure::None), status_(200) {}
    /// A failure.
    /// @param failure its kind (not Failure::None).
    /// @param status the status of the answer that arrived; 0 when none did.
    /// @param error the failure text.
    Result(Failure failure, int status, std::string error)
        : failure_(failure), status_(status), error_(std::move(error)) {}

    /// Whether the call succeeded.
    /// @return @c true when value() holds the call's outputs.
    bool ok() const noexcept { return value_.has_value(); }
    /// The same as ok().
    /// @return @c true when value() holds the call's outputs.
    explicit operator bool() const noexcept { return ok(); }

    /// The outputs of a successful call.
    /// @return the value.
    /// @throws std::logic_error on a failed result (check ok() first).
    const T& value() const& {
        if (!value_) throw std::logic_error("vantrel::Result::value() of a failed call: " + error_);
        return *value_;
    }
    /// The outputs of a successful call, to change or move.
    /// @return the value.
    /// @throws std::logic_error on a failed result (check ok() first).
    T& value() & {
        if (!value_) throw std::logic_error("vantrel::Result::value() of a failed call: " + error_);
        return *value_;
    }
    /// The outputs of a successful result that is going away.
    /// @return the value, to move from.
    /// @throws std::logic_error on a failed result (check ok() first).
    T&& value() && { return std::move(value()); }

    /// The kind of the failure, as LastFailure() gives it.
    /// @return Failure::None on success, else the kind.
    Failure failure() const noexcept { return failure_; }
    /// The HTTP status of the answer that arrived.
    /// @return 200 on success; 0 when no answer arrived.
    int status() const noexcept { return status_; }
    /// The failure text, as LastError() gives it.
    /// @return empty on success, else the text, with the service's words
    ///         where it gave some; empty too for SetNewPassword's refusal by
    ///         the service (Failure::Refused).
    const std::string& error() const noexcept { return error_; }

private:
    std::optional<T> value_;
    Failure failure_;
    int status_;
    std::string error_;
};

namespace detail {

// What stops a call's transfer; the library's engine implements it. Safe to
// call at any time from any thread, also after the handle has gone.
class CallStopper {
public:
    virtual ~CallStopper() = default;
    virtual void stop() noexcept = 0;
};

// The meeting point of a call's result and its waiters. The first result
// given wins; later ones are dropped.
template <typename T>
class CallSlot {
public:
    void give(Result<T> result) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (result_ || taken_) return;
        result_.emplace(std::move(result));
        ended_.store(true, std::memory_order_release);
        ready_.notify_all();
    }
    void setStopper(std::shared_ptr<CallStopper> stopper) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!result_ && !taken_) stopper_ = std::move(stopper);
    }
    Result<T> take() {
        // An answer that is a few microseconds away is taken without the
        // cost of sleeping and being woken.
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
        while (!ended_.load(std::memory_order_acquire) &&
               std::chrono::steady_clock::now() < until) {
            std::this_thread::yield();
        }
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [this] { return result_.has_value() || taken_; });
        if (taken_) return Result<T>(Failure::InvalidArgument, 0, "the result was taken before");
        taken_ = true;
        stopper_.reset();
        Result<T> result = std::move(*result_);
        result_.reset();
        return result;
    }
    template <typename Rep, typename Period>
    bool waitFor(const std::chrono::duration<Rep, Period>& limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        return ready_.wait_for(lock, limit, [this] { return result_.has_value() || taken_; });
    }
    bool ready() {
        std::lock_guard<std::mutex> lock(mutex_);
        return result_.has_value() || taken_;
    }
    void cancel() {
        std::shared_ptr<CallStopper> stopper;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (result_ || taken_) return;
            result_.emplace(Failure::Cancelled, 0, "The call was cancelled");
            ended_.store(true, std::memory_order_release);
            ready_.notify_all();
            stopper = std::move(stopper_);
        }
        if (stopper) stopper->stop();
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::optional<Result<T>> result_;
    bool taken_ = false;
    std::shared_ptr<CallStopper> stopper_;
    std::atomic<bool> ended_{false};
};

}  // namespace detail

/// An asynchronous call in flight, or ended: the future form's answer. It
/// stays valid after the handle that made it is gone (the handle's last
/// copy going cancels the call first). Moving it is cheap; dropping it lets
/// the call run on to its end, its result unread.
template <typename T>
class Call {
public:
    /// An empty call: valid() is @c false.
    Call() = default;
    /// What the library makes; callers get theirs from the operations.
    /// @param slot where the call's result arrives.
    explicit Call(std::shared_ptr<detail::CallSlot<T>> slot) : slot_(std::move(slot)) {}

    /// Whether the call has a result to give.
    /// @return @c false for an empty call, or once get() has taken it.
    bool valid() const noexcept { return slot_ != nullptr; }

    /// Waits until the call ends and gives its result; the first get() takes
    /// it, and the call is then no longer valid().
    /// @return the result; on an empty call, a Failure::InvalidArgument
    ///         result, at once.
    Result<T> get() {
        if (!slot_) return Result<T>(Failure::InvalidArgument, 0, "the call has no result to give");
        std::shared_ptr<detail::CallSlot<T>> slot = std::move(slot_);
        return slot->take();
    }

    /// Waits at most @p limit for the call to end.
    /// @param limit the longest wait.
    /// @return @c true when its result is ready (get() then does not wait).
    template <typename Rep, typename Period>
    bool wait_for(const std::chrono::duration<Rep, Period>& limit) const {
        return slot_ != nullptr && slot_->waitFor(limit);
    }

    /// Ends the call at once, unless it has ended: its result becomes
    /// Failure::Cancelled ("The call was cancelled", status 0), and its
    /// transfer stops on the event thread soon after, closing its connection
    /// if the exchange had begun (the service may have seen the request).
    /// A call waiting for its retry sends nothing more.
    void cancel() {
        if (slot_) slot_->cancel();
    }

private:
    std::shared_ptr<detail::CallSlot<T>> slot_;
};

}  // namespace vantrel

#pragma pop_macro("Status")
#pragma pop_macro("None")

#endif
