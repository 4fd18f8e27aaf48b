/*
 * Starts the emulator executable as a child process and talks to it through a stdout pipe, signals
 * and /proc. Construction spawns the child, then reads the pipe until the first full line yields
 * the base URL from which host and port are cut. The pid and exit status are shared state: a
 * non-negative status marks a child that is finished with, so it is not signalled or waited for
 * again. The one-shot run at the end reuses the same spawn and wait helpers, but sends output to
 * temporary files and waits for the child to exit by itself.
 */
#include "EmulatorProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

// POSIX leaves this declaration to the program; spawn passes it on so that the child gets this
// process's environment.
extern char** environ;

#ifndef VANTREL_EMULATOR_PATH
#error "VANTREL_EMULATOR_PATH must name the vantrel-emulator executable"
#endif

namespace vantrel::testing {
namespace {

constexpr auto kStopGrace = std::chrono::seconds(5);
constexpr const char* kListeningPrefix = "Listening on ";

// Returns the path of a new empty file that the caller must unlink. mkstemp writes the unique name
// into the array, which therefore cannot be a string literal.
std::string makeTempFile() {
    char path[] = "/tmp/vantrel-emulator-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0) {
        throw std::system_error(errno, std::generic_category(), "mkstemp");
    }
    ::close(fd);
    return path;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Maps a wait status to one number as shells do: exit(3) gives 3, and death by SIGTERM (15) gives
// 143.
int exitStatusOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) {
        return WEXITSTATUS(waitStatus);
    }
    if (WIFSIGNALED(waitStatus)) {
        return 128 + WTERMSIG(waitStatus);
    }
    return -1;
}

// Polls rather than blocking so that a child that ignores signals cannot hang a test.
bool waitFor(pid_t pid, std::chrono::milliseconds timeout, int& exitStatus) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int waitStatus = 0;
        // This runs before the deadline check, so even a zero timeout looks at the child once.
        const pid_t done = ::waitpid(pid, &waitStatus, WNOHANG);
        if (done == pid) {
            exitStatus = exitStatusOf(waitStatus);
            return true;
        }
        // A child that cannot be waited for counts as finished with status -1, since further
        // polling would not help.
        if (done < 0 && errno != EINTR) {
            exitStatus = -1;
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// May take two grace periods, one for each signal. The result stays -1 when no status could be
// collected.
int killAndWait(pid_t pid, int signal = SIGTERM) {
    int exitStatus = -1;
    ::kill(pid, signal);
    if (!waitFor(pid, kStopGrace, exitStatus)) {
        ::kill(pid, SIGKILL);
        waitFor(pid, kStopGrace, exitStatus);
    }
    return exitStatus;
}

// For each stream a descriptor wins over a path; with neither set the child inherits the stream.
struct Redirections {
    int stdoutFd = -1;  // dup'ed onto the child's 1 when set
    int stderrFd = -1;  // dup'ed onto the child's 2 when set
    std::string stdoutPath;
    std::string stderrPath;  // empty: inherited
};

pid_t spawn(const std::vector<std::string>& args, const Redirections& redirections) {
    std::vector<std::string> argvStrings;
    argvStrings.push_back(EmulatorProcess::executablePath());
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // Pointers are taken only once argvStrings is complete, because a growing vector could move
    // the strings and leave them dangling.
    for (auto& arg : argvStrings) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (redirections.stdoutFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, redirections.stdoutFd, 1);
    } else if (!redirections.stdoutPath.empty()) {
        // There is no O_CREAT, so the file must already exist, as makeTempFile leaves it.
        posix_spawn_file_actions_addopen(&actions, 1, redirections.stdoutPath.c_str(),
                                         O_WRONLY | O_TRUNC, 0);
    }
    if (redirections.stderrFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, redirections.stderrFd, 2);
    } else if (!redirections.stderrPath.empty()) {
        posix_spawn_file_actions_addopen(&actions, 2, redirections.stderrPath.c_str(),
                                         O_WRONLY | O_TRUNC, 0);
    }
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number instead of setting errno.
    if (rc != 0) {
        throw std::system_error(rc, std::generic_category(), "posix_spawn " + argvStrings[0]);
    }
    return pid;
}

}  // namespace

EmulatorProcess::EmulatorProcess() : EmulatorProcess(Options{}) {}

EmulatorProcess::EmulatorProcess(std::vector<std::string> extraArgs)
    : EmulatorProcess(Options{std::move(extraArgs)}) {}

EmulatorProcess::EmulatorProcess(Options options) {
    try {
        start(options);
    } catch (...) {
        // The destructor does not run when this constructor throws, so what start() acquired is
        // released here. A child already reaped has a status and is skipped, as its pid may belong
        // to another process by now.
        if (pid_ > 0 && exitStatus_ < 0) {
            killAndWait(pid_);
        }
        if (stdoutFd_ >= 0) {
            ::close(stdoutFd_);
        }
        if (unreadStderrFd_ >= 0) {
            ::close(unreadStderrFd_);
        }
        if (!stderrPath_.empty()) {
            ::unlink(stderrPath_.c_str());
        }
        throw;
    }
}

void EmulatorProcess::start(const Options& options) {
    std::vector<std::string> args = {"--port", "0"};
    if (options.quiet) {
        args.push_back("--quiet");
    }
    args.insert(args.end(), options.extraArgs.begin(), options.extraArgs.end());

    int fds[2];
    // Close-on-exec keeps the pipe out of children that other threads spawn meanwhile.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::system_error(errno, std::generic_category(), "pipe2");
    }
    // Held in the member from here on, so a later throw closes it in the constructor; the write
    // end stays local and start() must close it on each path.
    stdoutFd_ = fds[0];
    Redirections redirections;
    redirections.stdoutFd = fds[1];
    if (options.captureStderr) {
        stderrPath_ = makeTempFile();
        redirections.stderrPath = stderrPath_;
    }
    int unread[2] = {-1, -1};
    if (options.stderrUnread) {
        if (::pipe2(unread, O_CLOEXEC) != 0) {
            ::close(fds[0]);
            ::close(fds[1]);
            throw std::system_error(errno, std::generic_category(), "pipe2");
        }
        unreadStderrFd_ = unread[0];
        redirections.stderrFd = unread[1];
    }
    // The child inherits the limit at spawn; this process gets its own back at once.
    rlimit saved{};
    // Only the soft limit is lowered, which is what allows it to be raised again afterwards.
    const bool limited = options.maxOpenFiles > 0 && ::getrlimit(RLIMIT_NOFILE, &saved) == 0;
    if (limited) {
        rlimit lowered = saved;
        lowered.rlim_cur = static_cast<rlim_t>(options.maxOpenFiles);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    try {
        pid_ = spawn(args, redirections);
    } catch (...) {
        if (limited) {
            ::setrlimit(RLIMIT_NOFILE, &saved);
        }
        ::close(fds[1]);
        if (unread[1] >= 0) {
            ::close(unread[1]);
        }
        throw;
    }
    if (limited) {
        ::setrlimit(RLIMIT_NOFILE, &saved);
    }
    ::close(fds[1]);
    // The parent must keep no write end: only then does the child's exit show up as end of file in
    // the loop below.
    if (unread[1] >= 0) {
        ::close(unread[1]);
    }

    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + options.startTimeout;
    // The line may arrive in several pieces, so chunks are gathered until a newline appears; each
    // poll waits only for what is left of the start timeout.
    while (line.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            throw std::runtime_error("the emulator printed no listening line in time");
        }
        pollfd pfd{stdoutFd_, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            continue;
        }
        char chunk[256];
        const ssize_t got = ::read(stdoutFd_, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // End of file before a newline usually means the child has died, so its status is
        // collected for the message.
        if (got <= 0) {
            waitFor(pid_, kStopGrace, exitStatus_);
            std::string message = "the emulator exited with status " + std::to_string(exitStatus_) +
                                  " before listening";
            if (!stderrPath_.empty()) {
                message += ": " + readFile(stderrPath_);
            }
            throw std::runtime_error(message);
        }
        line.append(chunk, static_cast<std::size_t>(got));
    }
    // Anything read after the first newline is dropped.
    line.resize(line.find('\n'));
    if (line.rfind(kListeningPrefix, 0) != 0) {
        throw std::runtime_error("unexpected first line from the emulator: " + line);
    }
    baseUrl_ = line.substr(std::string(kListeningPrefix).size());
}

// The child is stopped before the pipes close, so it does not meet a broken pipe while shutting
// down.
EmulatorProcess::~EmulatorProcess() {
    stop();
    if (stdoutFd_ >= 0) {
        ::close(stdoutFd_);
    }
    if (unreadStderrFd_ >= 0) {
        ::close(unreadStderrFd_);
    }
    if (!stderrPath_.empty()) {
        ::unlink(stderrPath_.c_str());
    }
}

int EmulatorProcess::stop() { return signalAndWait(SIGTERM); }

int EmulatorProcess::signalAndWait(int signal) {
    if (pid_ > 0 && exitStatus_ < 0) {
        exitStatus_ = killAndWait(pid_, signal);
        if (exitStatus_ < 0) {
            exitStatus_ = 255;  // never reaped: report a failure, and do not try again
        }
    }
    return exitStatus_;
}

std::string EmulatorProcess::host() const {
    const auto begin = baseUrl_.find("://") + 3;
    std::string host = baseUrl_.substr(begin, baseUrl_.rfind(':') - begin);
    if (host.size() >= 2 && host.front() == '[') {
        host = host.substr(1, host.size() - 2);
    }
    return host;
}

unsigned short EmulatorProcess::port() const {
    return static_cast<unsigned short>(std::stoul(baseUrl_.substr(baseUrl_.rfind(':') + 1)));
}

bool EmulatorProcess::running() const {
    if (pid_ <= 0 || exitStatus_ >= 0) {
        return false;
    }
    siginfo_t info{};
    // WNOWAIT leaves an exited child to be reaped, so signalAndWait can still collect its status.
    // With WNOHANG, si_pid stays 0 while the child has not exited.
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == 0;
}

long EmulatorProcess::residentKiB() const {
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            // The 6 skips "VmRSS:"; strtol passes over the blanks and stops at the unit.
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return 0;
}

std::chrono::milliseconds EmulatorProcess::cpuTime() const {
    // Fields 14 and 15 of /proc/PID/stat, after the parenthesised command name.
    const std::string stat = readFile("/proc/" + std::to_string(pid_) + "/stat");
    // The command name may itself contain spaces or parentheses, so the search is for the last
    // ")". Skipping it and the blank makes field 3 the first one read.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i >= 14) {
            ticks += std::atoll(field.c_str());
        }
    }
    // Multiplying first keeps fractions of a second: 250 ticks at 100 per second give 2500 ms.
    return std::chrono::milliseconds(ticks * 1000 / ::sysconf(_SC_CLK_TCK));
}

std::string EmulatorProcess::capturedStderr() const {
    return stderrPath_.empty() ? std::string() : readFile(stderrPath_);
}

std::string EmulatorProcess::executablePath() { return VANTREL_EMULATOR_PATH; }

ProcessResult runEmulator(const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
    Redirections redirections;
    // Files, unlike pipes, need no reader while the child runs, so long output cannot block it.
    redirections.stdoutPath = makeTempFile();
    redirections.stderrPath = makeTempFile();
    ProcessResult result;
    try {
        const pid_t pid = spawn(args, redirections);
        if (!waitFor(pid, timeout, result.exitStatus)) {
            killAndWait(pid);
            // The status from the kill is discarded so that a timeout reads as -1; output written
            // before it is still returned.
            result.exitStatus = -1;
        }
    } catch (...) {
        ::unlink(redirections.stdoutPath.c_str());
        ::unlink(redirections.stderrPath.c_str());
        throw;
    }
    result.out = readFile(redirections.stdoutPath);
    result.err = readFile(redirections.stderrPath);
    ::unlink(redirections.stdoutPath.c_str());
    ::unlink(redirections.stderrPath.c_str());
    return result;
}

}  // namespace vantrel::testing
