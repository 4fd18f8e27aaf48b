// The libcurl easy handles of one client state. A call takes an idle one (or
// a new one) for the length of its exchange and gives it back, so that calls
// on several threads run side by side and each easy handle's kept-alive
// connection serves a later call. A handle is never given out with a
// connection that has bytes waiting or that its peer closed, nor, in a forked
// child, with a connection inherited from the parent.
#ifndef VANTREL_CORE_EASY_POOL_H
#define VANTREL_CORE_EASY_POOL_H

#include <curl/curl.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/Settings.h"
#include "core/Transfer.h"

namespace vantrel {
namespace detail {

// One easy handle and the multi handle that drives it, with what their
// callbacks may reach while a transfer runs. Each keeps at most one
// connection (CURLMOPT_MAXCONNECTS 1), whose socket it made itself
// (close-on-exec) and knows.
//
// Descriptors: an idle handle holds three, its kept-alive connection and the
// multi handle's wake-up socket pair, which libcurl makes for every multi
// handle (curl_easy_perform makes the same one inside).
//
// The kept-alive connection lives in `multi`'s connection cache, as it lived
// in curl_easy_perform's hidden one: whoever drives a transfer on this easy
// handle (runTransfer in CurlTransport.cpp, or an event loop through
// curl_multi_socket_action on `multi`) adds it to `multi` and takes it out
// again, or the connection is neither found nor checked by the pool.
struct PooledEasy {
    PooledEasy();  // throws std::bad_alloc when libcurl cannot make one
    ~PooledEasy();
    PooledEasy(const PooledEasy&) = delete;
    PooledEasy& operator=(const PooledEasy&) = delete;

    CURL* easy;
    CURLM* multi;
    unsigned processGeneration;  // of the process that made it (see EasyPool)
    void* transfer = nullptr;    // the transfer running on it, for its TLS callbacks
    std::thread::id lastThread;  // the thread that gave it back
    // The settings it was set up for.
    std::shared_ptr<const Settings> settings;
    unsigned long settingsVersion = ~0ul;
    // The User-Agent header line that goes with every request, made once per
    // settings snapshot; empty: none, or libcurl's CURLOPT_USERAGENT sends it.
    std::string userAgentLine;
    char errors[CURL_ERROR_SIZE] = {};
    // The connection sockets open now (one, or two while happy eyeballs
    // tries both families), kept by the socket callbacks.
    OpenSocket sockets[Transfer::kWatchedSockets];
    unsigned long long socketsOpened = 0;
    int socketError = 0;  // errno of the last socket() that failed; 0: none did

    // The socket of the kept-alive (or current) connection; CURL_SOCKET_BAD: none.
    curl_socket_t connection() const;
};

// Idle easy handles kept per client state, in its thread slots and its
// shared list together (at three descriptors each, 192 at most); one given
// back beyond them is released with its connection. Calls in flight are not
// limited.
inline constexpr std::size_t kIdleEasyLimit = 64;
inline constexpr std::size_t kThreadSlots = 32;

class EasyPool {
public:
    // `make` builds a configured easy handle.
    explicit EasyPool(std::function<std::unique_ptr<PooledEasy>()> make);
    ~EasyPool();
    EasyPool(const EasyPool&) = delete;
    EasyPool& operator=(const EasyPool&) = delete;

    std::unique_ptr<PooledEasy> take();
    void giveBack(std::unique_ptr<PooledEasy> easy);

private:
    // A thread gives its handle back to a slot of its own, and takes it from
    // there, without the lock; threads that share a slot, or find it empty,
    // use the list. Each slot on a cache line of its own.
    struct alignas(64) Slot {
        std::atomic<PooledEasy*> easy{nullptr};
    };
    static std::size_t slotOfThisThread();
    std::unique_ptr<PooledEasy> takeFromList();
    // The one place where a new process is noticed: in a forked child, every
    // handle made in the parent, in every slot and in the list, is dropped
    // without a byte written on the parent's connections.
    void followProcess();

    std::function<std::unique_ptr<PooledEasy>()> make_;
    Slot slots_[kThreadSlots];
    std::mutex mutex_;
    std::vector<std::unique_ptr<PooledEasy>> idle_;
    std::atomic<unsigned> generation_;
};

// Counts the forks that led to this process: what a process made under
// another count came from a parent.
unsigned processGeneration();

// Whether the easy handle holds a kept-alive connection.
bool hasKeptConnection(const PooledEasy& easy);

// The socket callbacks that every pooled handle is made with: connection
// sockets close-on-exec, so that no program started by system() or exec
// inherits one, and known to the handle.
curl_socket_t openConnectionSocket(void* pooled, curlsocktype purpose, curl_sockaddr* address);
int closeConnectionSocket(void* pooled, curl_socket_t socket);

// Releases an easy handle made in a parent process without touching the
// parent's connection: its sockets are replaced by /dev/null first, so that a
// TLS close message goes nowhere.
void releaseInherited(std::unique_ptr<PooledEasy> easy);

}  // namespace detail
}  // namespace vantrel

#endif
