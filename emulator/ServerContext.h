#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <new>
#include <string>
#include <string_view>

#include "Emulator.h"
#include "IdleSessions.h"
#include "WorkerPool.h"

namespace vantrel::emulator {

// What every session of one server shares: the emulator, the slow-work pool, the
// request log, the count of open connections and those waiting for a request.
class ServerContext {
public:
    ServerContext(Emulator& emulator, bool quiet, std::chrono::milliseconds idleTimeout)
        : emulator_(emulator), quiet_(quiet), idleTimeout_(idleTimeout) {}

    Emulator& emulator() { return emulator_; }
    WorkerPool& workers() { return *workers_; }
    void setWorkers(WorkerPool& workers) { workers_ = &workers; }
    std::chrono::milliseconds idleTimeout() const { return idleTimeout_; }

    std::atomic<int>& connections() { return connections_; }
    IdleSessions& idle() { return idle_; }

    void log(std::string_view method, std::string_view target, int status,
             std::chrono::steady_clock::time_point start) {
        if (quiet_) {
            return;
        }
        const std::chrono::duration<double, std::milli> elapsed =
            std::chrono::steady_clock::now() - start;
        try {
            std::string line = formatLogLine(method, target, status, elapsed.count());
            line.push_back('\n');
            write(line);
        } catch (const std::bad_alloc&) {
            // Short of memory the answer matters more than its log line.
        }
    }

    // A failure that is no request's answer (a session that threw, memory that ran
    // out); logged even when quiet. Allocates nothing, since it may report exactly that.
    void logFailure(const char* what) noexcept {
        char line[256];
        const int size = std::snprintf(
            line, sizeof line, "vantrel-emulator: a connection failed and was closed: %s\n", what);
        if (size > 0) {
            write(std::string_view(
                line, std::min<std::size_t>(static_cast<std::size_t>(size), sizeof line - 1)));
        }
    }

private:
    void write(std::string_view line) noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }

    Emulator& emulator_;
    WorkerPool* workers_ = nullptr;
    const bool quiet_;
    const std::chrono::milliseconds idleTimeout_;
    std::atomic<int> connections_{0};
    IdleSessions idle_;
    std::mutex mutex_;
};

}  // namespace vantrel::emulator
