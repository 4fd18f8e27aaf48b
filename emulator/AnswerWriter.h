#pragma once

// How an answer goes on the wire: whole, after a delay, cut short or in pieces, and the
// draining of what still arrives after a refusal.
#include <algorithm>
#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <string>

#include "IdleSessions.h"
#include "ServerContext.h"

namespace vantrel::emulator {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

// After refusing a request that could not be read whole, the sending side is shut and
// what still arrives is read and dropped for a while: closing with unread data makes the
// kernel send a reset, which can destroy the refusal before the client has read it.
constexpr auto kDrainTimeout = std::chrono::seconds(2);
constexpr std::size_t kDrainLimitBytes = 4 * 1024 * 1024;
// An answer sent in pieces (a long body, a trickle, a cut-short answer) is made at most
// this much (plus one element) ahead of what the socket has taken.
constexpr std::size_t kWriteWindowBytes = 32 * 1024;
// A connection whose client has not taken a byte of its answer for this long waits for
// its client, as an idle one does: at the connection cap it may be closed for a new one.
constexpr auto kAnswerStallTimeout = std::chrono::seconds(2);

// Runs `step` again once if it ran out of memory: the first failure gave up the memory
// reserve, so the second attempt finds room. For the steps of an answer whose request
// may have changed the state, which must be answered.
template <class Step>
void retryingOnce(Step&& step) {
    try {
        step();
    } catch (const std::bad_alloc&) {
        step();
    }
}

// A short body read as a long one, for the piecewise writer.
class TextCursor : public BodyCursor {
public:
    explicit TextCursor(std::string text) : text_(std::move(text)) {}
    bool next(std::string& out) override {
        if (at_ == text_.size()) {
            return false;
        }
        const std::size_t size = std::min(kWriteWindowBytes, text_.size() - at_);
        out.append(text_, at_, size);
        at_ += size;
        return true;
    }

private:
    std::string text_;
    std::size_t at_ = 0;
};

struct SendOptions {
    unsigned version = 11;
    bool keepAlive = true;
    bool drainAfter = false;  // shut the sending side and read what still comes
    bool headOnly = false;    // a HEAD request: the length of the body, without it
};

// Derived provides stream(), expireAfter(duration), shutdownSend(), doClose() and doRead()
// (the next request of a kept-alive connection), and derives from
// std::enable_shared_from_this.
template <class Derived>
class AnswerWriter {
protected:
    explicit AnswerWriter(ServerContext& context) : context_(context) {}

    Derived& derived() { return static_cast<Derived&>(*this); }

    void finish(const std::string& method, const std::string& target, Response response) {
        // A dropped answer logs as status 0: none was sent.
        context_.log(method, target, response.delivery.drop ? 0 : response.status, start_);
        if (response.delivery.delay.count() > 0) {
            const auto delay = response.delivery.delay;
            pending_ = std::move(response);
            timer_.emplace(derived().stream().get_executor());
            timer_->expires_after(delay);
            timer_->async_wait([self = derived().shared_from_this()](beast::error_code ec) {
                if (!ec) {
                    self->deliver(*self->pending_);
                }
            });
            return;
        }
        deliver(response);
    }

    void send(Response& response, SendOptions options) {
        retryingOnce([&] { prepare(response, options); });
        retryingOnce([&] { startWrite(options); });
    }
    void send(Response&& response, SendOptions options) { send(response, options); }

    ServerContext& context_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    SendOptions answering_;

private:
    // Sends the answer as its delivery asks: whole, not at all, cut short or in pieces.
    // Leaves `response` whole until every allocation is made, so that a step that ran out
    // of memory can be taken again.
    void deliver(Response& response) {
        const Delivery delivery = response.delivery;
        if (delivery.drop) {
            return derived().doClose();
        }
        // A body longer than a window goes in pieces too, so that a client that stops
        // reading shows as soon as its socket stops taking bytes.
        if (!delivery.truncateBodyAt && delivery.trickleBytes == 0 && !response.longBody &&
            response.body.size() <= kWriteWindowBytes) {
            return send(response, answering_);
        }
        retryingOnce([&] { startPieces(response, delivery); });
        if (!fillWindow()) {
            return endPieces();
        }
        retryingOnce([&] { writePiece(); });
    }

    // The header goes first with the whole body's length; the body follows a window at
    // a time, made as the socket drains.
    void startPieces(Response& response, const Delivery& delivery) {
        http::response<http::empty_body> header;
        header.version(answering_.version);
        header.result(static_cast<unsigned>(response.status));
        for (auto& [name, value] : response.headers) {
            header.set(name, value);
        }
        header.content_length(response.longBody ? lengthOf(*response.longBody)
                                                : response.body.size());
        header.keep_alive(answering_.keepAlive);
        std::ostringstream head;
        head << header.base();
        std::string wire = head.str();
        std::unique_ptr<BodyCursor> cursor;  // none for a HEAD request
        if (!answering_.headOnly && response.longBody) {
            cursor = response.longBody->open();
        } else if (!answering_.headOnly) {
            cursor = std::make_unique<TextCursor>(std::move(response.body));
        }
        // Nothing below allocates.
        wire_ = std::move(wire);
        sent_ = 0;
        pieceLeft_ = 0;
        longBody_ = std::move(response.longBody);
        cursor_ = std::move(cursor);
        allowed_ = std::numeric_limits<std::size_t>::max();
        if (delivery.truncateBodyAt) {
            allowed_ = wire_.size() + *delivery.truncateBodyAt;
            answering_.keepAlive = false;
        }
        pieceBytes_ = delivery.trickleBytes > 0 ? delivery.trickleBytes : kWriteWindowBytes;
        piecePause_ =
            delivery.trickleBytes > 0 ? delivery.tricklePause : std::chrono::milliseconds(0);
    }

    // Makes the body up to a piece ahead; false when nothing is left to send.
    bool fillWindow() {
        while (cursor_ && wire_.size() < pieceBytes_) {
            if (!cursor_->next(wire_)) {
                cursor_.reset();
            }
        }
        return !wire_.empty() && sent_ < allowed_;
    }

    void endPieces() {
        cursor_.reset();
        longBody_.reset();
        std::string().swap(wire_);
        afterAnswer(answering_);
    }

    // Starts the next piece: a trickle's size, or a window.
    void writePiece() {
        pieceLeft_ = std::min({pieceBytes_, wire_.size(), allowed_ - sent_});
        writeSome();
    }

    // Writes what is left of the piece; each write ends as soon as the socket has taken
    // some of it, so that a client that stops reading shows.
    void writeSome() {
        watchForStall();
        derived().expireAfter(context_.idleTimeout());
        derived().stream().async_write_some(
            net::buffer(wire_.data(), pieceLeft_),
            beast::bind_front_handler(&AnswerWriter::onPiece, derived().shared_from_this()));
    }

    void onPiece(beast::error_code ec, std::size_t size) {
        derived().stopWaiting();
        if (ec) {
            return;
        }
        sent_ += size;
        wire_.erase(0, size);
        pieceLeft_ -= std::min(size, pieceLeft_);
        if (pieceLeft_ > 0) {
            return retryingOnce([&] { writeSome(); });
        }
        if (!fillWindow()) {
            return endPieces();
        }
        if (piecePause_.count() == 0) {
            return retryingOnce([&] { writePiece(); });
        }
        timer_.emplace(derived().stream().get_executor());
        timer_->expires_after(piecePause_);
        timer_->async_wait([self = derived().shared_from_this()](beast::error_code waited) {
            if (!waited) {
                retryingOnce([&] { self->writePiece(); });
            }
        });
    }

    // From now until the write ends, a client that takes nothing for kAnswerStallTimeout
    // lets the connection be closed for a new one.
    void watchForStall() {
        derived().startWaiting(IdleSessions::Clock::now() + kAnswerStallTimeout);
    }

    void startWrite(const SendOptions& options) {
        watchForStall();
        derived().expireAfter(context_.idleTimeout());
        http::async_write(derived().stream(), *response_,
                          beast::bind_front_handler(&AnswerWriter::onWrite,
                                                    derived().shared_from_this(), options));
    }

    // Takes the body only once the header is made, so that it can be taken again.
    void prepare(Response& response, const SendOptions& options) {
        response_.emplace();
        response_->version(options.version);
        response_->result(static_cast<unsigned>(response.status));
        for (auto& [name, value] : response.headers) {
            response_->set(name, value);
        }
        response_->keep_alive(options.keepAlive);
        const bool bodiless = response_->result() == http::status::no_content ||
                              response_->result() == http::status::not_modified;
        if (bodiless) {
            // A length of 0 would be wrong for a 304 and is forbidden for a 204.
            response_->erase(http::field::content_length);
        } else {
            // The length of the body a GET would get, also for a HEAD, whose body itself
            // would be read by the client as the start of the next answer.
            response_->content_length(response.body.size());
        }
        if (!options.headOnly && !bodiless) {
            response_->body() = std::move(response.body);
        }
    }

    void onWrite(SendOptions options, beast::error_code ec, std::size_t) {
        derived().stopWaiting();
        response_.reset();
        if (ec) {
            return;
        }
        afterAnswer(options);
    }

    void afterAnswer(const SendOptions& options) {
        if (options.drainAfter) {
            derived().shutdownSend();
            derived().expireAfter(kDrainTimeout);
            return doDrain();
        }
        if (!options.keepAlive) {
            return derived().doClose();
        }
        derived().doRead();
    }

    void doDrain() {
        if (!scratch_) {
            scratch_ = std::make_unique<std::array<char, 16 * 1024>>();
        }
        derived().stream().async_read_some(
            net::buffer(*scratch_),
            beast::bind_front_handler(&AnswerWriter::onDrain, derived().shared_from_this()));
    }

    // Returning without a new operation releases the session, which closes the socket.
    void onDrain(beast::error_code ec, std::size_t bytes) {
        drained_ += bytes;
        if (!ec && drained_ <= kDrainLimitBytes) {
            doDrain();
        }
    }

    std::optional<http::response<http::string_body>> response_;
    std::optional<Response> pending_;  // waiting out a delay
    std::optional<net::steady_timer> timer_;
    // An answer sent in pieces: the bytes made and not yet taken by the socket, what is
    // left of the piece under way, the bytes sent so far and how many may be sent.
    std::string wire_;
    std::size_t pieceLeft_ = 0;
    std::size_t sent_ = 0;
    std::size_t allowed_ = 0;
    std::shared_ptr<const LongBody> longBody_;
    std::unique_ptr<BodyCursor> cursor_;  // reads longBody_, or the short body
    std::size_t pieceBytes_ = 0;
    std::chrono::milliseconds piecePause_{0};
    std::unique_ptr<std::array<char, 16 * 1024>> scratch_;  // only while draining
    std::size_t drained_ = 0;
};

}  // namespace vantrel::emulator
