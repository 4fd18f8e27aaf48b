/*
 * Drives the emulator's wallet endpoints over HTTP: creation, login, password change, balance,
 * history, transfer and reset. Most tests create wallets, log in for a token, act with it and then
 * read balances and histories back, to see exactly what changed or, after a refusal, that nothing
 * did. The helpers for balance and history throw on any status but 200, while transfer() returns
 * the raw answer so that refusals can be checked. The last two tests let eight threads, each with
 * its own client, work on one emulator, and judge the money after all have been joined.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "EmulatorTestSupport.h"

namespace vantrel::testing {
namespace {

// Asks for exactly three digits of milliseconds and a literal Z, as in "T03:04:05.678Z"; an offset
// such as +00:00 does not match.
const std::regex kIsoUtc(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z)");

// Throws on a refusal, because a function returning a number cannot use ASSERT and any number
// returned instead could pass for a balance. at() throws as well if the member is missing.
double balanceOf(BeastHttpClient& client, const std::string& token) {
    const HttpResponse response = client.get("/wallet", auth(token));
    if (response.status != 200) {
        throw std::runtime_error("/wallet answered " + std::to_string(response.status));
    }
    return bodyOf(response).at("balance").get<double>();
}

// The transactions come oldest first, so entry 0 of a new wallet is its funding.
json historyOf(BeastHttpClient& client, const std::string& token) {
    const HttpResponse response = client.get("/transaction", auth(token));
    if (response.status != 200) {
        throw std::runtime_error("/transaction answered " + std::to_string(response.status));
    }
    return bodyOf(response);
}

// The token alone decides who pays; the body names just the recipient and the amount.
HttpResponse transfer(BeastHttpClient& client, const std::string& token, const json& body) {
    return client.post("/transfer", body.dump(), auth(token));
}

// The member names are compared as a set, so an extra member fails as surely as a missing one. The
// helper returns void because it uses ASSERT, which leaves the helper but not the test that called
// it.
void expectTransactionShape(const json& t) {
    const std::set<std::string> expectedKeys = {
        "_id", "walletFrom", "walletTo", "amount", "isExternal", "time", "createdAt", "updatedAt"};
    std::set<std::string> keys;
    for (const auto& [key, value] : t.items()) {
        keys.insert(key);
    }
    EXPECT_EQ(keys, expectedKeys) << t.dump();
    for (const char* key : {"_id", "walletFrom", "walletTo"}) {
        EXPECT_TRUE(t[key].is_string()) << key;
    }
    EXPECT_TRUE(t["amount"].is_number());
    EXPECT_TRUE(t["isExternal"].is_boolean());
    for (const char* key : {"time", "createdAt", "updatedAt"}) {
        // Must hold before the next line, where get<std::string>() would throw on any other type.
        ASSERT_TRUE(t[key].is_string()) << key;
        EXPECT_TRUE(std::regex_match(t[key].get<std::string>(), kIsoUtc)) << t[key];
    }
}

TEST_F(EmulatorTest, NewWalletHasSecretsABalanceAndItsFundingTransaction) {
    // Two wallets, so that ids and passwords can be seen to differ from one wallet to the next.
    const WalletCredentials first = createWallet(client_);
    const WalletCredentials second = createWallet(client_);
    EXPECT_TRUE(std::regex_match(first.id, std::regex("[0-9a-f]{32}"))) << first.id;
    EXPECT_TRUE(std::regex_match(first.password, std::regex("[A-Za-z0-9]{16,}"))) << first.password;
    EXPECT_NE(first.id, second.id);
    EXPECT_NE(first.password, second.password);

    const HttpResponse loggedIn = login(client_, first.id, first.password);
    ASSERT_EQ(loggedIn.status, 200) << loggedIn.body;
    EXPECT_EQ(loggedIn.header("Content-Type"), "application/json");
    const json session = bodyOf(loggedIn);
    EXPECT_EQ(session["id"], first.id);
    const std::string token = session["token"].get<std::string>();
    EXPECT_TRUE(std::regex_match(token, std::regex("[0-9a-f]{32,}"))) << token;
    // tokenFor() logs in a second time with the same credentials.
    EXPECT_NE(tokenFor(client_, first), token) << "each login issues a fresh token";

    const json wallet = bodyOf(client_.get("/wallet", auth(token)));
    ASSERT_TRUE(wallet["address"].is_string());
    EXPECT_FALSE(wallet["address"].get<std::string>().empty());
    // 100 is what a wallet starts with when no --initial-balance is given; many tests below count
    // on it.
    EXPECT_EQ(wallet["balance"], 100.0);
    EXPECT_EQ(wallet["earningBalance"], 0.0);

    // The starting money is not just a number in the wallet: it is recorded as a transfer from
    // "external", which is why a fresh history has one entry.
    const json history = historyOf(client_, token);
    ASSERT_TRUE(history.is_array());
    ASSERT_EQ(history.size(), 1u);
    expectTransactionShape(history[0]);
    EXPECT_EQ(history[0]["walletFrom"], "external");
    EXPECT_EQ(history[0]["walletTo"], first.id);
    EXPECT_EQ(history[0]["amount"], 100.0);
    EXPECT_EQ(history[0]["isExternal"], true);
}

// Unlike the other endpoints, which answer 400 to malformed JSON, this one must not fail on a body
// it has no use for.
TEST_F(EmulatorTest, CreateWalletIgnoresWhateverBodyComes) {
    const HttpResponse response = client_.post("/createWallet", "{not json at all");
    EXPECT_EQ(response.status, 200) << response.body;
    EXPECT_TRUE(bodyOf(response).contains("walletId"));
}

TEST(EmulatorOptionsTest, InitialBalanceOptionFundsNewWallets) {
    // Besides an ordinary amount these are the edges: nothing at all, one unit of 0.00000001, and
    // ten million, the largest amount. The comparison is exact, so the reported number must parse
    // to the very double that the option's text gives. Even a balance of 0 has its funding entry,
    // since entry 0 is read below.
    for (const char* balance : {"250.5", "0", "0.00000001", "10000000"}) {
        SCOPED_TRACE(balance);
        EmulatorProcess emulator({"--initial-balance", balance});
        BeastHttpClient client(emulator.baseUrl());
        const std::string token = tokenFor(client, createWallet(client));
        EXPECT_EQ(balanceOf(client, token), std::stod(balance));
        EXPECT_EQ(historyOf(client, token)[0]["amount"], std::stod(balance));
    }
}

// An option given again counts as given last, in either spelling.
TEST(EmulatorOptionsTest, TheLastOfARepeatedOptionCounts) {
    // Were the first to win, the balance would be 5; were the two added up, 12.
    EmulatorProcess emulator({"--initial-balance=5", "--initial-balance", "7"});
    BeastHttpClient client(emulator.baseUrl());
    EXPECT_EQ(balanceOf(client, tokenFor(client, createWallet(client))), 7.0);
}

TEST_F(EmulatorTest, LoginRefusals) {
    const WalletCredentials wallet = createWallet(client_);
    const WalletCredentials other = createWallet(client_);
    struct Case {
        const char* name;
        std::string body;
        int status;
    };
    // 401 means a well-formed login that does not match, and an unknown wallet gets the same
    // status as a wrong password. 400 means a body of the wrong shape: not JSON, not an object, or
    // a member missing or not a string. The second wallet exists to show that a password is good
    // for its own wallet only.
    const std::vector<Case> cases = {
        {"wrong password", json{{"login", wallet.id}, {"password", wallet.password + "x"}}.dump(),
         401},
        {"another wallet's password",
         json{{"login", wallet.id}, {"password", other.password}}.dump(), 401},
        {"unknown wallet", json{{"login", "0123"}, {"password", wallet.password}}.dump(), 401},
        {"empty password", json{{"login", wallet.id}, {"password", ""}}.dump(), 401},
        {"password with a NUL byte appended",
         json{{"login", wallet.id}, {"password", wallet.password + std::string(1, '\0')}}.dump(),
         401},
        {"empty body", "", 400},
        {"malformed JSON", "{\"login\": ", 400},
        {"array body", json::array({wallet.id, wallet.password}).dump(), 400},
        {"missing login", json{{"password", wallet.password}}.dump(), 400},
        {"missing password", json{{"login", wallet.id}}.dump(), 400},
        {"login is a number", json{{"login", 5}, {"password", wallet.password}}.dump(), 400},
        {"password is null", json{{"login", wallet.id}, {"password", nullptr}}.dump(), 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectError(client_.post("/login", c.body), c.status);
    }
    // Refusals must not have disturbed the account, and extra members are ignored.
    const HttpResponse ok = client_.post(
        "/login", json{{"login", wallet.id}, {"password", wallet.password}, {"extra", 1}}.dump());
    EXPECT_EQ(ok.status, 200) << ok.body;
}

// Each of the four endpoints is called with each of the six credentials, 24 calls in all. Every
// one must be refused, and the checks at the end look for traces of any that acted.
TEST_F(EmulatorTest, ProtectedEndpointsRefuseMissingOrUnknownTokens) {
    const WalletCredentials wallet = createWallet(client_);
    const WalletCredentials other = createWallet(client_);
    const std::string token = tokenFor(client_, wallet);
    struct Endpoint {
        const char* method;
        const char* path;
        std::string body;
    };
    // The bodies would be accepted with a good token, so the token is the only reason left for a
    // refusal.
    const std::vector<Endpoint> endpoints = {
        {"GET", "/wallet", ""},
        {"GET", "/transaction", ""},
        {"POST", "/setUserPassword", json{{"userPassword", "a-new-password"}}.dump()},
        {"POST", "/transfer", json{{"walletTo", other.id}, {"amount", 10}}.dump()},
    };
    struct Credential {
        const char* name;
        std::optional<std::string> header;
    };
    // The header holds the bare token, without a scheme word. The case with one extra character
    // makes sure that a token is compared whole and not as a prefix.
    const std::vector<Credential> credentials = {
        {"no header", std::nullopt},
        {"empty token", ""},
        {"unknown token", std::string(64, 'a')},
        {"scheme word before the token", "Bearer " + token},
        {"token with an extra character", token + "0"},
        {"the wallet id instead of a token", wallet.id},
    };
    for (const Endpoint& endpoint : endpoints) {
        for (const Credential& credential : credentials) {
            SCOPED_TRACE(std::string(endpoint.method) + " " + endpoint.path + ", " +
                         credential.name);
            HttpHeaders headers;
            // "no header" must send nothing at all, while "empty token" sends a header with an
            // empty value; the optional keeps the two apart.
            if (credential.header) {
                headers = auth(*credential.header);
            }
            expectError(client_.request(endpoint.method, endpoint.path, headers, endpoint.body),
                        401);
        }
    }
    // None of the refused calls may have acted.
    EXPECT_EQ(login(client_, wallet.id, wallet.password).status, 200);
    // A transfer of 10 that slipped through would leave 90 here and a second entry in the history.
    // The token itself must also still work.
    EXPECT_EQ(balanceOf(client_, token), 100.0);
    EXPECT_EQ(historyOf(client_, token).size(), 1u);
}

TEST_F(EmulatorTest, PasswordChangeReplacesTheOldPasswordAndKeepsIssuedTokens) {
    const WalletCredentials wallet = createWallet(client_);
    // A second wallet that takes no part in the change, to show that it touches one wallet only.
    const WalletCredentials bystander = createWallet(client_);
    const std::string token = tokenFor(client_, wallet);

    const HttpResponse changed = client_.post(
        "/setUserPassword", json{{"userPassword", "correct horse"}}.dump(), auth(token));
    ASSERT_EQ(changed.status, 200) << changed.body;
    EXPECT_EQ(bodyOf(changed), json({{"ok", true}}));

    // The old password must fail and the new one work; otherwise the change was merely added or
    // not stored.
    expectError(login(client_, wallet.id, wallet.password), 401);
    EXPECT_EQ(login(client_, wallet.id, "correct horse").status, 200);
    EXPECT_EQ(client_.get("/wallet", auth(token)).status, 200) << "issued tokens stay valid";
    // The token chose which wallet changed: the other one still has its own password.
    EXPECT_EQ(login(client_, bystander.id, bystander.password).status, 200);
    expectError(login(client_, bystander.id, "correct horse"), 401);
}

// The shortest accepted password has 8 bytes, whatever number of characters they spell. A shorter
// one is no error in HTTP terms: the status is 200 and "ok" is false.
TEST_F(EmulatorTest, PasswordLengthIsCountedInBytes) {
    struct Case {
        const char* name;
        std::string password;
        bool accepted;
    };
    // "\xc3\xa9" is one character in two bytes of UTF-8. Four of them make 8 bytes and pass
    // although they are four characters; three make 6 bytes and fail.
    const std::vector<Case> cases = {
        {"empty", "", false},
        {"7 bytes", "1234567", false},
        {"8 bytes", "12345678", true},
        {"4 two-byte characters", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", true},
        {"3 two-byte characters", "\xc3\xa9\xc3\xa9\xc3\xa9", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new wallet for each case, since an accepted change would spoil the original password
        // for the next one.
        const WalletCredentials wallet = createWallet(client_);
        const std::string token = tokenFor(client_, wallet);
        const HttpResponse response = client_.post(
            "/setUserPassword", json{{"userPassword", c.password}}.dump(), auth(token));
        ASSERT_EQ(response.status, 200) << response.body;
        EXPECT_EQ(bodyOf(response), json({{"ok", c.accepted}}));
        // Exactly one of the two passwords may work afterwards: the new one if it was accepted,
        // the old one if not.
        EXPECT_EQ(login(client_, wallet.id, wallet.password).status, c.accepted ? 401 : 200);
        EXPECT_EQ(login(client_, wallet.id, c.password).status, c.accepted ? 200 : 401);
    }
}

TEST_F(EmulatorTest, PasswordChangeRefusesBadBodiesWithoutChangingAnything) {
    const WalletCredentials wallet = createWallet(client_);
    const std::string token = tokenFor(client_, wallet);
    struct Case {
        const char* name;
        std::string body;
    };
    // These bodies have the wrong shape and get 400, unlike a password that is too short. The
    // texts and the number are ten characters long, so length cannot be the reason; the number
    // must not be turned into a string.
    const std::vector<Case> cases = {
        {"empty body", ""},
        {"malformed JSON", "{\"userPassword\": \"abcdefghij\""},
        {"string body", "\"abcdefghij\""},
        {"missing member", json{{"password", "abcdefghij"}}.dump()},
        {"number", json{{"userPassword", 1234567890}}.dump()},
        {"array", json{{"userPassword", json::array({"abcdefghij"})}}.dump()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectError(client_.post("/setUserPassword", c.body, auth(token)), 400);
        // Checked after each case, so a body that did change the password is named by the trace.
        EXPECT_EQ(login(client_, wallet.id, wallet.password).status, 200);
    }
}

// Two funded wallets with a token for each. Both start with a balance of 100 and one history
// entry, the numbers that the tests below calculate from.
class TransferTest : public EmulatorTest {
protected:
    // Runs before each test, on the emulator that the base class holds; every call here needs it
    // to be up.
    void SetUp() override {
        source_ = createWallet(client_);
        target_ = createWallet(client_);
        sourceToken_ = tokenFor(client_, source_);
        targetToken_ = tokenFor(client_, target_);
    }

    WalletCredentials source_;
    WalletCredentials target_;
    std::string sourceToken_;
    std::string targetToken_;
};

// 100 less 30.5 leaves 69.5 on one side and makes 130.5 on the other. The answer is kept to be
// compared with what both histories show.
TEST_F(TransferTest, MovesFundsAndAppearsInBothHistories) {
    const HttpResponse response =
        transfer(client_, sourceToken_, {{"walletTo", target_.id}, {"amount", 30.5}});
    ASSERT_EQ(response.status, 200) << response.body;
    const json t = bodyOf(response);
    expectTransactionShape(t);
    EXPECT_EQ(t["walletFrom"], source_.id);
    EXPECT_EQ(t["walletTo"], target_.id);
    EXPECT_EQ(t["amount"], 30.5);
    EXPECT_EQ(t["isExternal"], false);

    EXPECT_EQ(balanceOf(client_, sourceToken_), 69.5);
    const json target = bodyOf(client_.get("/wallet", auth(targetToken_)));
    EXPECT_EQ(target["balance"], 130.5);
    // In units, 30.5 is 3,050,000,000 and one hundredth of it 30,500,000, which is 0.305. The test
    // compares doubles exactly, so an error in the last binary digit would fail it.
    EXPECT_EQ(target["earningBalance"], 0.305) << "1% of 30.5, exactly";
    EXPECT_EQ(bodyOf(client_.get("/wallet", auth(sourceToken_)))["earningBalance"], 0.0)
        << "only incoming transfers earn";

    for (const std::string* token : {&sourceToken_, &targetToken_}) {
        const json history = historyOf(client_, *token);
        ASSERT_EQ(history.size(), 2u);
        EXPECT_EQ(history[0]["isExternal"], true) << "oldest first";
        // The whole object must match: sender and recipient see the same id and the same times as
        // the answer gave.
        EXPECT_EQ(history[1], t);
    }
}

// Spending exactly the balance is allowed and leaves 0; the next transfer, however small, gets 409
// for lack of funds.
TEST_F(TransferTest, TheWholeBalanceCanGoButNotACentMore) {
    ASSERT_EQ(transfer(client_, sourceToken_, {{"walletTo", target_.id}, {"amount", 100}}).status,
              200);
    EXPECT_EQ(balanceOf(client_, sourceToken_), 0.0);
    expectError(transfer(client_, sourceToken_, {{"walletTo", target_.id}, {"amount", 0.01}}), 409);
}

// Amounts are whole units of 0.00000001: the smallest one moves exactly one unit, and
// the earning share rounds down to whole units.
TEST_F(TransferTest, TheSmallestAmountMovesExactlyOneUnit) {
    struct Case {
        double amount;
        double sourceAfter;
        double targetAfter;
        double earningAfter;
    };
    // The rows build on each other, because all of them use the same two wallets; their order
    // matters. Row two sends 150 units, whose 1% is 1.5 and rounds down to 1. Row three sends
    // 10,000,000 units and earns 100,000 more, which makes 100,001 units, or 0.00100001.
    const std::vector<Case> cases = {
        {0.00000001, 99.99999999, 100.00000001, 0},  // 1% of one unit rounds to nothing
        {0.0000015, 99.99999849, 100.00000151, 0.00000001},
        {0.1, 99.89999849, 100.10000151, 0.00100001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.amount);
        const HttpResponse response =
            transfer(client_, sourceToken_, {{"walletTo", target_.id}, {"amount", c.amount}});
        ASSERT_EQ(response.status, 200) << response.body;
        EXPECT_EQ(bodyOf(response)["amount"], c.amount);
        // Exact comparison again: balances must be the doubles nearest to the eight-decimal
        // numbers, with no drift from repeated sums.
        EXPECT_EQ(balanceOf(client_, sourceToken_), c.sourceAfter);
        const json target = bodyOf(client_.get("/wallet", auth(targetToken_)));
        EXPECT_EQ(target["balance"], c.targetAfter);
        EXPECT_EQ(target["earningBalance"], c.earningAfter);
    }
}

TEST_F(TransferTest, RefusalsChangeNothing) {
    struct Case {
        const char* name;
        std::string body;
        int status;
    };
    const std::string to = target_.id;
    // 400 is for a body or an amount that could never be right, 404 for a recipient that does not
    // exist, and 409 for a sound request that the balance does not cover. An amount beyond the
    // largest gets 400, not 409, although the wallet could not pay it either. "external" appears
    // as a sender in histories but is no wallet, hence 404. Amounts such as 1e400 and NaN are
    // written as raw text because dump() cannot produce them from a double.
    const std::vector<Case> cases = {
        {"zero", json{{"walletTo", to}, {"amount", 0}}.dump(), 400},
        {"negative", json{{"walletTo", to}, {"amount", -5}}.dump(), 400},
        {"underflows to zero", R"({"walletTo":")" + to + R"(","amount":1e-400})", 400},
        {"overflows", R"({"walletTo":")" + to + R"(","amount":1e400})", 400},
        {"NaN literal", R"({"walletTo":")" + to + R"(","amount":NaN})", 400},
        {"amount as a string", json{{"walletTo", to}, {"amount", "10"}}.dump(), 400},
        {"amount as a bool", json{{"walletTo", to}, {"amount", true}}.dump(), 400},
        {"amount missing", json{{"walletTo", to}}.dump(), 400},
        {"walletTo missing", json{{"amount", 10}}.dump(), 400},
        {"walletTo a number", json{{"walletTo", 7}, {"amount", 10}}.dump(), 400},
        {"body an array", json::array({to, 10}).dump(), 400},
        {"malformed JSON", "{\"walletTo\":", 400},
        {"to oneself", json{{"walletTo", source_.id}, {"amount", 10}}.dump(), 400},
        {"unknown wallet", json{{"walletTo", std::string(32, 'f')}, {"amount", 10}}.dump(), 404},
        {"the string external", json{{"walletTo", "external"}, {"amount", 10}}.dump(), 404},
        {"a cent too much", json{{"walletTo", to}, {"amount", 100.01}}.dump(), 409},
        {"largest double", json{{"walletTo", to}, {"amount", 1.7976931348623157e308}}.dump(), 400},
        {"smallest double", R"({"walletTo":")" + to + R"(","amount":5e-324})", 400},
        {"below one unit", json{{"walletTo", to}, {"amount", 7e-15}}.dump(), 400},
        {"not a whole number of units", json{{"walletTo", to}, {"amount", 1.5e-8}}.dump(), 400},
        {"past the largest amount", json{{"walletTo", to}, {"amount", 10000000.00000001}}.dump(),
         400},
    };
    // The cases share the two wallets, so anything that one of them moved or recorded would still
    // show in the checks after the loop.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectError(client_.post("/transfer", c.body, auth(sourceToken_)), c.status);
    }
    for (const std::string* token : {&sourceToken_, &targetToken_}) {
        const json wallet = bodyOf(client_.get("/wallet", auth(*token)));
        EXPECT_EQ(wallet["balance"], 100.0);
        EXPECT_EQ(wallet["earningBalance"], 0.0);
        // The one entry is the funding; a refused transfer leaves no record on either side.
        EXPECT_EQ(historyOf(client_, *token).size(), 1u);
    }
}

TEST_F(EmulatorTest, ResetForgetsWalletsAndTokens) {
    const WalletCredentials wallet = createWallet(client_);
    const std::string token = tokenFor(client_, wallet);

    // The emulator keeps running, so the same client goes on to use it after the reset.
    const HttpResponse reset = client_.post("/_emulator/reset");
    EXPECT_EQ(reset.status, 200) << reset.body;

    expectError(client_.get("/wallet", auth(token)), 401);
    expectError(login(client_, wallet.id, wallet.password), 401);
    const WalletCredentials fresh = createWallet(client_);
    const std::string freshToken = tokenFor(client_, fresh);
    // The old wallet must be gone as a recipient as well, not just for logging in.
    expectError(transfer(client_, freshToken, {{"walletTo", wallet.id}, {"amount", 1}}), 404);
    EXPECT_EQ(historyOf(client_, freshToken).size(), 1u);
}

// Units of 0.00000001, as the emulator keeps them; every balance it reports is one.
long long unitsOf(double value) { return std::llround(value * 1e8); }

// Transfers race from 8 threads over 4 wallets, with amounts from one unit to a fifth of
// all the money, so many are refused for short funds. Money must be conserved to the
// unit and each accepted transfer recorded exactly once on each side, with balances that
// replay from the accepted transfers alone.
TEST(EmulatorConcurrencyTest, ConcurrentTransfersConserveMoneyAndAreRecordedOnce) {
    // Eight threads with 40 attempts each make 320 transfers, while there are only four wallets to
    // collide on.
    constexpr int kWallets = 4;
    constexpr int kThreads = 8;
    constexpr int kTransfersPerThread = 40;
    // Four wallets hold the largest balance together, so no transfer is refused for
    // making one too large.
    constexpr long long kInitialUnits = 250'000'000'000'000;
    // This must agree with kInitialUnits: 2,500,000 times 100,000,000 units is
    // 250,000,000,000,000. Four such balances make ten million in money, the largest amount.
    EmulatorProcess emulator({"--initial-balance", "2500000"});
    BeastHttpClient setup(emulator.baseUrl());
    std::vector<WalletCredentials> wallets;
    std::vector<std::string> tokens;
    for (int i = 0; i < kWallets; ++i) {
        wallets.push_back(createWallet(setup));
        tokens.push_back(tokenFor(setup, wallets.back()));
    }

    // `from` and `to` are indexes into `wallets`. The amount is kept in whole units, so the sums
    // further down carry no rounding.
    struct Accepted {
        std::string id;
        int from;
        int to;
        long long units;
    };
    // Sized before the threads start and never resized after, and each thread appends to its own
    // list, so no lock is needed. The counter is shared by all of them and has to be atomic.
    std::vector<std::vector<Accepted>> accepted(kThreads);
    std::atomic<int> unexpected{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // `t` is captured by value, because the loop changes it while the thread runs. The rest is
        // captured by reference and outlives the threads, which are joined in this test.
        threads.emplace_back([&, t] {
            // A client of its own for each thread, so that the requests can really overlap at the
            // emulator.
            BeastHttpClient client(emulator.baseUrl());
            // Fixed seeds, 1 to 8, give each thread the same requests in every run; how the
            // threads interleave is what varies.
            std::mt19937_64 random(static_cast<unsigned>(t) + 1);
            for (int i = 0; i < kTransfersPerThread; ++i) {
                const int from = static_cast<int>(random() % kWallets);
                // The step of 1 to 3 never leads back to `from`, as a transfer to oneself would
                // get 400. From wallet 3, a step of 3 gives 6 % 4 = 2 and a step of 1 gives wallet
                // 0.
                const int to = (from + 1 + static_cast<int>(random() % (kWallets - 1))) % kWallets;
                // Tiny, everyday and huge amounts, most with all eight decimals.
                const unsigned long long bound[] = {100, 10'000'000'000, 200'000'000'000'000};
                // The three bounds take turns: up to 100 units, up to 100 in money, and up to two
                // million in money. Adding 1 keeps out zero, which would be refused with 400.
                const long long units = 1 + static_cast<long long>(random() % bound[i % 3]);
                // The units stay far below 2^53, so they convert exactly and the division gives
                // the double nearest to the eight-decimal amount.
                const HttpResponse response = transfer(
                    client, tokens[from], {{"walletTo", wallets[to].id}, {"amount", units / 1e8}});
                // Only accepted transfers are noted. 409 is expected here, and any other status is
                // counted and checked on the main thread after the joins.
                if (response.status == 200) {
                    accepted[t].push_back(
                        {bodyOf(response)["_id"].get<std::string>(), from, to, units});
                } else if (response.status != 409) {
                    ++unexpected;
                }
            }
        });
    }
    // The lists may be read only once all the threads have finished writing them.
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(unexpected.load(), 0);

    // Replays the accepted transfers from the starting balance. The order in which the emulator
    // applied them is unknown but does not matter, since they only add and subtract.
    std::vector<long long> expected(kWallets, kInitialUnits);
    std::map<std::string, Accepted> byId;
    for (const auto& list : accepted) {
        for (const Accepted& a : list) {
            expected[a.from] -= a.units;
            expected[a.to] += a.units;
            // emplace() refuses a key that it already holds, so `second` is false if two answers
            // carried the same id.
            EXPECT_TRUE(byId.emplace(a.id, a).second) << "duplicate id " << a.id;
        }
    }
    // With no accepted transfer at all, the checks below would pass without having tested
    // anything.
    ASSERT_FALSE(byId.empty());

    long long total = 0;
    std::map<std::string, int> appearances;
    for (int w = 0; w < kWallets; ++w) {
        SCOPED_TRACE("wallet " + std::to_string(w));
        const double balance = balanceOf(setup, tokens[w]);
        // Dividing the units gives the same double that the emulator must report; the next line
        // checks the way back, from number to units.
        EXPECT_EQ(balance, expected[w] / 1e8) << "exactly the number for its units";
        EXPECT_EQ(unitsOf(balance), expected[w]);
        EXPECT_GE(balance, 0.0);
        total += unitsOf(balance);
        const json history = historyOf(setup, tokens[w]);
        // Starts at 1 because entry 0 is the funding, which came with the wallet and has no entry
        // in `byId`.
        for (std::size_t i = 1; i < history.size(); ++i) {
            const std::string id = history[i]["_id"].get<std::string>();
            ++appearances[id];
            const auto found = byId.find(id);
            // Has to stop the test here, since the next lines use what was found.
            ASSERT_NE(found, byId.end()) << "unknown transaction " << id;
            EXPECT_EQ(history[i]["walletFrom"], wallets[found->second.from].id);
            EXPECT_EQ(history[i]["walletTo"], wallets[found->second.to].id);
            EXPECT_EQ(unitsOf(history[i]["amount"].get<double>()), found->second.units);
            // The entry must also concern the wallet whose history this is, not merely be a known
            // transfer.
            EXPECT_TRUE(history[i]["walletFrom"] == wallets[w].id ||
                        history[i]["walletTo"] == wallets[w].id);
        }
    }
    // Four times 250,000,000,000,000 units, whatever was moved between the wallets.
    EXPECT_EQ(total, kInitialUnits * kWallets);
    // The ids seen were all found in `byId`, so equal sizes mean that no accepted transfer is
    // missing from the histories.
    EXPECT_EQ(appearances.size(), byId.size());
    for (const auto& [id, count] : appearances) {
        EXPECT_EQ(count, 2) << id << " must be in the sender's and the recipient's history";
    }
}

// All threads spend from one wallet at once: the check for funds and the debit must be
// one step, or more than the balance goes out.
TEST_F(EmulatorTest, ConcurrentSpendingFromOneWalletNeverOverdraws) {
    // Eight threads with ten attempts each ask for 80 transfers of 7, or 560, from a balance of
    // 100. Most must therefore be refused, and the threads meet at the moment the money runs out.
    constexpr int kThreads = 8;
    constexpr int kAttemptsPerThread = 10;
    const WalletCredentials source = createWallet(client_);
    const std::string token = tokenFor(client_, source);
    std::vector<std::string> recipients;
    // Three recipients, so that the transfers have just the paying wallet in common. Only their
    // ids are kept, since nothing is ever spent from them.
    for (int i = 0; i < 3; ++i) {
        recipients.push_back(createWallet(client_).id);
    }
    std::atomic<int> accepted{0};
    std::atomic<int> unexpected{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            BeastHttpClient client(emulator_.baseUrl());
            for (int i = 0; i < kAttemptsPerThread; ++i) {
                // Shifting by the thread number makes neighbouring threads start with different
                // recipients: thread 0 with the first, thread 1 with the second.
                const std::string& to = recipients[static_cast<std::size_t>(t + i) % 3];
                const int status =
                    transfer(client, token, {{"walletTo", to}, {"amount", 7}}).status;
                if (status == 200) {
                    // 409 falls through both branches: running out of funds is the expected
                    // refusal here.
                    ++accepted;
                } else if (status != 409) {
                    ++unexpected;
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(unexpected.load(), 0);
    // Fourteen transfers take 98 and leave 2; a fifteenth would need 105. Fewer than 14 would mean
    // that a transfer was refused although the money was there.
    EXPECT_EQ(accepted.load(), 14) << "100 affords fourteen transfers of 7";
    EXPECT_EQ(balanceOf(client_, token), 2.0);
    // The fourteen transfers and the funding entry.
    EXPECT_EQ(historyOf(client_, token).size(), 15u);
}

}  // namespace
}  // namespace vantrel::testing
