/*
 * Starts the emulator as a child process, learns its port from the first line it prints, and stops
 * it on destruction. The child's standard output goes into a pipe that the constructor reads and
 * then closes, so construction succeeds only once the port is known.
 */
#include "EmulatorLink.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

extern char** environ;

namespace vantrel {
namespace bench {

namespace {

// Reads the child's first line of output, waiting at most `seconds`.
std::string firstLine(int fd, int seconds) {
    std::string line;
    // One deadline covers all the reads: if part of the line comes after 4 of 10 seconds, the next
    // poll waits at most 6.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (line.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        char chunk[256];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) {
            break;
        }
        line.append(chunk, static_cast<std::size_t>(n));
    }
    return line.substr(0, line.find('\n'));
}

}  // namespace

EmulatorProcess::EmulatorProcess(const std::string& binary,
                                 const std::vector<std::string>& arguments) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> words{binary, "--host", "127.0.0.1", "--port", "0", "--quiet"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        // These pointers refer into words, which must not change until posix_spawn has returned.
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    const int spawned = posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (spawned != 0) {
        ::close(pipeFds[0]);
        throw std::runtime_error("cannot start " + binary);
    }
    const std::string line = firstLine(pipeFds[0], 10);
    ::close(pipeFds[0]);
    const std::size_t colon = line.rfind(':');
    if (line.compare(0, 13, "Listening on ") != 0 || colon == std::string::npos) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        throw std::runtime_error("the emulator did not say where it listens: " + line);
    }
    port_ = static_cast<std::uint16_t>(std::stoul(line.substr(colon + 1)));
}

// Waits until the child has exited, so that it does not remain as a zombie.
EmulatorProcess::~EmulatorProcess() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
}

}  // namespace bench
}  // namespace vantrel
