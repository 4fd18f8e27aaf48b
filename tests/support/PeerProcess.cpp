/*
 * Ends a child process and deletes its folder, clearing both so that a second call finds nothing
 * to do.
 */
#include "PeerProcess.h"

#include <signal.h>
#include <sys/wait.h>

namespace vantrel {
namespace testing {

void endPeer(pid_t& pid, std::filesystem::path& folder) {
    // To kill, 0 or -1 would mean many processes.
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        int status = 0;
        ::waitpid(pid, &status, 0);
        pid = -1;
    }
    if (!folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        folder.clear();
    }
}

}  // namespace testing
}  // namespace vantrel
