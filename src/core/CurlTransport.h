// The exchange over libcurl that every handle uses: a pool of easy handles
// per client state, so that calls on several threads run side by side and
// kept-alive connections serve later calls.
#ifndef VANTREL_CORE_CURL_TRANSPORT_H
#define VANTREL_CORE_CURL_TRANSPORT_H

#include <mutex>
#include <string>

#include "core/BaseUrl.h"
#include "core/EasyPool.h"
#include "core/Transport.h"

namespace vantrel {
namespace detail {

class CurlTransport : public Transport {
public:
    // Throws web::uri_exception for a URL that cannot be used (parseBaseUrl).
    explicit CurlTransport(const std::string& baseUrl);

    Answer exchange(const WireRequest& request, ExchangeFacts* facts) override;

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

    std::unique_ptr<PooledEasy> makeEasy() const;
    Answer perform(PooledEasy& easy, const WireRequest& request, const std::string& body,
                   ExchangeFacts* facts);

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
};

}  // namespace detail
}  // namespace vantrel

#endif
