#include "ServerLog.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vantrel::emulator {
namespace {

// A pipe with this much room takes a write of it whole, at once.
constexpr std::size_t kWriteBytes = 4096;
constexpr int kPollMs = 100;
// How long the destructor waits for a standard error that does not take its bytes.
constexpr std::chrono::seconds kFlushOnStop{1};

}  // namespace

ServerLog::ServerLog(bool quiet) : quiet_(quiet) {
    if (!quiet_) {
        buffer_ = std::make_unique<char[]>(kBufferBytes);
        writer_ = std::thread([this] { write(); });
    }
}

ServerLog::~ServerLog() {
    if (!writer_.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        stopDeadline_ = std::chrono::steady_clock::now() + kFlushOnStop;
    }
    ready_.notify_one();
    writer_.join();
}

void ServerLog::line(std::string_view text) noexcept {
    if (quiet_) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (kBufferBytes - used_ < text.size() + 1) {
            ++droppedLines_;
            return;
        }
        std::memcpy(buffer_.get() + used_, text.data(), text.size());
        used_ += text.size();
        buffer_[used_++] = '\n';
    }
    ready_.notify_one();
}

void ServerLog::failure(const char* what) noexcept {
    if (quiet_) {
        return;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    ++failures_;
    std::snprintf(lastFailure_, sizeof lastFailure_, "%s", what);
    // Told by the writer at its next summary, at most once a second.
}

bool ServerLog::writeOut(const char* data, std::size_t size) {
    while (size > 0) {
        pollfd out{STDERR_FILENO, POLLOUT, 0};
        const int ready = ::poll(&out, 1, kPollMs);
        if (ready < 0 && errno != EINTR) {
            return false;
        }
        if (ready <= 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopping_ && std::chrono::steady_clock::now() >= stopDeadline_) {
                return false;
            }
            continue;
        }
        if ((out.revents & (POLLERR | POLLNVAL)) != 0) {
            return false;
        }
        const ssize_t written = ::write(STDERR_FILENO, data, std::min(size, kWriteBytes));
        if (written < 0 && errno != EINTR && errno != EAGAIN) {
            return false;
        }
        if (written > 0) {
            data += written;
            size -= static_cast<std::size_t>(written);
        }
    }
    return true;
}

void ServerLog::write() {
    // Swapped with the shared buffer, so that lines are copied in while these go out.
    auto pending = std::make_unique<char[]>(kBufferBytes);
    auto lastSummary = std::chrono::steady_clock::now() - kSummaryInterval;
    for (;;) {
        std::size_t size = 0;
        char summary[256];
        int summarySize = 0;
        bool stopping = false;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            const bool owed = failures_ > 0 || droppedLines_ > 0;
            const auto wake = owed ? lastSummary + kSummaryInterval
                                   : std::chrono::steady_clock::now() + kSummaryInterval;
            ready_.wait_until(lock, wake, [this] { return stopping_ || used_ > 0; });
            stopping = stopping_;
            std::swap(buffer_, pending);
            size = used_;
            used_ = 0;
            const auto now = std::chrono::steady_clock::now();
            if ((failures_ > 0 || droppedLines_ > 0) &&
                (now - lastSummary >= kSummaryInterval || stopping)) {
                summarySize = std::snprintf(
                    summary, sizeof summary,
                    "vantrel-emulator: %llu connection(s) failed inside the server and were "
                    "closed (last: %s); %llu log line(s) dropped while standard error was "
                    "not taking them\n",
                    static_cast<unsigned long long>(failures_),
                    failures_ > 0 ? lastFailure_ : "none",
                    static_cast<unsigned long long>(droppedLines_));
                failures_ = 0;
                droppedLines_ = 0;
                lastSummary = now;
            }
        }
        // A standard error that fails (closed, gone) loses these lines only.
        if (size > 0) {
            writeOut(pending.get(), size);
        }
        if (summarySize > 0) {
            writeOut(summary, std::min(static_cast<std::size_t>(summarySize), sizeof summary - 1));
        }
        if (stopping) {
            return;
        }
    }
}

}  // namespace vantrel::emulator
