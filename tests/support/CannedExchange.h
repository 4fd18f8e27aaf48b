// An exchange that answers every request with one canned status and body, in
// place of the network: fuzzers and benchmarks run the shipped operations on
// it. It records what each operation asked for.
#ifndef VANTREL_TESTS_CANNED_EXCHANGE_H
#define VANTREL_TESTS_CANNED_EXCHANGE_H

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/BodySink.h"
#include "core/ClientState.h"
#include "core/Transport.h"

namespace vantrel {
namespace testing {

// What an operation put on the wire, copied out of the caller's memory.
struct SentRequest {
    detail::Method method = detail::Method::Get;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::pair<std::string, std::string>> body;
    std::size_t bodyLimit = 0;
    detail::Connection connection = detail::Connection::Shared;
};

class CannedExchange : public detail::Transport {
public:
    explicit CannedExchange(std::string body, int status = 200)
        : body_(std::move(body)), status_(status) {}

    detail::Answer exchange(const detail::WireRequest& request, detail::ExchangeFacts*) override {
        SentRequest copy;
        copy.method = request.method;
        copy.path = request.path;
        for (const auto& header : request.headers) {
            copy.headers.emplace_back(header.name,
                                      std::string(header.value.data, header.value.size));
        }
        for (const auto& member : request.body) {
            copy.body.emplace_back(member.key, std::string(member.value.data, member.value.size));
        }
        copy.bodyLimit = request.bodyLimit;
        copy.connection = request.connection;
        sent.push_back(std::move(copy));
        // The body goes through the transport's own bound.
        detail::BodySink sink(request.bodyLimit);
        sink.append(body_.data(), body_.size());
        return {status_, sink.take()};
    }

    std::vector<SentRequest> sent;

private:
    std::string body_;
    int status_;
};

// A client state whose exchange is canned; `exchange` belongs to `state`.
struct CannedClient {
    explicit CannedClient(std::string body, int status = 200)
        : exchange(new CannedExchange(std::move(body), status)),
          state(std::unique_ptr<detail::Transport>(exchange)) {}

    CannedExchange* exchange;
    detail::ClientState state;
};

}  // namespace testing
}  // namespace vantrel

#endif
