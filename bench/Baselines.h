// What a caller without the library would write for the same exchanges, each
// the best obvious code for its HTTP library, driven by the operations table
// so that every one sends the library's request and reads the same members:
// cpprestsdk on one reused http_client, libcurl on one reused easy handle
// (parsed with cpprestsdk's JSON, as the library does), and a plain socket
// that only frames the answer (the floor the loopback server puts under
// every call).
#ifndef VANTREL_BENCH_BASELINES_H
#define VANTREL_BENCH_BASELINES_H

#include <cpprest/http_client.h>

#include <cstdint>
#include <memory>
#include <string>

#include "HistoryReaders.h"
#include "HttpConnection.h"
#include "Operations.h"

namespace vantrel {
namespace bench {

class RawCpprest {
public:
    enum class Body {
        String,     // extract_string, then json::value::parse
        Json,       // extract_json
        ReadToEnd,  // read_to_end into a container_buffer<std::string>, then parse
    };
    RawCpprest(const std::string& baseUrl, Body body);
    bool call(const Operation& op, Outputs& out);
    const std::string& lastError() const { return lastError_; }

private:
    web::http::client::http_client client_;
    Body body_;
    std::string lastError_;
};

struct ReservingSink;

class RawCurl {
public:
    // fresh: every request on a new connection, closed after it (what a
    // request costs that must never meet a reused connection).
    // caFile: the CA to trust for https (empty: libcurl's default).
    // reader: how the answer is parsed.
    RawCurl(const std::string& baseUrl, bool fresh, const std::string& caFile = "",
            Reader reader = Reader::Cpprest);
    ~RawCurl();
    RawCurl(const RawCurl&) = delete;
    RawCurl& operator=(const RawCurl&) = delete;
    bool call(const Operation& op, Outputs& out);
    const std::string& lastError() const { return lastError_; }

private:
    std::string baseUrl_;
    std::string caFile_;
    void* handle_;  // CURL*, kept for its connection and its TLS session
    std::string body_;
    BodyReader reader_;
    std::unique_ptr<ReservingSink> sink_;
    std::string lastError_;
};

// Sends the operation's request bytes and frames the answer; parses nothing.
class SocketFloor {
public:
    SocketFloor(std::uint16_t port, const std::string& prefix)
        : connection_(port), prefix_(prefix) {}
    bool call(const Operation& op, Outputs& out);
    const std::string& lastError() const { return lastError_; }

private:
    HttpConnection connection_;
    std::string prefix_;
    std::string request_;
    const Operation* requestOf_ = nullptr;
    std::string answer_;
    std::string lastError_;
};

}  // namespace bench
}  // namespace vantrel

#endif
