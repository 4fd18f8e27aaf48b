#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vantrel::emulator {

// A few threads for slow work (password key derivation), so that the I/O threads keep
// answering the cheap requests. The queue is bounded: past it, work is refused and the
// caller answers 503. With no threads, each job runs at once on the caller's thread
// (for driving sessions without threads, as the session fuzzer does).
class WorkerPool {
public:
    // onFailure hears of a job that threw, which jobs that answer their own failures never
    // do; it must not throw.
    WorkerPool(int threads, std::size_t maxQueued,
               std::function<void(const char*)> onFailure = nullptr);
    // Stops taking work, lets the running jobs finish and drops the queued ones.
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // False when the queue is full (or the pool is stopping); the job is then dropped.
    bool tryPost(std::function<void()> job);

private:
    void work();

    const std::size_t maxQueued_;
    const std::function<void(const char*)> onFailure_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> queue_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace vantrel::emulator
