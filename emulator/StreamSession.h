// A session over one end of Beast's in-memory test stream, for driving the HTTP shell
// without sockets (the session fuzzer, the out-of-memory tests). It has no timers: the
// peer's close ends every wait.
#pragma once

#include <boost/beast/_experimental/test/stream.hpp>
#include <memory>

#include "ServerContext.h"
#include "Session.h"

namespace vantrel::emulator {

class StreamSession final : public HttpSession<StreamSession>,
                            public std::enable_shared_from_this<StreamSession> {
public:
    StreamSession(beast::test::stream&& stream, ServerContext& context)
        : HttpSession(context), stream_(std::move(stream)) {}

    void start() { doRead(); }
    beast::test::stream& stream() { return stream_; }
    template <class Duration>
    void expireAfter(Duration) {}
    void shutdownSend() { stream_.close(); }
    void doClose() { stream_.close(); }

private:
    beast::test::stream stream_;
};

}  // namespace vantrel::emulator
