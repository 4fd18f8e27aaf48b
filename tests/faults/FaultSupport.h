// An emulator holding one wallet that every operation of the library can use, and a
// way to add fault rules to it.
#ifndef VANTREL_TESTS_FAULT_SUPPORT_H
#define VANTREL_TESTS_FAULT_SUPPORT_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "BeastHttpClient.h"
#include "EmulatorProcess.h"
#include "Operations.h"

namespace vantrel {
namespace testing {

using json = nlohmann::json;

// The wallet "alice" (password "secret", token kToken, so the VPN endpoints take it too)
// with one transaction, so that every operation of allOperations() succeeds.
inline std::string fixtureState() {
    return json{{"wallets", {{{"id", "alice"}, {"password", "secret"}, {"balance", 90}}}},
                {"transactions",
                 {{{"_id", "t1"},
                   {"walletFrom", "alice"},
                   {"walletTo", "bob"},
                   {"amount", 10},
                   {"isExternal", false},
                   {"time", "2026-12-22T17:42:21.123Z"}}}},
                {"tokens", {{{"token", kToken}, {"walletId", "alice"}}}}}
        .dump();
}

// The fixture in a file for --state, removed with the object.
class FixtureFile {
public:
    FixtureFile() {
        char name[] = "/tmp/vantrel-fault-fixture-XXXXXX";
        const int fd = ::mkstemp(name);
        if (fd < 0) {
            throw std::runtime_error("mkstemp failed");
        }
        ::close(fd);
        path_ = name;
        std::ofstream(path_) << fixtureState();
    }
    ~FixtureFile() { ::unlink(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

inline void addFaultRules(const std::string& baseUrl, const json& rules) {
    testing::BeastHttpClient control(baseUrl);
    const testing::HttpResponse response = control.post("/_emulator/faults", rules.dump());
    if (response.status != 200) {
        throw std::runtime_error("the emulator refused the rules: " + response.body);
    }
}

inline json emulatorState(const std::string& baseUrl) {
    return json::parse(testing::BeastHttpClient(baseUrl).get("/_emulator/state").body);
}

}  // namespace testing
}  // namespace vantrel

#endif
