// The asynchronous calls' driver of one client state: a libcurl multi handle
// run by one event thread, which the state's first asynchronous call starts
// and its last handle stops. Each transfer is set up and read by the same
// code as a synchronous call (CurlTransport::prepare and conclude); only
// what waits for the sockets differs.
//
// A retry's wait is a timer of the loop (StartedExchange::notBefore): the
// retry then takes its turn for a transfer like any call.
//
// Bounds: kTransfersInFlight transfers on the multi handle at once (later
// calls wait in order, their deadline running), kHostConnections
// connections to the service, HTTP/2 over https where the server offers it.
#ifndef VANTREL_CORE_ENGINE_H
#define VANTREL_CORE_ENGINE_H

#include <functional>
#include <memory>
#include <mutex>

#include "core/Transport.h"

namespace vantrel {
namespace detail {

class CurlTransport;

class Engine {
public:
    explicit Engine(CurlTransport& transport);
    // Cancels every call in flight or waiting, and has each one's done
    // called (on the event thread) before it returns. From a callback on the
    // event thread itself it does the same there.
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    std::shared_ptr<CallStopper> start(std::unique_ptr<StartedExchange> exchange);
    // Runs `work` on the event thread, in turn with the calls' ends.
    void post(std::function<void()> work);

    struct Core;

private:
    // This process's core: a forked child makes its own and leaves the
    // parent's, with the parent's connections, untouched.
    std::shared_ptr<Core> core();

    CurlTransport& transport_;
    std::mutex mutex_;
    std::shared_ptr<Core> core_;
    bool closing_ = false;  // the destructor has begun: no core is made again
};

}  // namespace detail
}  // namespace vantrel

#endif
