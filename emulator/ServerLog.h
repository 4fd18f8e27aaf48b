#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

namespace vantrel::emulator {

// The server's standard error: one line per request, and a summary of repeated failures.
// The threads that serve never write to the descriptor themselves: they copy a line into
// a buffer made at start and go on, and one thread of the log's own writes it out. A
// standard error that nobody reads fills the buffer; later lines are then dropped and
// counted, and serving never waits on it.
class ServerLog {
public:
    // What waits for the writer at most; past it a line is dropped.
    static constexpr std::size_t kBufferBytes = 64 * 1024;
    // Failures and dropped lines are told at most once per this.
    static constexpr std::chrono::seconds kSummaryInterval{1};

    // Quiet: nothing is written at all, and no thread is started.
    explicit ServerLog(bool quiet);
    // Writes what is left for up to a second, then gives up on a blocked descriptor.
    ~ServerLog();
    ServerLog(const ServerLog&) = delete;
    ServerLog& operator=(const ServerLog&) = delete;

    bool quiet() const { return quiet_; }

    // One request's line, without its newline. Allocates nothing.
    void line(std::string_view text) noexcept;
    // A connection that failed inside the server (a bug, or memory that ran out): counted,
    // and told in the next summary with the latest reason. Allocates nothing.
    void failure(const char* what) noexcept;

private:
    void write();
    // Writes `size` bytes to standard error unless stopping outlasts a blocked one.
    bool writeOut(const char* data, std::size_t size);

    const bool quiet_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
    std::uint64_t droppedLines_ = 0;
    std::uint64_t failures_ = 0;
    char lastFailure_[160] = {};
    bool stopping_ = false;
    std::chrono::steady_clock::time_point stopDeadline_;
    std::thread writer_;
};

}  // namespace vantrel::emulator
