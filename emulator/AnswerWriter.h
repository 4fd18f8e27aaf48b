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
#include <optional>
#include <sstream>
#include <string>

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
                    self->deliver(std::move(*self->pending_));
                }
            });
            return;
        }
        deliver(std::move(response));
    }

    void send(Response response, SendOptions options) {
        prepare(std::move(response), options);
        derived().expireAfter(context_.idleTimeout());
        http::async_write(derived().stream(), *response_,
                          beast::bind_front_handler(&AnswerWriter::onWrite,
                                                    derived().shared_from_this(), options));
    }

    ServerContext& context_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    SendOptions answering_;

private:
    // Sends the answer as its delivery asks: whole, not at all, cut short or in pieces.
    void deliver(Response response) {
        const Delivery delivery = response.delivery;
        if (delivery.drop) {
            return derived().doClose();
        }
        if (!delivery.truncateBodyAt && delivery.trickleBytes == 0 && !response.longBody) {
            return send(std::move(response), answering_);
        }
        // The header goes first with the whole body's length; the body follows a window
        // at a time, made as the socket drains.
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
        wire_ = head.str();
        written_ = 0;
        sent_ = 0;
        if (answering_.headOnly) {
            cursor_.reset();
        } else if (response.longBody) {
            longBody_ = std::move(response.longBody);
            cursor_ = longBody_->open();
        } else {
            cursor_ = std::make_unique<TextCursor>(std::move(response.body));
        }
        allowed_ = std::numeric_limits<std::size_t>::max();
        if (delivery.truncateBodyAt) {
            allowed_ = wire_.size() + *delivery.truncateBodyAt;
            answering_.keepAlive = false;
        }
        pieceBytes_ = delivery.trickleBytes > 0 ? delivery.trickleBytes : kWriteWindowBytes;
        piecePause_ =
            delivery.trickleBytes > 0 ? delivery.tricklePause : std::chrono::milliseconds(0);
        if (!fillWindow()) {
            return endPieces();
        }
        writePiece();
    }

    // Drops what was written and makes the body up to a piece ahead; false when nothing
    // is left to send.
    bool fillWindow() {
        wire_.erase(0, written_);
        written_ = 0;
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

    void writePiece() {
        written_ = std::min({pieceBytes_, wire_.size(), allowed_ - sent_});
        derived().expireAfter(context_.idleTimeout());
        net::async_write(
            derived().stream(), net::buffer(wire_.data(), written_),
            beast::bind_front_handler(&AnswerWriter::onPiece, derived().shared_from_this()));
    }

    void onPiece(beast::error_code ec, std::size_t size) {
        if (ec) {
            return;
        }
        sent_ += size;
        if (!fillWindow()) {
            return endPieces();
        }
        if (piecePause_.count() == 0) {
            return writePiece();
        }
        timer_.emplace(derived().stream().get_executor());
        timer_->expires_after(piecePause_);
        timer_->async_wait([self = derived().shared_from_this()](beast::error_code waited) {
            if (!waited) {
                self->writePiece();
            }
        });
    }

    void prepare(Response response, const SendOptions& options) {
        response_.emplace();
        response_->version(options.version);
        response_->result(static_cast<unsigned>(response.status));
        for (auto& [name, value] : response.headers) {
            response_->set(name, value);
        }
        response_->body() = std::move(response.body);
        response_->keep_alive(options.keepAlive);
        response_->prepare_payload();
        if (response_->result() == http::status::no_content ||
            response_->result() == http::status::not_modified) {
            // Bodiless by definition: a length of 0 would be wrong for a 304 and is
            // forbidden for a 204.
            response_->erase(http::field::content_length);
        }
        if (options.headOnly) {
            // The length stays that of the body a GET would get; sending the body itself
            // would be read by the client as the start of the next answer.
            response_->body().clear();
        }
    }

    void onWrite(SendOptions options, beast::error_code ec, std::size_t) {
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
    // An answer sent in pieces: the bytes made and not yet taken by the socket, those of
    // them in the write under way, the bytes sent so far and how many may be sent.
    std::string wire_;
    std::size_t written_ = 0;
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
