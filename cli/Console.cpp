#include "Console.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iostream>
#include <iterator>
#include <string>
#include <utility>

namespace vantrel::cli {

namespace {

// The terminal settings to put back if a signal ends the process while echo
// is off. Written before the handlers are installed, read only by them.
termios savedTerminal;
volatile std::sig_atomic_t echoIsOff = 0;

constexpr int kRestoringSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void restoreTerminalAndReraise(int signal) {
    if (echoIsOff != 0) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &savedTerminal);
    }
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

// Echo off for the lifetime of the object, with signal handlers that undo it.
class EchoOff {
public:
    EchoOff() {
        if (::tcgetattr(STDIN_FILENO, &savedTerminal) != 0) {
            return;
        }
        struct sigaction action {};
        action.sa_handler = restoreTerminalAndReraise;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(kRestoringSignals); ++i) {
            ::sigaction(kRestoringSignals[i], &action, &previous_[i]);
        }
        termios quiet = savedTerminal;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        quiet.c_lflag |= ECHONL;  // the Enter key still moves to the next line
        echoIsOff = 1;
        active_ = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
        if (!active_) {
            restoreHandlers();
        }
    }

    ~EchoOff() {
        if (active_) {
            ::tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);  // keeps what was typed ahead
            restoreHandlers();
        }
    }

    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

private:
    void restoreHandlers() {
        echoIsOff = 0;
        for (std::size_t i = 0; i < std::size(kRestoringSignals); ++i) {
            ::sigaction(kRestoringSignals[i], &previous_[i], nullptr);
        }
    }

    bool active_ = false;
    struct sigaction previous_[std::size(kRestoringSignals)]{};
};

// Takes a "\r\n" ending off; the line, without it, must fit kLineLimit.
std::string withoutCarriageReturn(std::string line) {
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    if (line.size() > kLineLimit) {
        throw LineTooLong();
    }
    return line;
}

// A line may hold kLineLimit bytes and a '\r' before its '\n'.
constexpr std::size_t kRawLineLimit = kLineLimit + 1;

}  // namespace

LineTooLong::LineTooLong()
    : std::length_error("a line of input is longer than " + std::to_string(kLineLimit) + " bytes") {
}

std::optional<std::string> readFirstLine(std::istream& in) {
    std::string line;
    bool readAny = false;
    for (;;) {
        const int c = in.get();
        if (c == std::istream::traits_type::eof()) {
            break;
        }
        readAny = true;
        if (c == '\n') {
            break;
        }
        if (line.size() == kRawLineLimit) {
            throw LineTooLong();
        }
        line.push_back(static_cast<char>(c));
    }
    if (!readAny) {
        return std::nullopt;
    }
    return withoutCarriageReturn(std::move(line));
}

bool readerHasGone(int fd) {
    pollfd target{fd, POLLOUT, 0};
    return ::poll(&target, 1, 0) == 1 && (target.revents & (POLLERR | POLLHUP)) != 0;
}

std::optional<std::string> readFromTerminal(const std::string& prompt, std::ostream& promptOut) {
    std::string line;
    bool sawNewline = false;
    {
        EchoOff echoOff;  // before the prompt: nothing typed after it is echoed
        promptOut << prompt << std::flush;
        char c = 0;
        for (;;) {
            const ssize_t got = ::read(STDIN_FILENO, &c, 1);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            if (c == '\n') {
                sawNewline = true;
                break;
            }
            if (line.size() == kRawLineLimit) {
                promptOut << '\n' << std::flush;
                throw LineTooLong();  // echo comes back on the way out
            }
            line.push_back(c);
        }
    }
    if (!sawNewline) {
        promptOut << '\n' << std::flush;  // the terminal did not move on by itself
        if (line.empty()) {
            return std::nullopt;
        }
    }
    return withoutCarriageReturn(std::move(line));
}

SecretInput processSecretInput(std::ostream& promptOut) {
    SecretInput input;
    input.interactive = ::isatty(STDIN_FILENO) == 1;
    if (input.interactive) {
        input.read = [&promptOut](const std::string& prompt) {
            return readFromTerminal(prompt, promptOut);
        };
    } else {
        input.read = [](const std::string&) { return readFirstLine(std::cin); };
    }
    return input;
}

std::optional<std::string> variable(const Console& console, const char* name) {
    if (!console.environment) {
        return std::nullopt;
    }
    std::optional<std::string> value = console.environment(name);
    if (value && value->empty()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace vantrel::cli
