#include "core/EasyPool.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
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

// An idle connection has nothing to say: readable means stray bytes or the
// peer's close, either of which would be read as the next call's answer.
bool connectionIsStale(const PooledEasy& easy) {
    const curl_socket_t socket = easy.connection();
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

curl_socket_t PooledEasy::connection() const {
    for (const OpenSocket& open : sockets) {
        if (open.socket != CURL_SOCKET_BAD) return open.socket;
    }
    return CURL_SOCKET_BAD;
}

bool hasKeptConnection(const PooledEasy& easy) { return easy.connection() != CURL_SOCKET_BAD; }

curl_socket_t openConnectionSocket(void* self, curlsocktype purpose, curl_sockaddr* address) {
    auto& pooled = *static_cast<PooledEasy*>(self);
    OpenSocket* free = nullptr;
    for (OpenSocket& open : pooled.sockets) {
        if (open.socket == CURL_SOCKET_BAD) {
            free = &open;
            break;
        }
    }
    if (purpose != CURLSOCKTYPE_IPCXN || free == nullptr) return CURL_SOCKET_BAD;
    const int socket =
        ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (socket < 0) {
        pooled.socketError = errno;
        return CURL_SOCKET_BAD;
    }
    *free = {socket, ++pooled.socketsOpened};
    return socket;
}

int closeConnectionSocket(void* self, curl_socket_t socket) {
    for (OpenSocket& known : static_cast<PooledEasy*>(self)->sockets) {
        if (known.socket == socket) known = OpenSocket();
    }
    return ::close(socket);
}

PooledEasy::PooledEasy()
    : easy(curl_easy_init()),
      multi(curl_multi_init()),
      processGeneration(detail::processGeneration()) {
    if (easy == nullptr || multi == nullptr) {
        curl_easy_cleanup(easy);
        curl_multi_cleanup(multi);
        throw std::bad_alloc();
    }
    // The pool checks the one connection before a handle serves again.
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 1L);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &openConnectionSocket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &closeConnectionSocket);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
}

PooledEasy::~PooledEasy() {
    // The easy handle is out of the multi handle between transfers; the
    // multi handle closes the connection it keeps, through the callback above.
    curl_easy_cleanup(easy);
    curl_multi_cleanup(multi);
}

void releaseInherited(std::unique_ptr<PooledEasy> easy) {
    for (const OpenSocket& open : easy->sockets) {
        const curl_socket_t socket = open.socket;
        if (socket == CURL_SOCKET_BAD) continue;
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
    followProcess();
    for (Slot& slot : slots_) {
        delete slot.easy.exchange(nullptr);
    }
}

void EasyPool::followProcess() {
    const unsigned now = processGeneration();
    if (generation_.load(std::memory_order_acquire) == now) return;
    std::vector<PooledEasy*> inherited;
    std::vector<std::unique_ptr<PooledEasy>> listed;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (generation_.load(std::memory_order_relaxed) == now) return;
        listed.swap(idle_);
        for (Slot& slot : slots_) {
            PooledEasy* easy = slot.easy.exchange(nullptr);
            if (easy == nullptr) continue;
            if (easy->processGeneration == now) {
                // Given back in this process already: it stays.
                PooledEasy* empty = nullptr;
                if (slot.easy.compare_exchange_strong(empty, easy)) continue;
            }
            inherited.push_back(easy);
        }
        generation_.store(now, std::memory_order_release);
    }
    for (PooledEasy* easy : inherited) {
        if (easy->processGeneration == now) {
            delete easy;
        } else {
            releaseInherited(std::unique_ptr<PooledEasy>(easy));
        }
    }
    for (auto& easy : listed) releaseInherited(std::move(easy));
}

std::size_t EasyPool::slotOfThisThread() {
    // Thread ids are addresses with their low bits alike: mixed first.
    const std::uint64_t id = std::hash<std::thread::id>{}(std::this_thread::get_id());
    return static_cast<std::size_t>((id * 0x9E3779B97F4A7C15ull) >> 58) % kThreadSlots;
}

std::unique_ptr<PooledEasy> EasyPool::take() {
    followProcess();
    std::unique_ptr<PooledEasy> easy(slots_[slotOfThisThread()].easy.exchange(nullptr));
    if (easy && easy->processGeneration != processGeneration()) {
        releaseInherited(std::move(easy));  // a fork since the sweep above
    }
    if (!easy) {
        easy = takeFromList();
    }
    if (easy && connectionIsStale(*easy)) {
        easy.reset();  // closes the connection with it
    }
    return easy ? std::move(easy) : make_();
}

std::unique_ptr<PooledEasy> EasyPool::takeFromList() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (idle_.empty()) return nullptr;
    // The handle this thread gave back last, if it is idle: libcurl's
    // buffers then stay with the thread (and the allocator's arena) that
    // made them.
    auto chosen = idle_.end() - 1;
    const std::thread::id self = std::this_thread::get_id();
    for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
        if ((*it)->lastThread == self) {
            chosen = std::next(it).base();
            break;
        }
    }
    std::unique_ptr<PooledEasy> easy = std::move(*chosen);
    idle_.erase(chosen);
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
        if (idle_.size() < kIdleEasyLimit - kThreadSlots &&
            generation_.load(std::memory_order_relaxed) == easy->processGeneration) {
            idle_.push_back(std::move(easy));
            return;
        }
    }
    easy.reset();
}

}  // namespace detail
}  // namespace vantrel
