#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace vantrel::emulator {

// The connections that wait for their client (a kept-alive one between requests, a
// silent new one, a TLS handshake, a header or body under way, an answer the client has
// not taken a byte of for kAnswerStallTimeout), oldest wait first. At the connection cap
// the one that has waited longest is closed to make room, so that one client holding
// every connection open cannot lock the others out.
class IdleSessions {
public:
    using Clock = std::chrono::steady_clock;

    class Evictable {
    public:
        // Called on any thread; closes the connection on its own.
        virtual void evict() = 0;

    protected:
        ~Evictable() = default;
    };

    // Returns the ticket that withdraws the entry again. The connection may be closed for
    // another from `from` on (an answer being written counts only once it has stalled).
    std::uint64_t add(std::weak_ptr<Evictable> session, Clock::time_point from = {}) {
        std::lock_guard<std::mutex> lock(mutex_);
        const std::uint64_t ticket = next_++;
        waiting_.emplace(ticket, Entry{std::move(session), from});
        return ticket;
    }

    // A no-op when the entry was evicted already.
    void remove(std::uint64_t ticket) noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        waiting_.erase(ticket);
    }

    // Closes the connection that has waited longest of those that may go now; false when
    // none may.
    bool evictOldest() {
        std::shared_ptr<Evictable> oldest;
        {
            const auto now = Clock::now();
            std::lock_guard<std::mutex> lock(mutex_);
            for (auto it = waiting_.begin(); !oldest && it != waiting_.end();) {
                if (it->second.from > now) {
                    ++it;
                    continue;
                }
                oldest = it->second.session.lock();
                it = waiting_.erase(it);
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
    struct Entry {
        std::weak_ptr<Evictable> session;
        Clock::time_point from;
    };
    std::map<std::uint64_t, Entry> waiting_;
};

}  // namespace vantrel::emulator
