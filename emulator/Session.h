#pragma once

#include <algorithm>
#include <array>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <string>

#include "MemoryReserve.h"
#include "ServerContext.h"

namespace vantrel::emulator {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

// Short, since a TLS handshake on the loopback takes milliseconds and a silent one holds
// a connection; at the cap a handshake also makes room for a new client.
constexpr auto kHandshakeTimeout = std::chrono::seconds(3);
// A request body must have come whole this long after its header (or within the idle
// timeout, if shorter): on the loopback 64 KiB take microseconds, and a body that
// trickles holds a connection.
constexpr auto kBodyTimeout = std::chrono::seconds(10);
// After refusing a request that could not be read whole, the sending side is shut and
// what still arrives is read and dropped for a while: closing with unread data makes the
// kernel send a reset, which can destroy the refusal before the client has read it.
constexpr auto kDrainTimeout = std::chrono::seconds(2);
constexpr std::size_t kDrainLimitBytes = 4 * 1024 * 1024;
// The header, the trailers and all chunk extensions of one request together.
constexpr std::uint32_t kHeaderLimitBytes = 16 * 1024;
// The parser needs the header, a chunk-size line or the whole trailer part in the buffer
// at once; bounding the buffer bounds what one of them can make a connection hold.
constexpr std::size_t kReadBufferBytes = kHeaderLimitBytes + 1024;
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

// Derived provides stream(), expireAfter(duration), shutdownSend() and doClose(), and
// derives from std::enable_shared_from_this.
template <class Derived>
class HttpSession : public IdleSessions::Evictable {
public:
    explicit HttpSession(ServerContext& context) : context_(context), buffer_(kReadBufferBytes) {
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
    Derived& derived() { return static_cast<Derived&>(*this); }

    // From now until stopWaiting(), this connection waits on its client and may be
    // closed to make room for a new one at the connection cap.
    void startWaiting() {
        stopWaiting();
        idleTicket_ = context_.idle().add(derived().weak_from_this());
    }
    void stopWaiting() {
        if (idleTicket_) {
            context_.idle().remove(*idleTicket_);
            idleTicket_.reset();
        }
    }

    void doRead() {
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
        auto self = derived().shared_from_this();
        const std::string method = request.method;
        const std::string target = request.target;
        auto job = [self, request = std::move(request)] {
            Response response = self->answer(request);
            net::post(self->derived().stream().get_executor(),
                      [self, response = std::move(response), method = request.method,
                       target = request.target]() mutable {
                          self->finish(method, target, std::move(response));
                      });
        };
        bool queued = false;
        try {
            queued = context_.workers().tryPost(std::move(job));
        } catch (const std::bad_alloc&) {
            // Answered as a full queue is.
        }
        if (!queued) {
            Response busy = errorResponse(
                503, "too many slow requests queued (password checks, state exports); try again");
            busy.headers.emplace_back("Retry-After", "1");
            finish(method, target, std::move(busy));
        }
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
            beast::bind_front_handler(&HttpSession::onPiece, derived().shared_from_this()));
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

    void refuse(int status, const char* message) {
        // The parser fills the start line in before any refusal of the fields or body,
        // so these are empty only when the start line itself was unreadable.
        const auto& partial = parser_->get();
        const std::string method(partial.method_string().empty() ? "-" : partial.method_string());
        const std::string target(partial.target().empty() ? "-" : partial.target());
        context_.log(method, target, status, start_);
        send(errorResponse(status, message), SendOptions{11, false, true, false});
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

    void send(Response response, SendOptions options) {
        prepare(std::move(response), options);
        derived().expireAfter(context_.idleTimeout());
        http::async_write(derived().stream(), *response_,
                          beast::bind_front_handler(&HttpSession::onWrite,
                                                    derived().shared_from_this(), options));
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
        doRead();
    }

    void doDrain() {
        if (!scratch_) {
            scratch_ = std::make_unique<std::array<char, 16 * 1024>>();
        }
        derived().stream().async_read_some(
            net::buffer(*scratch_),
            beast::bind_front_handler(&HttpSession::onDrain, derived().shared_from_this()));
    }

    // Returning without a new operation releases the session, which closes the socket.
    void onDrain(beast::error_code ec, std::size_t bytes) {
        drained_ += bytes;
        if (!ec && drained_ <= kDrainLimitBytes) {
            doDrain();
        }
    }

    ServerContext& context_;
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
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    SendOptions answering_;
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
