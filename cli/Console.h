// What a run of the command line talks to: its output streams, its
// environment and where secrets come from. main() wires the real process;
// tests can wire strings.
#ifndef VANTREL_CLI_CONSOLE_H
#define VANTREL_CLI_CONSOLE_H

#include <cstddef>
#include <functional>
#include <istream>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>

namespace vantrel::cli {

// Where passwords come from. Never the command line.
struct SecretInput {
    // True when a person types at a terminal: a new password is then asked
    // twice. False for piped input, which gives one line per secret.
    bool interactive = false;
    // Reads one secret, showing `prompt` first when interactive; empty when
    // there is none (end of input).
    std::function<std::optional<std::string>(const std::string& prompt)> read;
};

struct Console {
    std::ostream& out;
    std::ostream& err;
    // The value of an environment variable; empty when it is unset.
    std::function<std::optional<std::string>(const std::string& name)> environment;
    SecretInput secrets;
};

// The environment variable `name` as every command reads it: empty counts as
// unset.
std::optional<std::string> variable(const Console& console, const char* name);

// The longest line read as a token or a password, without its line ending:
// 64 KiB, far more than any the services give out, and all that a token file
// like /dev/zero or an endless standard input can make the command hold.
constexpr std::size_t kLineLimit = 64 * 1024;

// A line longer than kLineLimit. Nothing of it is used.
class LineTooLong : public std::length_error {
public:
    LineTooLong();
};

// The first line of `in` without its line ending ("\n" or "\r\n"); empty at
// the end of input with nothing read. Reads at most kLineLimit + 2 bytes:
// throws LineTooLong when the line goes on past that.
std::optional<std::string> readFirstLine(std::istream& in);

// Shows `prompt` on `promptOut`, then reads a line from the terminal on
// standard input with echo turned off. Echo comes back afterwards, also
// when a signal ends the process while it waits. Throws LineTooLong like
// readFirstLine.
std::optional<std::string> readFromTerminal(const std::string& prompt, std::ostream& promptOut);

// True when `fd` is a pipe (or socket) whose reader has gone, as when
// `vantrel ... | head -c1` has read what it wanted: writing there fails with
// EPIPE (SIGPIPE is ignored).
bool readerHasGone(int fd);

// The SecretInput of this process: the terminal when standard input is one,
// else the lines of standard input.
SecretInput processSecretInput(std::ostream& promptOut);

}  // namespace vantrel::cli

#endif
