// Helpers for tests that run the library against the real emulator process.
#ifndef VANTREL_TESTS_E2E_SUPPORT_H
#define VANTREL_TESTS_E2E_SUPPORT_H

#include <VantrelRestApiClient/WalletRestApiClient.h>
#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "EmulatorProcess.h"
#ifdef VANTREL_E2E_THROUGH_PRISM
#include "ContractService.h"
#endif

namespace vantrel {
namespace testing {

// A random token for --vpn-token, so that no test carries a fixed secret.
inline std::string randomToken() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("RAND_bytes failed");
    static const char digits[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += digits[b >> 4];
        token += digits[b & 15];
    }
    return token;
}

// The emulator's arguments for the suites that share the contract run (see
// ServiceUnderTest): one VPN token per process.
inline const std::string& e2eVpnToken() {
    static const std::string token = randomToken();
    return token;
}

inline std::vector<std::string> e2eEmulatorArgs() {
    return {"--vpn-token", e2eVpnToken(), "--initial-balance", "250"};
}

// The services a test talks to: an emulator of the test's own, started with `args`.
// Built for the contract run, it is instead one emulator for the whole program, emptied
// for each test, behind a Prism proxy that checks every exchange against the services'
// document (tests/contract).
class ServiceUnderTest {
public:
    explicit ServiceUnderTest(const std::vector<std::string>& args) {
#ifdef VANTREL_E2E_THROUGH_PRISM
        baseUrl_ = sharedContractService(args).freshBaseUrl();
#else
        emulator_ = std::make_unique<EmulatorProcess>(args);
        baseUrl_ = emulator_->baseUrl();
#endif
    }
    const std::string& baseUrl() const { return baseUrl_; }

private:
    std::unique_ptr<EmulatorProcess> emulator_;
    std::string baseUrl_;
};

struct Wallet {
    std::string id;
    std::string password;
    std::string token;
};

// Creates a wallet and logs in to it through the library.
inline Wallet createAndLogIn(WalletRestApiClient& client) {
    Wallet wallet;
    char id[256], password[256], token[256], loginId[256];
    if (!client.CreateWallet(id, 255, password, 255)) {
        ADD_FAILURE() << "CreateWallet: " << client.LastError();
        return wallet;
    }
    if (!client.LoginToWallet(id, password, token, 255, loginId, 255)) {
        ADD_FAILURE() << "LoginToWallet: " << client.LastError();
        return wallet;
    }
    EXPECT_STREQ(loginId, id);
    wallet.id = id;
    wallet.password = password;
    wallet.token = token;
    return wallet;
}

}  // namespace testing
}  // namespace vantrel

#endif
