// A vantrel-emulator process started by the benchmark; HttpConnection.h
// talks to it.
#ifndef VANTREL_BENCH_EMULATOR_LINK_H
#define VANTREL_BENCH_EMULATOR_LINK_H

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vantrel {
namespace bench {

class EmulatorProcess {
public:
    // Starts `binary` on 127.0.0.1, a free port, with `arguments` added;
    // waits for its "Listening on" line. Throws on failure.
    EmulatorProcess(const std::string& binary, const std::vector<std::string>& arguments);
    ~EmulatorProcess();  // SIGTERM, then waits for it
    EmulatorProcess(const EmulatorProcess&) = delete;
    EmulatorProcess& operator=(const EmulatorProcess&) = delete;

    std::uint16_t port() const { return port_; }

private:
    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace bench
}  // namespace vantrel

#endif
