#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace vantrel::testing {

// Runs the vantrel-emulator binary as a child process for the lifetime of the object:
// started with "--port 0" (and "--quiet" unless asked otherwise) plus the extra
// arguments, ready once it has printed its "Listening on URL" line, and stopped with
// SIGTERM by stop() or the destructor.
class EmulatorProcess {
public:
    struct Options {
        std::vector<std::string> extraArgs;
        bool quiet = true;
        // Sends the child's standard error to a temporary file, read by capturedStderr().
        bool captureStderr = false;
        // Sends the child's standard error to a pipe that nobody reads, held open until
        // the child is stopped: a log that fills the pipe blocks whoever writes it.
        bool stderrUnread = false;
        std::chrono::milliseconds startTimeout{10000};
        // Above 0: the child's limit of open descriptors (RLIMIT_NOFILE), for running it
        // short of them.
        int maxOpenFiles = 0;
    };

    EmulatorProcess();
    explicit EmulatorProcess(std::vector<std::string> extraArgs);
    explicit EmulatorProcess(Options options);
    ~EmulatorProcess();
    EmulatorProcess(const EmulatorProcess&) = delete;
    EmulatorProcess& operator=(const EmulatorProcess&) = delete;

    // "http://127.0.0.1:PORT" or "https://...", exactly as the emulator printed it.
    const std::string& baseUrl() const { return baseUrl_; }
    std::string host() const;
    unsigned short port() const;
    pid_t pid() const { return pid_; }
    // Whether the child is still running (not exited, not killed).
    bool running() const;
    // The child's resident size, from /proc; 0 when unknown.
    long residentKiB() const;
    // The CPU time the child has used so far, from /proc.
    std::chrono::milliseconds cpuTime() const;

    // SIGTERM, then waits (SIGKILL after 5 s). Returns the exit status, or 128 + the
    // signal number when a signal ended it. Later calls return the same value.
    int stop();
    // Sends `signal` instead of SIGTERM, then waits as stop() does.
    int signalAndWait(int signal);

    std::string capturedStderr() const;

    static std::string executablePath();

private:
    void start(const Options& options);

    pid_t pid_ = -1;
    int stdoutFd_ = -1;
    int unreadStderrFd_ = -1;  // the read end of stderrUnread's pipe
    int exitStatus_ = -1;
    std::string baseUrl_;
    std::string stderrPath_;
};

struct ProcessResult {
    int exitStatus = -1;  // as EmulatorProcess::stop(); -1 when it had to be killed
    std::string out;
    std::string err;
};

// Runs the emulator with exactly `args` until it exits by itself, for checking how it
// treats its command line. Killed after `timeout`.
ProcessResult runEmulator(const std::vector<std::string>& args,
                          std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

}  // namespace vantrel::testing
