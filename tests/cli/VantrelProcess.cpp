/*
 * Starts a program as a child process, either with three pipes or on a pseudo-terminal, collects
 * what it prints and turns its end into an exit status. Both ways first build the argument and
 * environment arrays, then send input through writeAll, read in a poll loop until the output ends
 * or the hang guard runs out, and reap the child with waitpid. The piped way writes its whole
 * input before it reads anything, while the terminal way types a reply only once the matching
 * prompt has been seen. A piped run also leaves SIGPIPE ignored in the calling process.
 */
#include "VantrelProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

#ifndef VANTREL_CLI_PATH
#error "VANTREL_CLI_PATH must name the vantrel executable"
#endif
#ifndef VANTREL_CLI_LSAN_SUPPRESSIONS
#error "VANTREL_CLI_LSAN_SUPPRESSIONS must name lsan-cpprest.supp"
#endif

namespace vantrel::testing {

namespace {

// Only a guard against a child that hangs (for instance on a prompt); no test
// measures time.
constexpr auto kHangGuard = std::chrono::seconds(60);

// Owns both ends of a pipe. -1 marks an end as closed, so closing twice is harmless and the
// destructor also cleans up when an exception leaves runVantrel early.
struct Pipe {
    int read = -1;
    int write = -1;
    Pipe() {
        int fds[2];
        // Close-on-exec keeps these descriptors out of the child, which gets only the copies made
        // by dup2. Otherwise it would hold the write end of its own standard input and never see
        // the end of it.
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            throw std::system_error(errno, std::generic_category(), "pipe2");
        }
        read = fds[0];
        write = fds[1];
    }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    void closeRead() {
        if (read >= 0) ::close(read);
        read = -1;
    }
    void closeWrite() {
        if (write >= 0) ::close(write);
        write = -1;
    }
};

std::vector<std::string> childEnvironment(const std::map<std::string, std::string>& extra) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, "VANTREL_", 8) != 0) {
            result.emplace_back(*entry);
        }
    }
    for (const auto& [name, value] : extra) {
        result.push_back(name + "=" + value);
    }
    // See lsan-cpprest.supp; without a sanitizer the variable does nothing.
    const std::string suppressions =
        std::string("print_suppressions=0:suppressions=") + VANTREL_CLI_LSAN_SUPPRESSIONS;
    // An inherited LSAN_OPTIONS is extended, not replaced: "LSAN_OPTIONS=verbosity=1" becomes
    // "LSAN_OPTIONS=verbosity=1:print_suppressions=0:suppressions=" and the path.
    const auto lsan = std::find_if(result.begin(), result.end(), [](const std::string& entry) {
        return entry.rfind("LSAN_OPTIONS=", 0) == 0;
    });
    if (lsan == result.end()) {
        result.push_back("LSAN_OPTIONS=" + suppressions);
    } else {
        *lsan += ":" + suppressions;
    }
    return result;
}

void writeAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        // One write may take only a part. If 4 of 10 bytes went out, the next round starts at
        // offset 4 with 6 left.
        const ssize_t wrote = ::write(fd, text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return;  // the child closed its input early: fine, it read enough
        done += static_cast<std::size_t>(wrote);
    }
}

// Follows the shell's convention: exit(3) gives 3, and an end by SIGKILL (9) gives 128 + 9 = 137.
int statusOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return -1;
}

}  // namespace

CliRun runVantrel(const std::vector<std::string>& args, const CliInput& input) {
    // A child that exits before reading its input must not end the test.
    std::signal(SIGPIPE, SIG_IGN);

    std::vector<std::string> argvText = {VANTREL_CLI_PATH};
    argvText.insert(argvText.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into the strings of argvText, so that vector must be complete before
    // this loop and stay unchanged until the spawn. The same holds for envText and envp.
    for (auto& arg : argvText) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> envText = childEnvironment(input.environment);
    std::vector<char*> envp;
    for (auto& entry : envText) envp.push_back(entry.data());
    envp.push_back(nullptr);

    Pipe in, out, err;
    // The reader has to go before the spawn, so that even the child's first write to standard
    // output finds none. The read loop then sees -1 for this end and waits for standard error
    // alone.
    if (input.outputClosed) {
        out.closeRead();
    }
    // SIGPIPE as a shell leaves it, not ignored as in this process.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // An ignored signal stays ignored across exec. Without this reset a write to a closed pipe
    // would only fail with EPIPE, and the child could not end by SIGPIPE with status 128 + 13 =
    // 141.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.read, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write, 1);
    posix_spawn_file_actions_adddup2(&actions, err.write, 2);
    pid_t pid = -1;
    // posix_spawn returns the error number instead of setting errno, so rc is what goes into the
    // exception.
    const int rc = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
        throw std::system_error(rc, std::generic_category(), "posix_spawn " + argvText[0]);
    }
    // The child has its own copies now. If the write ends stayed open here, the reads below would
    // never meet an end of file and the loop would run into the hang guard.
    in.closeRead();
    out.closeWrite();
    err.closeWrite();

    // Small inputs fit the pipe: writing first cannot block on a child that
    // waits for us to read its output. A larger one is only for a child that
    // reads it before it writes more than a pipe holds.
    writeAll(in.write, input.stdinText);
    in.closeWrite();

    CliRun run;
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    bool killed = false;
    while (out.read >= 0 || err.read >= 0) {
        pollfd fds[2] = {{out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
        // The 100 ms limit lets the deadline be checked even while the child is silent. poll skips
        // a negative descriptor, and fds is rebuilt each round with revents at 0, so nothing is
        // read after a timeout or an interruption.
        const int ready = ::poll(fds, 2, 100);
        if (ready < 0 && errno != EINTR) break;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A closed pipe with no data left may report POLLHUP without POLLIN. It must still be
            // read, because the read of 0 bytes is what closes this end and lets the loop finish.
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            char chunk[4096];
            const ssize_t got = ::read(fds[i].fd, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            Pipe& pipe = i == 0 ? out : err;
            if (got <= 0) {
                pipe.closeRead();
                continue;
            }
            (i == 0 ? run.out : run.err).append(chunk, static_cast<std::size_t>(got));
        }
    }
    int waitStatus = 0;
    while (::waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR) {
    }
    // A run stopped by the hang guard gives -1 and not 137, which tells it apart from a child that
    // something else killed.
    run.exitStatus = killed ? -1 : statusOf(waitStatus);
    return run;
}

std::string vantrelPath() { return VANTREL_CLI_PATH; }

CliRun runVantrelOnTerminal(const std::vector<std::string>& args,
                            const std::vector<TerminalStep>& steps) {
    std::vector<std::string> argv = {VANTREL_CLI_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return runOnTerminal(argv, steps);
}

// execve does not search PATH, so argv[0] must be a usable path. A failed exec cannot throw in the
// caller; it shows up as exit status 127.
CliRun runOnTerminal(const std::vector<std::string>& argvIn,
                     const std::vector<TerminalStep>& steps) {
    // Everything the child needs exists before fork(): it only calls execve.
    std::vector<std::string> argvText = argvIn;
    std::vector<char*> argv;
    for (auto& arg : argvText) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> envText = childEnvironment({});
    std::vector<char*> envp;
    for (auto& entry : envText) envp.push_back(entry.data());
    envp.push_back(nullptr);

    int master = -1;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) {
        throw std::system_error(errno, std::generic_category(), "forkpty");
    }
    // Between fork and exec only async-signal-safe calls are allowed, since another thread may
    // have held a lock at the fork. _exit skips the exit handlers and stream buffers copied from
    // the parent.
    if (pid == 0) {
        ::signal(SIGPIPE, SIG_DFL);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }

    CliRun run;
    const auto deadline = std::chrono::steady_clock::now() + kHangGuard;
    std::size_t step = 0;
    std::size_t searchFrom = 0;  // each prompt is looked for after the previous one
    bool killed = false;
    for (;;) {
        // The search covers the text gathered so far, not just the last chunk, so a prompt split
        // over two reads is found. It comes before the poll because one chunk may already hold the
        // next prompt too. If the child ends early, the remaining steps are dropped without an
        // error.
        if (step < steps.size()) {
            const auto found = run.out.find(steps[step].prompt, searchFrom);
            if (found != std::string::npos) {
                // Two steps with the same prompt need it to appear twice: found at 10 with 10
                // characters, the next search starts at 20.
                searchFrom = found + steps[step].prompt.size();
                writeAll(master, steps[step].reply);
                ++step;
                continue;
            }
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            killed = true;
            break;
        }
        pollfd pfd{master, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, 100);
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) continue;
        char chunk[4096];
        const ssize_t got = ::read(master, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // EIO once the child has closed the terminal
        run.out.append(chunk, static_cast<std::size_t>(got));
    }
    ::close(master);
    int waitStatus = 0;
    while (::waitpid(pid, &waitStatus, 0) < 0 && errno == EINTR) {
    }
    run.exitStatus = killed ? -1 : statusOf(waitStatus);
    return run;
}

// Arguments are joined with plain spaces and no quoting, so one that contains a space reads like
// two.
std::string describe(const std::vector<std::string>& args, const CliRun& run) {
    std::string text = "vantrel";
    for (const auto& arg : args) text += " " + arg;
    return text + "\n  exit status: " + std::to_string(run.exitStatus) + "\n  stdout: " + run.out +
           "\n  stderr: " + run.err;
}

}  // namespace vantrel::testing
