#pragma once

// One connection's reading of requests: the limits on what it may hold, the framing, the
// refusals, and the handing of each request to the emulator. AnswerWriter.h writes the
// answers.
#include <algorithm>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "AnswerWriter.h"
#include "MemoryReserve.h"
#include "ServerContext.h"

namespace vantrel::emulator {

// Short, since a TLS handshake on the loopback takes milliseconds and a silent one holds
// a connection; at the cap a handshake also makes room for a new client.
constexpr auto kHandshakeTimeout = std::chrono::seconds(3);
// A request body must have come whole this long after its header (or within the idle
// timeout, if shorter): on the loopback 64 KiB take microseconds, and a body that
// trickles holds a connection.
constexpr auto kBodyTimeout = std::chrono::seconds(10);
// The header, the trailers and all chunk extensions of one request together.
constexpr std::uint32_t kHeaderLimitBytes = 16 * 1024;
// The parser needs the header, a chunk-size line or the whole trailer part in the buffer
// at once; bounding the buffer bounds what one of them can make a connection hold.
constexpr std::size_t kReadBufferBytes = kHeaderLimitBytes + 1024;

// What the parser has taken as header or trailer fields, counted as on the wire.
template <class Fields>
std::size_t fieldBytes(const Fields& fields) {
    std::size_t total = 0;
    for (const auto& field : fields) {
        total += field.name_string().size() + field.value().size() + 4;
    }
    return total;
}

// With the buffer full after the header: whether it holds the trailer part (the last
// chunk's line is complete) rather than one overlong chunk-size line.
inline bool bufferHoldsTrailer(std::string_view data) {
    if (data.substr(0, 2) == "\r\n") {
        data.remove_prefix(2);
    }
    const auto eol = data.find("\r\n");
    if (eol == std::string_view::npos) {
        return false;
    }
    const std::string_view size = data.substr(0, data.find_first_of(";\r"));
    return !size.empty() && size.find_first_not_of('0') == std::string_view::npos;
}

// Derived provides what AnswerWriter asks of it, but for doRead(), which this class has.
template <class Derived>
class HttpSession : public IdleSessions::Evictable, public AnswerWriter<Derived> {
    using Writer = AnswerWriter<Derived>;
    friend Writer;  // reads the next request after an answer
    using Writer::answering_;
    using Writer::context_;
    using Writer::derived;
    using Writer::finish;
    using Writer::send;
    using Writer::start_;

public:
    explicit HttpSession(ServerContext& context) : Writer(context), buffer_(kReadBufferBytes) {
        ++context_.connections();
    }
    ~HttpSession() {
        stopWaiting();
        --context_.connections();
    }
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    void evict() override {
        net::post(derived().stream().get_executor(), [self = derived().shared_from_this()] {
            // A request that began meanwhile is served: only a waiting connection goes.
            // Closing cancels the pending read or handshake, whose handler ends the session.
            if (static_cast<HttpSession&>(*self).idleTicket_) {
                static_cast<HttpSession&>(*self).evicted_ = true;
                beast::get_lowest_layer(self->stream()).close();
            }
        });
    }

protected:
    // From now until stopWaiting(), this connection waits on its client and may be
    // closed to make room for a new one at the connection cap.
    void startWaiting(IdleSessions::Clock::time_point from = {}) {
        stopWaiting();
        idleTicket_ = context_.idle().add(derived().weak_from_this(), from);
    }
    void stopWaiting() noexcept {
        if (idleTicket_) {
            context_.idle().remove(*idleTicket_);
            idleTicket_.reset();
        }
    }

    void doRead() {
        // Given up when an allocation failed anywhere; taken back between requests.
        refillMemoryReserve();
        parser_.emplace();
        parser_->body_limit(kMaxBodyBytes);
        parser_->header_limit(kHeaderLimitBytes);
        parser_->on_chunk_header(onChunkHeader_);
        headerBytes_ = 0;
        extensionBytes_ = 0;
        derived().expireAfter(context_.idleTimeout());
        startWaiting();
        http::async_read_header(
            derived().stream(), buffer_, *parser_,
            beast::bind_front_handler(&HttpSession::onHeader, derived().shared_from_this()));
    }

private:
    void onHeader(beast::error_code ec, std::size_t) {
        stopWaiting();
        start_ = std::chrono::steady_clock::now();
        if (ec) {
            return onReadFailed(ec);
        }
        const auto& header = parser_->get();
        headerBytes_ = fieldBytes(header) + header.target().size() + header.method_string().size();
        // Anything but plain chunked leaves the body's end unknown, so bytes after it
        // could be taken for another request.
        int encodings = 0;
        bool chunked = false;
        for (const auto& field : header) {
            if (field.name() == http::field::transfer_encoding) {
                ++encodings;
                chunked = equalsIgnoringCase(
                    std::string_view(field.value().data(), field.value().size()), "chunked");
            }
        }
        if (encodings > 1 || (encodings == 1 && !chunked)) {
            return refuse(400, "Transfer-Encoding must be exactly \"chunked\"");
        }
        if (!parser_->is_done()) {
            // Reading a body waits on the client as much as reading a header does: at the
            // cap the connection whose body began longest ago makes room for a new one.
            derived().expireAfter(
                std::min<std::chrono::milliseconds>(context_.idleTimeout(), kBodyTimeout));
            startWaiting();
        }
        http::async_read(
            derived().stream(), buffer_, *parser_,
            beast::bind_front_handler(&HttpSession::onRead, derived().shared_from_this()));
    }

    void onReadFailed(beast::error_code ec) {
        if (ec == http::error::end_of_stream) {
            return derived().doClose();
        }
        if (ec == http::error::body_limit) {
            return refuse(413, "the body is larger than 65536 bytes");
        }
        if (ec == http::error::header_limit) {
            return refuse(431, "the request header is too large");
        }
        if (ec == http::error::buffer_overflow) {
            const auto data = buffer_.data();
            const std::string_view held(static_cast<const char*>(data.data()), data.size());
            if (!parser_->is_header_done() || bufferHoldsTrailer(held)) {
                return refuse(431, "the request header or trailers are too large");
            }
            return refuse(400, "a chunk line is too long");
        }
        if (&ec.category() == &http::make_error_code(http::error::bad_target).category() &&
            ec != http::error::partial_message) {
            return refuse(400, "malformed HTTP request");
        }
        // A timeout or a broken connection: nobody to answer.
    }

    void onRead(beast::error_code ec, std::size_t) {
        stopWaiting();
        if (ec) {
            return onReadFailed(ec);
        }
        if (evicted_) {
            // Evicted just as its body came whole: nobody will read the answer, so the
            // request is not applied either.
            return;
        }
        auto& message = parser_->get();
        // The fields now hold the trailers too; the chunk extensions count with them.
        if (fieldBytes(message) + message.target().size() + message.method_string().size() +
                extensionBytes_ >
            kHeaderLimitBytes) {
            return refuse(431, "the request header and trailers are too large");
        }
        Request request;
        request.method = std::string(message.method_string());
        request.target = std::string(message.target());
        for (const auto& field : message.base()) {
            request.headers.emplace_back(std::string(field.name_string()),
                                         std::string(field.value()));
        }
        request.body = std::move(message.body());
        answering_ = SendOptions{message.version(), message.keep_alive(), false,
                                 message.method() == http::verb::head};
        if (!Emulator::runsOffIoThreads(request)) {
            return finish(request.method, request.target, answer(request));
        }
        // The worker hands its answer back by cancelling a wait set up here, which
        // allocates nothing: a change it applied is always answered, however short of
        // memory the process is by then. What can fail is done before the job is queued.
        // The wait and the answer belong to the job alone, so that the worker touches
        // nothing the session goes on to reuse for its next request.
        std::shared_ptr<JobSlot> slot;
        bool waiting = false;
        bool queued = false;
        try {
            slot = std::make_shared<JobSlot>(derived().stream().get_executor());
            slot->done.expires_at(net::steady_timer::time_point::max());
            slot->done.async_wait([self = derived().shared_from_this(), slot,
                                   method = request.method,
                                   target = request.target](beast::error_code) {
                static_cast<HttpSession&>(*self).onJobDone(method, target, *slot);
            });
            waiting = true;
            queued = context_.workers().tryPost(
                [self = derived().shared_from_this(), slot, request = std::move(request)] {
                    static_cast<HttpSession&>(*self).runJob(request, *slot);
                });
        } catch (const std::bad_alloc&) {
            // Answered as a full queue is.
        }
        if (!queued) {
            Response busy = errorResponse(
                503, "too many slow requests queued (password checks, state exports); try again");
            busy.headers.emplace_back("Retry-After", "1");
            if (!waiting) {
                return finish(request.method, request.target, std::move(busy));
            }
            slot->answer = std::move(busy);
            signalJobDone(*slot);
        }
    }

    // What a worker job hands back: its answer, and the wait it ends.
    struct JobSlot {
        explicit JobSlot(const net::any_io_executor& executor) : done(executor) {}
        net::steady_timer done;
        std::optional<Response> answer;
    };

    // On a worker thread.
    void runJob(const Request& request, JobSlot& slot) noexcept {
        try {
            slot.answer = answer(request);
        } catch (...) {
            // Not even a 503 could be made: the connection is closed.
        }
        signalJobDone(slot);
    }

    // Ends the wait for a job, which then sends its answer (or closes without one).
    static void signalJobDone(JobSlot& slot) noexcept {
        try {
            slot.done.cancel();
        } catch (...) {
            // Asio's timers report no failure of their own here; kept for noexcept.
        }
    }

    void onJobDone(const std::string& method, const std::string& target, JobSlot& slot) {
        if (!slot.answer) {
            return derived().doClose();
        }
        finish(method, target, std::move(*slot.answer));
    }

    Response answer(const Request& request) {
        try {
            return context_.emulator().handle(request);
        } catch (const std::bad_alloc&) {
            // Out of memory ends this request only; its partial work is gone with it.
            Response busy = errorResponse(503, "out of memory; try again");
            busy.headers.emplace_back("Retry-After", "1");
            refillMemoryReserve();
            return busy;
        } catch (const std::exception&) {
            return errorResponse(500, "internal error");
        }
    }

    void refuse(int status, const char* message) {
        // The parser fills the start line in before any refusal of the fields or body,
        // so these are empty only when the start line itself was unreadable.
        const auto& partial = parser_->get();
        const std::string method(partial.method_string().empty() ? "-" : partial.method_string());
        const std::string target(partial.target().empty() ? "-" : partial.target());
        context_.log(method, target, status, start_);
        send(errorResponse(status, message), SendOptions{11, false, true, false});
    }

    std::optional<std::uint64_t> idleTicket_;  // while waiting on the client
    bool evicted_ = false;                     // closed to make room for a new connection
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::size_t headerBytes_ = 0;
    std::size_t extensionBytes_ = 0;
    std::function<void(std::uint64_t, beast::string_view, beast::error_code&)> onChunkHeader_ =
        [this](std::uint64_t, beast::string_view extensions, beast::error_code& ec) {
            extensionBytes_ += extensions.size();
            if (headerBytes_ + extensionBytes_ > kHeaderLimitBytes) {
                ec = http::error::bad_chunk_extension;
            }
        };
};

}  // namespace vantrel::emulator
