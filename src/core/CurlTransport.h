// The exchange over libcurl that every handle uses: a pool of easy handles
// per client state, so that calls on several threads run side by side and
// kept-alive connections serve later calls.
#ifndef VANTREL_CORE_CURL_TRANSPORT_H
#define VANTREL_CORE_CURL_TRANSPORT_H

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/BaseUrl.h"
#include "core/EasyPool.h"
#include "core/Transport.h"

namespace vantrel {
namespace detail {

class Engine;
struct Transfer;

struct HeaderList {
    HeaderList() = default;
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;
    ~HeaderList() { curl_slist_free_all(list); }
    void add(const std::string& line);  // throws std::bad_alloc
    curl_slist* list = nullptr;
};

// What one transfer set up on an easy handle needs until it has ended.
struct PreparedTransfer {
    PreparedTransfer();
    ~PreparedTransfer();
    const WireRequest* request = nullptr;
    std::string body;
    HeaderList headers;
    std::string url;
    bool keptAtStart = false;  // it began with a kept-alive connection at hand
    std::unique_ptr<Transfer> transfer;
};

class CurlTransport : public Transport {
public:
    // Throws web::uri_exception for a URL that cannot be used (parseBaseUrl).
    explicit CurlTransport(const std::string& baseUrl);

    ~CurlTransport() override;

    Answer exchange(const WireRequest& request, ExchangeFacts* facts) override;
    std::shared_ptr<CallStopper> start(std::unique_ptr<StartedExchange> exchange) override;
    void post(std::function<void()> work) override;

    // The two halves of one transfer on `pooled`, whoever drives it between
    // them (curl_easy_perform here, the engine's multi handle there): the
    // options for `request` under `snapshot` (null: the current settings),
    // and the answer, or the TransportFailure thrown, from libcurl's result.
    void prepare(PooledEasy& pooled, const WireRequest& request,
                 std::shared_ptr<const Settings> snapshot, bool keptAtStart,
                 PreparedTransfer& prepared);
    Answer conclude(PooledEasy& pooled, PreparedTransfer& prepared, CURLcode code,
                    ExchangeFacts* facts);
    // A configured easy handle of this state, as the pool makes them.
    std::unique_ptr<PooledEasy> makeEasy() const;
    bool https() const { return https_; }

private:
    // What the easy handles of one state share: TLS sessions (so that a new
    // connection resumes one) and resolved names, each behind its own lock.
    class Share {
    public:
        Share();
        ~Share();
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;
        CURLSH* get() const { return share_; }

    private:
        static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
        static void unlock(CURL*, curl_lock_data data, void* self);
        CURLSH* share_;
        std::mutex mutexes_[CURL_LOCK_DATA_LAST];
    };

    Answer perform(PooledEasy& easy, const WireRequest& request, ExchangeFacts* facts);
    // The event thread's engine, made by the first asynchronous call.
    Engine& engine();

    BaseUrl base_;
    bool https_;
    Share share_;
    EasyPool pool_;  // after share_: its handles go first
    // The handles of requests that go out on a connection of their own, kept
    // apart so that a fresh connection costs no new easy and multi handle
    // (and socket pair); none of them ever keeps a connection. Its idle
    // handles hold two descriptors each (the multi handle's socket pair), at
    // most kIdleEasyLimit of them.
    EasyPool freshPool_;
    std::mutex engineMutex_;
    std::unique_ptr<Engine> engine_;  // last: its transfers go before the pool and the share
};

}  // namespace detail
}  // namespace vantrel

#endif
