#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace vantrel::emulator {

// The connections that wait for their client to begin a request (a kept-alive one
// between requests, a silent new one, a TLS handshake), oldest wait first. At the
// connection cap the one that has waited longest is closed to make room, so that one
// client holding every connection open cannot lock the others out.
class IdleSessions {
public:
    class Evictable {
    public:
        // Called on any thread; closes the connection on its own.
        virtual void evict() = 0;

    protected:
        ~Evictable() = default;
    };

    // Returns the ticket that withdraws the entry again.
    std::uint64_t add(std::weak_ptr<Evictable> session) {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::uint64_t ticket = next_++;
        waiting_.emplace(ticket, std::move(session));
        return ticket;
    }

    // A no-op when the entry was evicted already.
    void remove(std::uint64_t ticket) {
        std::lock_guard<std::mutex> lock(mutex_);
        waiting_.erase(ticket);
    }

    // Closes the connection that has waited longest; false when none waits.
    bool evictOldest() {
        std::shared_ptr<Evictable> oldest;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            while (!oldest && !waiting_.empty()) {
                oldest = waiting_.begin()->second.lock();
                waiting_.erase(waiting_.begin());
            }
        }
        if (!oldest) {
            return false;
        }
        oldest->evict();
        return true;
    }

private:
    std::mutex mutex_;
    std::uint64_t next_ = 0;  // tickets grow with time, so the map is oldest first
    std::map<std::uint64_t, std::weak_ptr<Evictable>> waiting_;
};

}  // namespace vantrel::emulator
