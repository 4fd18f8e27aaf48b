// The same exchanges through cpp-httplib (Debian's libcpp-httplib-dev), the
// small HTTP library people pick instead of libcurl: one httplib::Client per
// thread, TCP_NODELAY on (its default is off, which costs a delayed ACK on
// every POST), kept alive unless told to take a fresh connection per call.
#ifndef VANTREL_BENCH_HTTPLIB_CLIENT_H
#define VANTREL_BENCH_HTTPLIB_CLIENT_H

#include <memory>
#include <string>

#include "HistoryReaders.h"
#include "Operations.h"

namespace httplib {
class Client;
}

namespace vantrel {
namespace bench {

class RawHttplib {
public:
    // baseUrl: scheme, host, port and an optional path prefix. caFile: the CA
    // to trust for https.
    RawHttplib(const std::string& baseUrl, bool fresh, const std::string& caFile, Reader reader);
    ~RawHttplib();
    RawHttplib(const RawHttplib&) = delete;
    RawHttplib& operator=(const RawHttplib&) = delete;
    bool call(const Operation& op, Outputs& out);
    const std::string& lastError() const { return lastError_; }

private:
    std::unique_ptr<httplib::Client> client_;
    std::string prefix_;
    BodyReader reader_;
    std::string lastError_;
};

}  // namespace bench
}  // namespace vantrel

#endif
