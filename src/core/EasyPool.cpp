#include "core/EasyPool.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <iterator>
#include <new>

namespace vantrel {
namespace detail {

namespace {

// Counts the forks that led to this process: a handle made under another
// count came from a parent.
std::atomic<unsigned> forks{0};

// The socket of the easy handle's kept-alive connection, if it has one.
curl_socket_t keptSocket(CURL* easy) {
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(easy, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK) {
        return CURL_SOCKET_BAD;
    }
    return socket;
}

// An idle connection has nothing to say: readable means stray bytes or the
// peer's close, either of which would be read as the next call's answer.
bool connectionIsStale(CURL* easy) {
    const curl_socket_t socket = keptSocket(easy);
    if (socket == CURL_SOCKET_BAD) {
        return false;  // none kept: the next transfer connects anew
    }
    pollfd waiting{socket, POLLIN, 0};
    return ::poll(&waiting, 1, 0) != 0;
}

}  // namespace

unsigned processGeneration() {
    static const bool watching = [] {
        pthread_atfork(nullptr, nullptr, [] { forks.fetch_add(1, std::memory_order_relaxed); });
        return true;
    }();
    (void)watching;
    return forks.load(std::memory_order_relaxed);
}

bool hasKeptConnection(CURL* easy) { return keptSocket(easy) != CURL_SOCKET_BAD; }

PooledEasy::PooledEasy() : easy(curl_easy_init()), processGeneration(detail::processGeneration()) {
    if (easy == nullptr) {
        throw std::bad_alloc();
    }
}

PooledEasy::~PooledEasy() { curl_easy_cleanup(easy); }

void releaseInherited(std::unique_ptr<PooledEasy> easy) {
    const curl_socket_t socket = keptSocket(easy->easy);
    if (socket != CURL_SOCKET_BAD) {
        const int nothing = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        if (nothing < 0 || ::dup2(nothing, socket) < 0) {
            // The socket cannot be made inert: leave the handle, and its
            // connection, to the parent.
            if (nothing >= 0) ::close(nothing);
            static_cast<void>(easy.release());
            return;
        }
        ::close(nothing);
    }
    easy.reset();
}

EasyPool::EasyPool(std::function<std::unique_ptr<PooledEasy>()> make)
    : make_(std::move(make)), generation_(processGeneration()) {}

EasyPool::~EasyPool() {
    const unsigned now = processGeneration();
    for (Slot& slot : slots_) {
        std::unique_ptr<PooledEasy> easy(slot.easy.exchange(nullptr));
        if (easy && easy->processGeneration != now) releaseInherited(std::move(easy));
    }
    if (generation_ != now) {
        for (auto& easy : idle_) releaseInherited(std::move(easy));
    }
}

std::size_t EasyPool::slotOfThisThread() {
    // Thread ids are addresses with their low bits alike: mixed first.
    const std::uint64_t id = std::hash<std::thread::id>{}(std::this_thread::get_id());
    return static_cast<std::size_t>((id * 0x9E3779B97F4A7C15ull) >> 58) % kThreadSlots;
}

std::unique_ptr<PooledEasy> EasyPool::take() {
    std::unique_ptr<PooledEasy> easy(slots_[slotOfThisThread()].easy.exchange(nullptr));
    if (easy && easy->processGeneration != processGeneration()) {
        releaseInherited(std::move(easy));
    }
    if (!easy) {
        easy = takeFromList();
    }
    if (easy && connectionIsStale(easy->easy)) {
        easy.reset();  // closes the connection with it
    }
    return easy ? std::move(easy) : make_();
}

std::unique_ptr<PooledEasy> EasyPool::takeFromList() {
    std::unique_ptr<PooledEasy> easy;
    std::vector<std::unique_ptr<PooledEasy>> inherited;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const unsigned now = processGeneration();
        if (generation_ != now) {
            inherited.swap(idle_);
            generation_ = now;
        }
        if (!idle_.empty()) {
            // The handle this thread gave back last, if it is idle: libcurl's
            // buffers then stay with the thread (and the allocator's arena)
            // that made them.
            auto chosen = idle_.end() - 1;
            const std::thread::id self = std::this_thread::get_id();
            for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
                if ((*it)->lastThread == self) {
                    chosen = std::next(it).base();
                    break;
                }
            }
            easy = std::move(*chosen);
            idle_.erase(chosen);
        }
    }
    for (auto& old : inherited) releaseInherited(std::move(old));
    return easy;
}

void EasyPool::giveBack(std::unique_ptr<PooledEasy> easy) {
    if (easy->processGeneration != processGeneration()) {
        releaseInherited(std::move(easy));
        return;
    }
    easy->lastThread = std::this_thread::get_id();
    PooledEasy* empty = nullptr;
    if (slots_[slotOfThisThread()].easy.compare_exchange_strong(empty, easy.get())) {
        static_cast<void>(easy.release());  // the slot holds it now
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (idle_.size() < kIdleEasyLimit && generation_ == easy->processGeneration) {
            idle_.push_back(std::move(easy));
            return;
        }
    }
    easy.reset();
}

}  // namespace detail
}  // namespace vantrel
