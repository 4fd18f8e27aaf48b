// Shared by the command line's tests: an emulator for the suite, and small
// readers of what `vantrel` prints.
#ifndef VANTREL_TESTS_CLI_CLI_TEST_SUPPORT_H
#define VANTREL_TESTS_CLI_CLI_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "EmulatorProcess.h"
#include "Regions.h"
#include "VantrelProcess.h"

namespace vantrel::testing {

// Accepted by the emulator's VPN endpoints without a wallet.
inline const std::string kVpnToken = "cli-test-vpn-token";

// One emulator per suite, stopped by the suite.
class CliTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        emulator_ = std::make_unique<EmulatorProcess>(
            std::vector<std::string>{"--host", "127.0.0.1", "--vpn-token", kVpnToken});
    }
    static void TearDownTestSuite() {
        if (emulator_) {
            EXPECT_EQ(emulator_->stop(), 0) << "the emulator did not stop cleanly";
            emulator_.reset();
        }
    }

    static const std::string& url() { return emulator_->baseUrl(); }

    // vantrel ARGS --url URL
    static CliRun vantrel(std::vector<std::string> args, const CliInput& input = {}) {
        args.push_back("--url");
        args.push_back(url());
        return runVantrel(args, input);
    }

    struct Wallet {
        std::string id;
        std::string password;
    };

    static Wallet createWallet() {
        const CliRun run = vantrel({"wallet", "create", "--json"});
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        const auto object = nlohmann::json::parse(run.out);
        return {object.at("walletId").get<std::string>(), object.at("password").get<std::string>()};
    }

    static std::string login(const Wallet& wallet) {
        const CliRun run =
            vantrel({"wallet", "login", "--json", "--id", wallet.id}, {wallet.password + "\n", {}});
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        return nlohmann::json::parse(run.out).at("token").get<std::string>();
    }

private:
    static inline std::unique_ptr<EmulatorProcess> emulator_;
};

// The one JSON object that a --json run printed: exactly one line.
inline nlohmann::json onlyJsonObject(const std::string& out) {
    EXPECT_FALSE(out.empty());
    EXPECT_EQ(out.find('\n'), out.size() - 1) << "not one line: " << out;
    nlohmann::json value = nlohmann::json::parse(out);
    EXPECT_TRUE(value.is_object()) << out;
    return value;
}

// The value of a readable "Label: value" line; empty when there is none.
inline std::optional<std::string> readableField(const std::string& out, const std::string& label) {
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(label + ":", 0) == 0) {
            const auto begin = line.find_first_not_of(' ', label.size() + 1);
            return begin == std::string::npos ? std::string() : line.substr(begin);
        }
    }
    return std::nullopt;
}

inline bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace vantrel::testing

#endif
