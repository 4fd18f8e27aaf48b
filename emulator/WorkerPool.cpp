#include "WorkerPool.h"

#include <exception>

#include "MemoryReserve.h"

namespace vantrel::emulator {

WorkerPool::WorkerPool(int threads, std::size_t maxQueued,
                       std::function<void(const char*)> onFailure)
    : maxQueued_(maxQueued), onFailure_(std::move(onFailure)) {
    for (int i = 0; i < threads; ++i) {
        threads_.emplace_back([this] { work(); });
    }
}

WorkerPool::~WorkerPool() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        // Swapped out so that the dropped jobs are destroyed without the mutex held.
        dropped.swap(queue_);
    }
    ready_.notify_all();
    for (auto& thread : threads_) {
        thread.join();
    }
}

bool WorkerPool::tryPost(std::function<void()> job) {
    // Here an exception from the job reaches the caller, unlike in work.
    if (threads_.empty()) {
        job();
        return true;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_ || queue_.size() >= maxQueued_) {
            return false;
        }
        queue_.push_back(std::move(job));
    }
    ready_.notify_one();
    return true;
}

void WorkerPool::work() {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            ready_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) {
                return;
            }
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        // A job answers its own failures; this only keeps a bug from ending the process.
        try {
            job();
        } catch (const std::exception& e) {
            if (onFailure_) onFailure_(e.what());
        } catch (...) {
            if (onFailure_) onFailure_("a worker job failed");
        }
        // Dropped here, not under the lock: a job's captures may be the last hold on a
        // session.
        job = nullptr;
        refillMemoryReserve();
    }
}

}  // namespace vantrel::emulator
