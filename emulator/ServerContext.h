#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <new>
#include <string>
#include <string_view>

#include "Emulator.h"
#include "IdleSessions.h"
#include "ServerLog.h"
#include "WorkerPool.h"

namespace vantrel::emulator {

// What every session of one server shares: the emulator, the slow-work pool, the
// request log, the count of open connections and those waiting for a request.
class ServerContext {
public:
    ServerContext(Emulator& emulator, bool quiet, std::chrono::milliseconds idleTimeout)
        : emulator_(emulator), quiet_(quiet), idleTimeout_(idleTimeout) {}
    ServerContext(const ServerContext&) = delete;
    ServerContext& operator=(const ServerContext&) = delete;

    Emulator& emulator() { return emulator_; }
    WorkerPool& workers() { return *workers_; }
    void setWorkers(WorkerPool& workers) { workers_ = &workers; }
    std::chrono::milliseconds idleTimeout() const { return idleTimeout_; }

    std::atomic<int>& connections() { return connections_; }
    IdleSessions& idle() { return idle_; }

    void log(std::string_view method, std::string_view target, int status,
             std::chrono::steady_clock::time_point start) {
        if (log_.quiet()) {
            return;
        }
        const std::chrono::duration<double, std::milli> elapsed =
            std::chrono::steady_clock::now() - start;
        try {
            log_.line(formatLogLine(method, target, status, elapsed.count()));
        } catch (const std::bad_alloc&) {
            // Short of memory the answer matters more than its log line.
        }
    }

    // A failure that is no request's answer (a session that threw, memory that ran
    // out): counted and summarised, at most a line a second. Allocates nothing, since it
    // may report exactly that.
    void logFailure(const char* what) noexcept { log_.failure(what); }

private:
    Emulator& emulator_;
    WorkerPool* workers_ = nullptr;
    const bool quiet_;
    const std::chrono::milliseconds idleTimeout_;
    std::atomic<int> connections_{0};
    IdleSessions idle_;
    ServerLog log_{quiet_};
};

}  // namespace vantrel::emulator
