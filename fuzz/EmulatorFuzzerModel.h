// The emulator fuzzer's model: one Emulator that lives across inputs, next to what it
// should hold (wallets, passwords, tokens, balances in units, transactions, region
// fetches), so that state built by one input is there for the next. Every answer is
// checked against it.
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "EmulatorFuzzerChecks.h"
#include "EmulatorFuzzerInput.h"
#include "Regions.h"

namespace vantrel::fuzz {

constexpr em::Units kInitialUnits = 100 * em::kUnitsPerCoin;
constexpr std::size_t kMinUserPasswordBytes = 8;
using vantrel::testing::kRegionNames;

struct TransactionModel {
    std::string from;
    std::string to;
    em::Units amount = 0;
    bool external = false;
    TimePoint time;
};

struct WalletModel {
    std::string id;
    std::string password;
    std::string token;    // the harness's own login
    std::string address;  // empty until first seen
    em::Units balance = kInitialUnits;
    em::Units earning = 0;
    std::vector<TransactionModel> transactions;
};

class Harness {
public:
    Harness();
    void runInput(std::string_view input);

private:
    em::EmulatorConfig config();
    TimePoint now() const;
    void runOne(std::string_view chunk);
    void moveClock(long long stepMs);
    std::string placeholder(char kind, std::size_t wallet);
    void ensureWallets(std::size_t count);
    void resetAll();
    static em::Request post(RouteId route, std::string body, std::string token = {});

    em::Response send(const em::Request& request);
    void check(const em::Request& request, const em::Response& response);
    WalletModel* findWallet(const std::string& id);
    WalletModel* walletOf(const em::Request& request);
    bool vpnTokenValid(const std::optional<std::string>& token) const;
    // A login's token; past the cap the wallet's oldest token stops working and leaves
    // the active-client counts.
    void addToken(const std::string& token, const std::string& walletId);
    bool checkOtherControl(const em::Request& request, const em::Response& response,
                           const json& body);

    // The wallet service (EmulatorFuzzerWallet.cpp).
    void onCreateWallet(const em::Response& response, const json& body);
    void onLogin(const em::Request& request, const em::Response& response, const json& body);
    void onWallet(const em::Request& request, const em::Response& response, const json& body);
    void onSetPassword(const em::Request& request, const em::Response& response, const json& body);
    void onTransaction(const em::Request& request, const em::Response& response, const json& body);
    void onTransfer(const em::Request& request, const em::Response& response, const json& body);
    void checkTransaction(const json& element, const TransactionModel& expected);
    void checkBalances();

    // The VPN service and the control endpoints.
    void onShadowsocks(const em::Request& request, const em::Response& response, const json& body);
    void onActiveClients(const em::Request& request, const em::Response& response,
                         const json& body);
    void onReset(const em::Response& response, const json& body);

    struct RegionAnswer {
        std::string server;
        double port = 0;
        std::string password;
    };

    const bool fresh_;
    long long nowMs_;
    em::Emulator emulator_;
    std::vector<WalletModel> wallets_;
    std::unordered_map<std::string, std::string> walletOfToken_;  // token -> wallet id
    // Each wallet's live tokens, oldest first: past the cap the oldest stops working.
    std::unordered_map<std::string, std::deque<std::string>> tokensOfWallet_;
    std::array<std::map<std::string, TimePoint>, std::size(kRegionNames)> lastFetch_;
    std::array<RegionAnswer, std::size(kRegionNames)> regionAnswers_;  // stable across resets
    std::size_t transactionCount_ = 0;
};

// The token of a request as the emulator reads it: the raw Authorization value, if any.
std::optional<std::string> tokenOf(const em::Request& request);

}  // namespace vantrel::fuzz
