#include "core/Engine.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <new>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/CurlTransport.h"
#include "core/EasyPool.h"
#include "core/Transfer.h"

namespace vantrel {
namespace detail {

namespace {

using Clock = std::chrono::steady_clock;

// Easy handles kept for the next transfers; the connections live in the
// multi handle, so any of them serves any call.
constexpr std::size_t kIdleEasies = 64;
// Idle connections the multi handle keeps open.
constexpr long kKeptConnections = kHostConnections;

// How long the loop polls without sleeping after it had work.
constexpr std::chrono::microseconds kBusyPoll{100};
constexpr std::size_t kBusyPollTransfers = 4;

const char* const kCancelledText = "the call was cancelled";

TransportFailure cancelled() { return TransportFailure(Failure::Cancelled, kCancelledText); }

// The cores a forked child inherited: never touched again (their event
// thread is the parent's, their locks may be held), kept reachable.
std::vector<std::shared_ptr<Engine::Core>>& inheritedCores() {
    static auto* cores = new std::vector<std::shared_ptr<Engine::Core>>();
    return *cores;
}

}  // namespace

struct Engine::Core : std::enable_shared_from_this<Engine::Core> {
    // One call: waiting for a slot, then a transfer on the multi handle.
    struct Job {
        std::uint64_t id = 0;
        std::unique_ptr<StartedExchange> exchange;
        std::function<void()> work;  // a posted piece of work instead of a call
        Clock::time_point startedAt;
        std::shared_ptr<const Settings> settings;  // the snapshot of the call's start
        std::unique_ptr<PooledEasy> easy;
        PreparedTransfer prepared;
        bool running = false;
    };

    // A socket that libcurl opened for this core, and what it waits for.
    struct Socket {
        int wanted = 0;           // libcurl's CURL_POLL_* for it; 0: not watched (idle)
        bool registered = false;  // in the epoll set
        bool ours = false;        // a connection opened through onOpenSocket
        bool dropped = false;     // shut down while idle, for libcurl to close
    };

    Core(CurlTransport& owner, unsigned process) : transport(owner), generation(process) {}

    ~Core() {
        if (multi != nullptr) curl_multi_cleanup(multi);
        if (epollFd >= 0) ::close(epollFd);
        if (wakeFd >= 0) ::close(wakeFd);
    }

    void open() {
        epollFd = ::epoll_create1(EPOLL_CLOEXEC);
        wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        multi = curl_multi_init();
        if (epollFd < 0 || wakeFd < 0) {
            throw std::system_error(errno, std::generic_category(), "epoll or eventfd");
        }
        if (multi == nullptr) throw std::bad_alloc();
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = wakeFd;
        if (::epoll_ctl(epollFd, EPOLL_CTL_ADD, wakeFd, &event) != 0) throw std::bad_alloc();
        curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Core::onSocket);
        curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Core::onTimer);
        curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
        curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, kHostConnections);
        curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, kKeptConnections);
        curl_multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    }

    // --- any thread ---

    std::uint64_t submit(std::unique_ptr<Job> job) {
        std::lock_guard<std::mutex> lock(mutex);
        job->id = ++lastId;
        const std::uint64_t id = job->id;
        incoming.push_back(std::move(job));
        wake();
        return id;
    }

    void cancel(std::uint64_t id) noexcept {
        std::lock_guard<std::mutex> lock(mutex);
        if (closed) return;
        try {
            cancels.push_back(id);
        } catch (const std::bad_alloc&) {
            return;  // the call's result is already Cancelled; its transfer runs on
        }
        wake();
    }

    void requestStop() {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
        wake();
    }

    // Under `mutex`.
    void wake() {
        if (closed) return;
        const std::uint64_t one = 1;
        // A full counter already wakes the thread.
        [[maybe_unused]] const ssize_t written = ::write(wakeFd, &one, sizeof one);
    }

    // --- the event thread ---

    void run() {
        while (!gone) {
            try {
                if (!turn()) return;
            } catch (const std::exception&) {
                // Memory ran short for the engine's own records: try again
                // on the next turn rather than end the thread.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }

    // One turn of the loop; false once the core is closed.
    bool turn() {
        epoll_event events[64];
        // For a moment after some work, the loop polls instead of sleeping:
        // the answer to a request just sent, or the caller's next call,
        // usually comes within it, and a sleeping thread wakes late.
        const Clock::time_point now = Clock::now();
        const int wait = waitMilliseconds();
        const int count =
            ::epoll_wait(epollFd, events, 64, now < busyUntil && wait != 0 ? 0 : wait);
        // Only with few transfers: with many, there is always work soon, and
        // polling would take the processor from the peers that do it.
        if (count > 0 && runningCount <= kBusyPollTransfers) busyUntil = Clock::now() + kBusyPoll;
        for (int i = 0; i < count; ++i) {
            const int fd = events[i].data.fd;
            if (fd == wakeFd) {
                std::uint64_t value = 0;
                [[maybe_unused]] const ssize_t got = ::read(wakeFd, &value, sizeof value);
                continue;
            }
            if (sockets.count(fd) == 0) continue;  // closed by an earlier action
            int mask = 0;
            if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLRDHUP)) mask |= CURL_CSELECT_IN;
            if (events[i].events & EPOLLOUT) mask |= CURL_CSELECT_OUT;
            if (events[i].events & EPOLLERR) mask |= CURL_CSELECT_ERR;
            const Socket& socket = sockets[fd];
            if (idle(socket)) {
                // An idle connection spoke: stray bytes or the peer's close,
                // which the next call must not read as its answer.
                dropIdle(fd);
                continue;
            }
            int running = 0;
            curl_multi_socket_action(multi, fd, mask, &running);
        }
        if (timerArmed && Clock::now() >= timerAt) {
            timerArmed = false;
            int running = 0;
            curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running);
        }
        if (!finishDone()) return false;

        std::deque<std::unique_ptr<Job>> arrived;
        std::vector<std::uint64_t> stops;
        bool stop = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            arrived.swap(incoming);
            stops.swap(cancels);
            stop = stopping;
        }
        // Each one recorded before any runs: what runs may end the engine,
        // which then ends every recorded call.
        std::vector<std::uint64_t> posted;
        for (auto& job : arrived) {
            const std::uint64_t id = job->id;
            if (job->work) {
                posted.push_back(id);
            } else if (job->exchange->notBefore > now) {
                delayed.emplace(job->exchange->notBefore, id);
            } else {
                waiting.push_back(id);
            }
            jobs.emplace(id, std::move(job));
        }
        if (stop) {
            shutDown();
            return false;
        }
        // Posted work (a refused call's end) takes no transfer: it runs now.
        for (const std::uint64_t id : posted) {
            if (!end(id, cancelled())) return false;
        }
        for (const std::uint64_t id : stops) {
            if (!end(id, cancelled())) return false;
        }
        if (!checkStalls()) return false;
        releaseDue();
        return admit();
    }

    // Retries whose wait is over join the calls waiting for a transfer.
    void releaseDue() {
        const Clock::time_point now = Clock::now();
        while (!delayed.empty() && delayed.begin()->first <= now) {
            waiting.push_back(delayed.begin()->second);
            delayed.erase(delayed.begin());
        }
    }

    int waitMilliseconds() const {
        Clock::time_point until = Clock::time_point::max();
        if (timerArmed) until = timerAt;
        if (stallWatch) until = std::min(until, nextStallCheck);
        if (!delayed.empty()) until = std::min(until, delayed.begin()->first);
        if (until == Clock::time_point::max()) return -1;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        return static_cast<int>(std::clamp<long long>(left.count(), 0, 60000));
    }

    // The stall rule, on time: a silent transfer is never looked at by
    // libcurl, so each window is checked here by the transfer's own rule
    // (counting what libcurl handed on: a multiplexed connection's bytes
    // are not one transfer's), when the first of them runs out.
    bool checkStalls() {
        if (!stallWatch || Clock::now() < nextStallCheck) return true;
        const Clock::time_point now = Clock::now();
        std::vector<std::uint64_t> stalled;
        std::chrono::milliseconds soonest = std::chrono::milliseconds::max();
        for (const auto& entry : jobs) {
            Job& job = *entry.second;
            if (!job.running || !job.prepared.transfer->stallOn) continue;
            curl_off_t uploaded = 0;
            curl_easy_getinfo(job.easy->easy, CURLINFO_SIZE_UPLOAD_T, &uploaded);
            Transfer& transfer = *job.prepared.transfer;
            const std::chrono::milliseconds left = transfer.watch(now, nullptr, 0, uploaded);
            if (transfer.stalled) {
                stalled.push_back(entry.first);
            } else {
                soonest = std::min(soonest, left);
            }
        }
        stallWatch = soonest != std::chrono::milliseconds::max();
        if (stallWatch) nextStallCheck = now + std::max(soonest, std::chrono::milliseconds(1));
        for (const std::uint64_t id : stalled) {
            if (!finish(id, CURLE_OPERATION_TIMEDOUT)) return false;
        }
        return true;
    }

    // A transfer under the stall rule started: the next check comes no
    // later than its window's end.
    void watchStalls(const Transfer& transfer) {
        if (!transfer.stallOn) return;
        const Clock::time_point end = Clock::now() + transfer.stallPeriod;
        if (!stallWatch || end < nextStallCheck) nextStallCheck = end;
        stallWatch = true;
    }

    // Starts waiting calls while there is room, in the order they came.
    bool admit() {
        bool checked = false;
        while (!waiting.empty() && runningCount < kTransfersInFlight) {
            const std::uint64_t id = waiting.front();
            waiting.pop_front();
            const auto found = jobs.find(id);
            if (found == jobs.end()) continue;  // cancelled while waiting
            Job& job = *found->second;
            if (!checked) {
                dropStaleIdle();
                checked = true;
            }
            const Limits& limits = job.settings->limits;
            std::chrono::milliseconds left{0};
            if (limits.deadline.count() > 0) {
                left = limits.deadline - std::chrono::duration_cast<std::chrono::milliseconds>(
                                             Clock::now() - job.startedAt);
                if (left.count() <= 0) {
                    if (!end(id, TransportFailure(Failure::Timeout,
                                                  "the deadline of " +
                                                      std::to_string(limits.deadline.count()) +
                                                      " ms passed before a transfer was free"))) {
                        return false;
                    }
                    continue;
                }
            }
            try {
                job.easy = takeEasy();
                transport.prepare(*job.easy, *job.exchange->request, job.settings,
                                  hasIdleConnection(), job.prepared);
            } catch (const std::bad_alloc&) {
                if (!end(id, TransportFailure(Failure::Transport, "out of memory"))) return false;
                continue;
            }
            CURL* easy = job.easy->easy;
            if (left.count() > 0) {
                // The deadline counts from the call's start, its wait included.
                curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
            }
            curl_easy_setopt(easy, CURLOPT_PRIVATE, reinterpret_cast<char*>(id));
            // Silent transfers are watched here (checkStalls), not by libcurl.
            curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 1L);
            if (curl_multi_add_handle(multi, easy) != CURLM_OK) {
                if (!end(id, TransportFailure(Failure::Transport,
                                              "the transfer could not be started"))) {
                    return false;
                }
                continue;
            }
            job.running = true;
            ++runningCount;
            watchStalls(*job.prepared.transfer);
        }
        return true;
    }

    // Reads the transfers that libcurl has finished.
    bool finishDone() {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            char* id = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &id);
            const CURLcode code = message->data.result;
            if (!finish(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(id)), code)) {
                return false;
            }
        }
        return true;
    }

    // A running transfer ended with `code`: read as a synchronous call reads it.
    bool finish(std::uint64_t id, CURLcode code) {
        const auto found = jobs.find(id);
        if (found == jobs.end()) return true;
        std::unique_ptr<Job> job = std::move(found->second);
        jobs.erase(found);
        detach(*job);
        Ending ending;
        try {
            ending.answer = transport.conclude(*job->easy, job->prepared, code,
                                               job->exchange->wantFacts ? &ending.facts : nullptr);
        } catch (const TransportFailure& failure) {
            ending.failure = failure;
        } catch (const std::bad_alloc&) {
            ending.failure = TransportFailure(Failure::Transport, "out of memory");
        }
        return deliver(std::move(job), ending);
    }

    // Ends a call, running or waiting, with `failure`.
    bool end(std::uint64_t id, TransportFailure failure) {
        const auto found = jobs.find(id);
        if (found == jobs.end()) return true;
        std::unique_ptr<Job> job = std::move(found->second);
        jobs.erase(found);
        if (job->exchange) delayed.erase({job->exchange->notBefore, id});
        return endJob(std::move(job), std::move(failure));
    }

    bool endJob(std::unique_ptr<Job> job, TransportFailure failure) {
        if (job->work) {
            std::function<void()> work = std::move(job->work);
            job.reset();
            work();
            return !gone;
        }
        if (job->running) {
            detach(*job);
            // Removed halfway, the transfer's connection is closed with it.
            try {
                transport.conclude(*job->easy, job->prepared, CURLE_ABORTED_BY_CALLBACK, nullptr);
            } catch (...) {
                // What it made of the stopped transfer is of no use.
            }
        }
        Ending ending;
        ending.failure = std::move(failure);
        return deliver(std::move(job), ending);
    }

    void detach(Job& job) {
        if (!job.running) return;
        curl_multi_remove_handle(multi, job.easy->easy);
        job.running = false;
        --runningCount;
    }

    // Hands the call's end to its owner, after the engine is done with the
    // job: `done` may start calls, or drop the state and this engine with it.
    bool deliver(std::unique_ptr<Job> job, Ending& ending) {
        if (job->easy) giveBack(std::move(job->easy));
        std::unique_ptr<StartedExchange> exchange = std::move(job->exchange);
        job.reset();
        try {
            exchange->done(ending);
        } catch (...) {
            // done catches what it can; nothing may end the event thread.
        }
        exchange.reset();
        return !gone;
    }

    // Every call ends Cancelled, the ones that their ends start included;
    // then the multi handle and its connections go.
    void shutDown() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        gone = true;
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                for (auto& job : incoming) {
                    const std::uint64_t id = job->id;
                    jobs.emplace(id, std::move(job));
                }
                incoming.clear();
                cancels.clear();
                if (jobs.empty()) {
                    closed = true;
                    break;
                }
            }
            std::unique_ptr<Job> job = std::move(jobs.begin()->second);
            jobs.erase(jobs.begin());
            endJob(std::move(job), cancelled());
        }
        waiting.clear();
        delayed.clear();
        idleEasies.clear();
        curl_multi_cleanup(multi);
        multi = nullptr;
    }

    std::unique_ptr<PooledEasy> takeEasy() {
        if (!idleEasies.empty()) {
            std::unique_ptr<PooledEasy> easy = std::move(idleEasies.back());
            idleEasies.pop_back();
            return easy;
        }
        std::unique_ptr<PooledEasy> pooled = transport.makeEasy();
        // The engine's multi handle drives it: the one of its own, for the
        // synchronous loop, would only hold descriptors.
        curl_multi_cleanup(pooled->multi);
        pooled->multi = nullptr;
        CURL* easy = pooled->easy;
        // HTTP/2 where TLS lets the server say it takes it; plain http
        // stays on HTTP/1.1, which every service speaks.
        if (transport.https()) {
            curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
            curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
        }
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &Core::onOpenSocket);
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
        curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, &Core::onCloseSocket);
        curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
        curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, &Core::onRequestReady);
        curl_easy_setopt(easy, CURLOPT_PREREQDATA, pooled.get());
        return pooled;
    }

    void giveBack(std::unique_ptr<PooledEasy> easy) {
        if (idleEasies.size() < kIdleEasies) idleEasies.push_back(std::move(easy));
    }

    static bool idle(const Socket& socket) {
        return socket.ours && socket.wanted == 0 && !socket.dropped;
    }

    bool hasIdleConnection() const {
        for (const auto& entry : sockets) {
            if (idle(entry.second)) return true;
        }
        return false;
    }

    // Before calls start: an idle connection with something to read (stray
    // bytes, a late answer, the peer's close) is not reused.
    void dropStaleIdle() {
        idlePolls.clear();
        for (const auto& entry : sockets) {
            if (idle(entry.second)) idlePolls.push_back(pollfd{entry.first, POLLIN, 0});
        }
        if (idlePolls.empty() || ::poll(idlePolls.data(), idlePolls.size(), 0) <= 0) return;
        for (const pollfd& polled : idlePolls) {
            if (polled.revents != 0) dropIdle(polled.fd);
        }
    }

    // Shut down both ways, libcurl finds the connection dead at its next
    // check and closes it.
    void dropIdle(int fd) {
        ::shutdown(fd, SHUT_RDWR);
        unregister(fd);
        sockets[fd].dropped = true;
    }

    void watch(int fd, int wanted) {
        Socket& socket = sockets[fd];
        socket.wanted = wanted;
        if (wanted == 0 && (!socket.ours || socket.dropped)) {
            // Not a connection (the resolver's), or one already let go.
            unregister(fd);
            if (!socket.ours) sockets.erase(fd);
            return;
        }
        epoll_event event{};
        event.data.fd = fd;
        // An idle connection is watched for what it may say unasked.
        event.events = wanted == 0 ? EPOLLIN | EPOLLRDHUP : 0;
        if (wanted == CURL_POLL_IN || wanted == CURL_POLL_INOUT) event.events |= EPOLLIN;
        if (wanted == CURL_POLL_OUT || wanted == CURL_POLL_INOUT) event.events |= EPOLLOUT;
        if (::epoll_ctl(epollFd, socket.registered ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &event) ==
            0) {
            socket.registered = true;
        }
    }

    void unregister(int fd) {
        const auto found = sockets.find(fd);
        if (found == sockets.end() || !found->second.registered) return;
        ::epoll_ctl(epollFd, EPOLL_CTL_DEL, fd, nullptr);
        found->second.registered = false;
    }

    static int onSocket(CURL*, curl_socket_t fd, int what, void* self, void*) {
        Core& core = *static_cast<Core*>(self);
        core.watch(fd, what == CURL_POLL_REMOVE ? 0 : what);
        return 0;
    }

    static int onTimer(CURLM*, long milliseconds, void* self) {
        Core& core = *static_cast<Core*>(self);
        core.timerArmed = milliseconds >= 0;
        if (core.timerArmed) core.timerAt = Clock::now() + std::chrono::milliseconds(milliseconds);
        return 0;
    }

    // Sockets are made close-on-exec, and known here for the idle checks.
    static curl_socket_t onOpenSocket(void* self, curlsocktype, curl_sockaddr* address) {
        Core& core = *static_cast<Core*>(self);
        const int fd =
            ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
        if (fd < 0) return CURL_SOCKET_BAD;
        try {
            Socket socket;
            socket.ours = true;
            core.sockets[fd] = socket;
        } catch (const std::bad_alloc&) {
            ::close(fd);
            return CURL_SOCKET_BAD;
        }
        return fd;
    }

    static int onCloseSocket(void* self, curl_socket_t fd) {
        Core& core = *static_cast<Core*>(self);
        core.unregister(fd);
        core.sockets.erase(fd);
        return ::close(fd);
    }

    // The request is about to go out: the stall window opens now, not while
    // the transfer waited for a connection.
    static int onRequestReady(void* pooled, char*, char*, int, int) {
        auto* transfer = static_cast<Transfer*>(static_cast<PooledEasy*>(pooled)->transfer);
        if (transfer != nullptr) {
            transfer->windowStart = Clock::now();
            transfer->windowBytes = 0;
        }
        return CURL_PREREQFUNC_OK;
    }

    CurlTransport& transport;
    const unsigned generation;
    std::thread thread;

    // Shared with the callers' threads, under `mutex`.
    std::mutex mutex;
    std::deque<std::unique_ptr<Job>> incoming;
    std::vector<std::uint64_t> cancels;
    std::uint64_t lastId = 0;
    bool stopping = false;
    bool closed = false;  // shut down: nothing wakes it any more

    // The event thread's own.
    int epollFd = -1;
    int wakeFd = -1;
    CURLM* multi = nullptr;
    std::map<std::uint64_t, std::unique_ptr<Job>> jobs;  // every call not yet ended
    std::deque<std::uint64_t> waiting;                   // in the order they came
    // Retries waiting for their time (StartedExchange::notBefore), soonest first.
    std::set<std::pair<Clock::time_point, std::uint64_t>> delayed;
    std::size_t runningCount = 0;
    std::unordered_map<int, Socket> sockets;
    std::vector<pollfd> idlePolls;  // dropStaleIdle's, kept for its capacity
    std::vector<std::unique_ptr<PooledEasy>> idleEasies;
    bool timerArmed = false;
    Clock::time_point timerAt;
    Clock::time_point busyUntil;  // polls without sleeping until then
    bool stallWatch = false;      // some running transfer is under the stall rule
    Clock::time_point nextStallCheck;
    // Set once it has shut down: after a callback, the loop only looks here.
    std::atomic<bool> gone{false};
};

namespace {

class Ticket : public CallStopper {
public:
    Ticket(std::weak_ptr<Engine::Core> core, std::uint64_t id) : core_(std::move(core)), id_(id) {}
    void stop() noexcept override {
        if (const std::shared_ptr<Engine::Core> core = core_.lock()) core->cancel(id_);
    }

private:
    std::weak_ptr<Engine::Core> core_;
    std::uint64_t id_;
};

}  // namespace

Engine::Engine(CurlTransport& transport) : transport_(transport) {}

Engine::~Engine() {
    std::shared_ptr<Core> core;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
        core = std::move(core_);
    }
    if (!core) return;
    if (core->generation != processGeneration()) {
        inheritedCores().push_back(std::move(core));
        return;
    }
    if (std::this_thread::get_id() == core->thread.get_id()) {
        // The last handle went inside a callback: the calls end here, and
        // the loop, back from that callback, sees the core gone and stops.
        core->thread.detach();
        core->shutDown();
        return;
    }
    core->requestStop();
    core->thread.join();
}

std::shared_ptr<Engine::Core> Engine::core() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closing_) return nullptr;
    const unsigned process = processGeneration();
    if (core_ && core_->generation != process) {
        inheritedCores().push_back(std::move(core_));
    }
    if (!core_) {
        auto core = std::make_shared<Core>(transport_, process);
        core->open();
        core->thread = std::thread([core] {
            // Named for profilers and debuggers.
            pthread_setname_np(pthread_self(), "vantrel-engine");
            core->run();
        });
        core_ = std::move(core);
    }
    return core_;
}

std::shared_ptr<CallStopper> Engine::start(std::unique_ptr<StartedExchange> exchange) {
    std::shared_ptr<Core> core;
    try {
        core = this->core();
    } catch (const std::exception& error) {
        // No event thread (descriptors or threads ran out): the call ends
        // at once, on this thread, as a failure of the transport.
        Ending ending;
        ending.failure = TransportFailure(
            Failure::Transport, std::string("the event thread cannot start: ") + error.what());
        exchange->done(ending);
        return nullptr;
    }
    if (!core) {
        // The engine is going (a call's end started another as its last
        // handle went): the new one ends at once, on this thread.
        Ending ending;
        ending.failure = cancelled();
        exchange->done(ending);
        return nullptr;
    }
    auto job = std::make_unique<Core::Job>();
    job->exchange = std::move(exchange);
    // A retry keeps its call's start and settings: the deadline is the call's.
    job->startedAt = job->exchange->callStart.value_or(Clock::now());
    job->settings = job->exchange->settings ? job->exchange->settings : transport_.settings();
    const std::uint64_t id = core->submit(std::move(job));
    return std::make_shared<Ticket>(core, id);
}

void Engine::post(std::function<void()> work) {
    std::shared_ptr<Core> core;
    try {
        core = this->core();
    } catch (const std::exception&) {
        // No event thread: the work runs here instead.
    }
    if (!core) {
        work();
        return;
    }
    auto job = std::make_unique<Core::Job>();
    job->work = std::move(work);
    core->submit(std::move(job));
}

}  // namespace detail
}  // namespace vantrel
