// The end of a real program that a test started as its peer (nginx,
// tinyproxy, openssl s_server) in a folder of its own.
#ifndef VANTREL_TESTS_PEER_PROCESS_H
#define VANTREL_TESTS_PEER_PROCESS_H

#include <sys/types.h>

#include <filesystem>

namespace vantrel {
namespace testing {

// Stops the peer (SIGTERM, then waits for it) when `pid` names one, and
// removes its folder when `folder` names one; both are left empty.
void endPeer(pid_t& pid, std::filesystem::path& folder);

}  // namespace testing
}  // namespace vantrel

#endif
