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
#include <thread>
#include <vector>

#include "core/Settings.h"

namespace vantrel {
namespace detail {

// One easy handle, with what its callbacks may reach while a transfer runs.
// Each keeps at most one connection (CURLOPT_MAXCONNECTS 1), so that the
// socket libcurl reports as active is the only one it holds.
struct PooledEasy {
    PooledEasy();  // throws std::bad_alloc when libcurl cannot make one
    ~PooledEasy();
    PooledEasy(const PooledEasy&) = delete;
    PooledEasy& operator=(const PooledEasy&) = delete;

    CURL* easy;
    unsigned processGeneration;  // of the process that made it (see EasyPool)
    void* transfer = nullptr;    // the transfer running on it, for its TLS callbacks
    std::thread::id lastThread;  // the thread that gave it back
    // The settings it was set up for.
    std::shared_ptr<const Settings> settings;
    unsigned long settingsVersion = ~0ul;
    char errors[CURL_ERROR_SIZE] = {};
};

// Idle easy handles kept per client state in its shared list, beside one in
// each of its thread slots; one given back beyond them is released with its
// connection. Calls in flight are not limited.
inline constexpr std::size_t kIdleEasyLimit = 64;
inline constexpr std::size_t kThreadSlots = 64;

class EasyPool {
public:
    // `make` builds a configured easy handle.
    explicit EasyPool(std::function<std::unique_ptr<PooledEasy>()> make);
    ~EasyPool();
    EasyPool(const EasyPool&) = delete;
    EasyPool& operator=(const EasyPool&) = delete;

    std::unique_ptr<PooledEasy> take();
    void giveBack(std::unique_ptr<PooledEasy> easy);
    std::unique_ptr<PooledEasy> make() const { return make_(); }

private:
    // A thread gives its handle back to a slot of its own, and takes it from
    // there, without the lock; threads that share a slot, or find it empty,
    // use the list. Each slot on a cache line of its own.
    struct alignas(64) Slot {
        std::atomic<PooledEasy*> easy{nullptr};
    };
    static std::size_t slotOfThisThread();
    std::unique_ptr<PooledEasy> takeFromList();

    std::function<std::unique_ptr<PooledEasy>()> make_;
    Slot slots_[kThreadSlots];
    std::mutex mutex_;
    std::vector<std::unique_ptr<PooledEasy>> idle_;
    unsigned generation_;
};

// Counts the forks that led to this process: what a process made under
// another count came from a parent.
unsigned processGeneration();

// Whether the easy handle holds a kept-alive connection.
bool hasKeptConnection(CURL* easy);

// Releases an easy handle made in a parent process without touching the
// parent's connection: its socket is replaced by /dev/null first, so that a
// TLS close message goes nowhere.
void releaseInherited(std::unique_ptr<PooledEasy> easy);

}  // namespace detail
}  // namespace vantrel

#endif
