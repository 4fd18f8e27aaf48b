// The request procedure of the asynchronous forms: the same halves as the
// synchronous one (admitRequest, the transport's exchange, concludeExchange,
// parseDocument), with the outcome going into a Result instead of the
// calling thread's record, and the JSON library's complaints turned into a
// MalformedAnswer failure that names the member.
#ifndef VANTREL_CORE_ASYNC_REQUEST_H
#define VANTREL_CORE_ASYNC_REQUEST_H

#include <VantrelRestApiClient/Call.h>
#include <cpprest/json.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/ClientState.h"
#include "core/Members.h"
#include "core/Request.h"
#include "core/RequestDescription.h"
#include "core/Transport.h"

namespace vantrel {
namespace detail {

template <typename T>
using Deliver = std::function<void(Result<T>)>;

// An asynchronous call's request: the caller's texts copied when the call
// starts, and the description pointing into them.
struct OwnedRequest {
    std::deque<std::string> texts;  // a deque: the texts never move
    RequestDescription description;

    TextArgument keep(const std::string& text) {
        texts.push_back(text);
        return TextArgument(texts.back());
    }
};

template <typename T>
Result<T> failed(const Outcome& outcome) {
    return Result<T>(outcome.failure, outcome.statusCode, outcome.lastError);
}

template <typename T>
Result<T> malformed(const char* problem, const std::string& what) {
    return Result<T>(Failure::MalformedAnswer, 200,
                     std::string(kJsonParsingFailed) + ": " + problem + what);
}

// The common extraction: parse, check the required keys or shape, then
// `read` (web::json::value& -> T). Used by `finish` below.
template <typename T, typename Read>
Result<T> fromDocument(const RequestDescription& request, std::string body, Read& read) {
    Outcome outcome;
    outcome.statusCode = 200;
    web::json::value document;
    try {
        if (!parseDocument(outcome, request, std::move(body), document)) {
            return failed<T>(outcome);
        }
    } catch (const NotJson& error) {
        return malformed<T>("", notJsonText(nullptr, error.start()));
    } catch (const web::json::json_exception& error) {
        return malformed<T>("the answer is not JSON: ", error.what());
    }
    try {
        return Result<T>(read(document));
    } catch (const MalformedMember& error) {
        return malformed<T>("", error.what());
    } catch (const web::json::json_exception& error) {
        return malformed<T>("", error.what());
    }
}

// What stops an asynchronous call: its exchange of the moment, which a
// resend replaces.
class Relay : public CallStopper {
public:
    void stop() noexcept override {
        std::shared_ptr<CallStopper> current;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopped_ = true;
            current = current_;
        }
        if (current) current->stop();
    }
    void follow(std::shared_ptr<CallStopper> next) {
        bool stopped;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            current_ = next;
            stopped = stopped_;
        }
        if (stopped && next) next->stop();
    }

private:
    std::mutex mutex_;
    bool stopped_ = false;
    std::shared_ptr<CallStopper> current_;
};

// One asynchronous call between its start and its result: the request
// procedure's steps after each exchange, on the event thread.
template <typename T, typename Extract>
class AsyncProcedure : public std::enable_shared_from_this<AsyncProcedure<T, Extract>> {
public:
    AsyncProcedure(Transport& transport, std::shared_ptr<OwnedRequest> owned,
                   std::shared_ptr<const Observer> observer, Extract extract, Deliver<T> deliver)
        : transport_(transport),
          owned_(std::move(owned)),
          observer_(std::move(observer)),
          extract_(std::move(extract)),
          deliver_(std::move(deliver)) {}

    // Sends `wire` (the request, or its resend, kept here).
    void send(const WireRequest& wire) {
        auto exchange = std::make_unique<StartedExchange>();
        exchange->request = &wire;
        exchange->wantFacts = observer_ != nullptr;
        auto self = this->shared_from_this();
        exchange->done = [self](Ending& ending) { self->ended(ending); };
        relay_->follow(transport_.start(std::move(exchange)));
    }

    std::shared_ptr<Relay> relay() const { return relay_; }

private:
    void ended(Ending& ending) {
        std::optional<Result<T>> result = conclude(ending);
        if (result) deliver_(std::move(*result));
    }

    // Nothing leaves it but a Result, or nothing when the resend went out.
    std::optional<Result<T>> conclude(Ending& ending) {
        const RequestDescription& request = owned_->description;
        try {
            Outcome ended;
            const bool answered =
                toldExchange(observer_.get(), request, ending.facts,
                             ending.failure ? &*ending.failure : nullptr, ending.answer, ended);
            if (!resent_ && wantsResend(answered, ending.answer)) {
                resent_ = true;
                resend_ = resendOf(request.wire);
                send(resend_);
                return std::nullopt;
            }
            if (!concludeAnswer(request, answered, ending.answer, ended)) return failed<T>(ended);
            return extract_(std::move(ending.answer.body));
        } catch (const std::bad_alloc&) {
            return Result<T>(Failure::Transport, ending.answer.status,
                             std::string(request.phrases.exception) + "Message: out of memory");
        }
    }

    Transport& transport_;
    std::shared_ptr<OwnedRequest> owned_;
    std::shared_ptr<const Observer> observer_;
    Extract extract_;
    Deliver<T> deliver_;
    std::shared_ptr<Relay> relay_ = std::make_shared<Relay>();
    bool resent_ = false;
    WireRequest resend_;
};

// Starts the call: a refusal of its arguments, like its end, reaches
// `deliver` on the event thread. Returns what stops it.
template <typename T, typename Extract>
std::shared_ptr<CallStopper> performAsync(ClientState& state, std::shared_ptr<OwnedRequest> owned,
                                          Extract extract, Deliver<T> deliver) {
    Outcome refusal;
    if (!admitRequest(refusal, owned->description)) {
        state.transport->post([deliver = std::move(deliver), refusal] {
            deliver(Result<T>(refusal.failure, 0, refusal.lastError));
        });
        return nullptr;
    }
    auto procedure = std::make_shared<AsyncProcedure<T, Extract>>(
        *state.transport, owned, state.observer(), std::move(extract), std::move(deliver));
    procedure->send(owned->description.wire);
    return procedure->relay();
}

// The usual shape of an operation: parse and read the document.
template <typename T, typename Read>
std::shared_ptr<CallStopper> performAsyncReading(ClientState& state,
                                                 std::shared_ptr<OwnedRequest> owned, Read read,
                                                 Deliver<T> deliver) {
    const RequestDescription* request = &owned->description;
    return performAsync<T>(
        state, owned,
        [request, read = std::move(read)](std::string body) mutable {
            return fromDocument<T>(*request, std::move(body), read);
        },
        std::move(deliver));
}

// A future form: the Call that the callback form's result reaches.
template <typename T, typename Start>
Call<T> futureOf(Start&& start) {
    auto slot = std::make_shared<CallSlot<T>>();
    std::shared_ptr<CallStopper> stopper =
        std::forward<Start>(start)([slot](Result<T> result) { slot->give(std::move(result)); });
    if (stopper) slot->setStopper(std::move(stopper));
    return Call<T>(std::move(slot));
}

// A callback form's callback, kept from ending the event thread.
template <typename T>
Deliver<T> guarded(std::function<void(Result<T>)> done) {
    return [done = std::move(done)](Result<T> result) {
        if (!done) return;
        try {
            done(std::move(result));
        } catch (...) {
            // What a callback throws stays with it, as an observer's does.
        }
    };
}

}  // namespace detail
}  // namespace vantrel

#endif
