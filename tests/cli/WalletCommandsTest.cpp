// The wallet commands against the emulator: the whole flow in both output
// modes, and how passwords are read from standard input.
#include "CliTestSupport.h"

namespace vantrel::testing {
namespace {

using nlohmann::json;

// nlohmann::json keeps object members sorted by key, so the expected lists are written in
// alphabetical order, and comparing them catches missing and added members alike.
std::vector<std::string> keysOf(const json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

// The steps build on each other and their order matters: the id, password and token printed early
// are the input of later commands, and the history at the end depends on what ran before.
TEST_F(CliTest, WholeWalletFlowInReadableAndJsonOutput) {
    // create, readable: the printed id and password are what logging in takes.
    const CliRun created = vantrel({"wallet", "create"});
    ASSERT_EQ(created.exitStatus, 0) << created.err;
    EXPECT_EQ(created.err, "");
    const auto id = readableField(created.out, "Wallet id");
    const auto password = readableField(created.out, "Password");
    // Stops the test when a field is missing, because the lines below dereference both.
    ASSERT_TRUE(id && password) << created.out;
    EXPECT_EQ(id->size(), 32u) << *id;
    EXPECT_EQ(password->size(), 20u) << *password;

    // login, readable
    const CliRun loggedIn = vantrel({"wallet", "login", "--id", *id}, {*password + "\n", {}});
    ASSERT_EQ(loggedIn.exitStatus, 0) << loggedIn.err;
    EXPECT_EQ(readableField(loggedIn.out, "Wallet id"), id);
    const auto token = readableField(loggedIn.out, "Token");
    ASSERT_TRUE(token && !token->empty()) << loggedIn.out;

    // status, both modes
    const CliRun status = vantrel({"wallet", "status", "--token", *token});
    ASSERT_EQ(status.exitStatus, 0) << status.err;
    EXPECT_EQ(readableField(status.out, "Balance"), "100");
    EXPECT_EQ(readableField(status.out, "Earning balance"), "0");
    const CliRun statusJson = vantrel({"wallet", "status", "--token", *token, "--json"});
    ASSERT_EQ(statusJson.exitStatus, 0) << statusJson.err;
    // Parsed values are compared, so spacing and member order do not matter, but an extra member
    // does.
    EXPECT_EQ(onlyJsonObject(statusJson.out), json::parse(R"({"balance":100,"earningBalance":0})"));

    // set-password: refused as too short, then accepted
    const CliRun refused = vantrel({"wallet", "set-password", "--token", *token}, {"short\n", {}});
    EXPECT_EQ(refused.exitStatus, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "error: the service refused the new password\n");
    const std::string newPassword = "a-new-password-42";
    const CliRun changed =
        vantrel({"wallet", "set-password", "--token", *token, "--json"}, {newPassword + "\n", {}});
    ASSERT_EQ(changed.exitStatus, 0) << changed.err;
    EXPECT_EQ(onlyJsonObject(changed.out), json::parse(R"({"ok":true})"));
    // Sets the same password again just to see the readable answer. It needs the service to accept
    // an unchanged password and the token to outlive the first change.
    const CliRun changedReadable =
        vantrel({"wallet", "set-password", "--token", *token}, {newPassword + "\n", {}});
    ASSERT_EQ(changedReadable.exitStatus, 0) << changedReadable.err;
    EXPECT_TRUE(contains(changedReadable.out, "changed")) << changedReadable.out;

    // the old password is refused, the new one accepted
    const CliRun oldLogin = vantrel({"wallet", "login", "--id", *id}, {*password + "\n", {}});
    EXPECT_EQ(oldLogin.exitStatus, 1);
    EXPECT_EQ(oldLogin.out, "");
    EXPECT_EQ(
        oldLogin.err,
        "error: Cannot login to the wallet. Status code: 401; the service says: wrong wallet id or "
        "password\n");
    const CliRun newLogin =
        vantrel({"wallet", "login", "--id", *id, "--json"}, {newPassword + "\n", {}});
    ASSERT_EQ(newLogin.exitStatus, 0) << newLogin.err;
    const json loginObject = onlyJsonObject(newLogin.out);
    EXPECT_EQ(keysOf(loginObject), (std::vector<std::string>{"token", "walletId"}));
    EXPECT_EQ(loginObject.at("walletId"), *id);
    // A second login must hand out a token of its own. The first one stays in use below, so it has
    // to survive both the password change and this login.
    EXPECT_NE(loginObject.at("token"), *token);

    // history: the initial credit, in both modes
    const CliRun history = vantrel({"wallet", "history", "--token", *token, "--json"});
    ASSERT_EQ(history.exitStatus, 0) << history.err;
    const json transactions = onlyJsonObject(history.out).at("transactions");
    // Exactly one entry also shows that logins and password changes leave no trace in the history.
    ASSERT_EQ(transactions.size(), 1u) << history.out;
    const json& credit = transactions.at(0);
    EXPECT_EQ(keysOf(credit),
              (std::vector<std::string>{"amount", "createdAt", "id", "isExternal", "time",
                                        "updatedAt", "walletFrom", "walletTo"}));
    EXPECT_EQ(credit.at("walletFrom"), "external");
    EXPECT_EQ(credit.at("walletTo"), *id);
    // Numbers compare by value here, so 100 and 100.0 in the answer both match.
    EXPECT_EQ(credit.at("amount"), 100.0);
    EXPECT_EQ(credit.at("isExternal"), true);
    EXPECT_FALSE(credit.at("time").get<std::string>().empty());

    const CliRun table = vantrel({"wallet", "history", "--token", *token});
    ASSERT_EQ(table.exitStatus, 0) << table.err;
    std::istringstream lines(table.out);
    // Expects a header and one row; the third read must fail.
    std::string header, row, extra;
    ASSERT_TRUE(std::getline(lines, header) && std::getline(lines, row)) << table.out;
    EXPECT_FALSE(std::getline(lines, extra)) << table.out;
    EXPECT_EQ(header.rfind("TIME", 0), 0u) << header;
    // The cells are looked for anywhere in the row, so column order and widths are left open. The
    // true of isExternal has to appear as "yes".
    for (const std::string& cell :
         {credit.at("time").get<std::string>(), credit.at("id").get<std::string>(),
          std::string("external"), *id, std::string("100"), std::string("yes")}) {
        EXPECT_TRUE(contains(row, cell)) << cell << " missing in " << row;
    }
}

TEST_F(CliTest, CreateGivesDistinctWalletsAndExactJsonMembers) {
    const CliRun first = vantrel({"wallet", "create", "--json"});
    const CliRun second = vantrel({"wallet", "create", "--json"});
    ASSERT_EQ(first.exitStatus, 0) << first.err;
    ASSERT_EQ(second.exitStatus, 0) << second.err;
    const json a = onlyJsonObject(first.out);
    const json b = onlyJsonObject(second.out);
    EXPECT_EQ(keysOf(a), (std::vector<std::string>{"password", "walletId"}));
    EXPECT_NE(a.at("walletId"), b.at("walletId"));
    EXPECT_NE(a.at("password"), b.at("password"));
}

// A password that was read from standard input shows up in no output, whatever
// the command made of it. None of these can occur in hex ids and tokens.
struct SecretCase {
    const char* name;
    bool setPassword;    // else login
    bool rightPassword;  // login only: the wallet's own password
    // Not used when rightPassword is set, since that password is generated with the wallet and
    // known only at run time.
    const char* secret;  // set-password, or a wrong login password
    int exitStatus;
    // GoogleTest finds this function by argument lookup and prints the case's name in messages
    // instead of the bytes of the struct.
    friend void PrintTo(const SecretCase& c, std::ostream* os) { *os << c.name; }
};

// Covers success and failure of both commands, because an error message could repeat the input
// just as a normal answer could. "Sh0rt!" has six characters and is refused, hence status 1.
const std::vector<SecretCase> kSecretCases = {
    {"LoginWrongPassword", false, false, "Wrong!Secret#1", 1},
    {"LoginRightPassword", false, true, "", 0},
    {"SetPasswordRefused", true, false, "Sh0rt!", 1},
    {"SetPasswordAccepted", true, false, "Accepted!Secret#2", 0},
};

// CliTest already brings in GoogleTest's Test base. WithParamInterface adds just the parameter,
// where TestWithParam would add that base a second time.
class SecretTest : public CliTest, public ::testing::WithParamInterface<SecretCase> {};

TEST_P(SecretTest, PasswordFromStandardInputIsNeverPrinted) {
    const SecretCase& c = GetParam();
    for (const bool asJson : {false, true}) {
        // Each output mode gets a new wallet, since the accepted case changes the password and
        // login(wallet) needs the original one.
        const Wallet wallet = createWallet();
        const std::string secret = c.rightPassword ? wallet.password : c.secret;
        std::vector<std::string> args =
            c.setPassword
                ? std::vector<std::string>{"wallet", "set-password", "--token", login(wallet)}
                : std::vector<std::string>{"wallet", "login", "--id", wallet.id};
        if (asJson) args.push_back("--json");
        const CliRun run = vantrel(args, {secret + "\n", {}});
        // EXPECT, not ASSERT: a wrong exit status must not skip the two leak checks or the second
        // output mode.
        EXPECT_EQ(run.exitStatus, c.exitStatus) << describe(args, run);
        EXPECT_FALSE(contains(run.out, secret)) << describe(args, run);
        EXPECT_FALSE(contains(run.err, secret)) << describe(args, run);
    }
}

// The case name becomes the last part of the test's name, so it must be unique within the table
// and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Wallet, SecretTest, ::testing::ValuesIn(kSecretCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The first line of standard input is the password, without its line ending.
// Checked by setting it, then logging in with another input.
struct LineCase {
    const char* name;
    // Both inputs are sent exactly as written, line endings included. A loginExitStatus of 0 means
    // that the two must be read as the same password.
    std::string setInput;
    std::string loginInput;
    int loginExitStatus;
    friend void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }
};

// For instance "crlf-password-2\r\n" is set and "crlf-password-2\n" logs in, which works only if
// the carriage return is dropped as well. The cases expecting 1 are the counterparts: they would
// log in if the second line were used or the spaces were trimmed.
const std::vector<LineCase> kLineCases = {
    {"NewlineIsNotPartOfIt", "line-password-1\n", "line-password-1", 0},
    {"CarriageReturnNewlineIsNotPartOfIt", "crlf-password-2\r\n", "crlf-password-2\n", 0},
    {"NoNewlineAtTheEnd", "no-newline-pass-3", "no-newline-pass-3\n", 0},
    {"OnlyTheFirstLineCounts", "first-line-pass-4\nsecond-line-5\n", "first-line-pass-4\n", 0},
    {"TheSecondLineIsNotIt", "first-line-pass-6\nsecond-line-7\n", "second-line-7\n", 1},
    {"SpacesAreKept", "  spaced pass 8  \n", "  spaced pass 8  \n", 0},
    {"TrimmedSpacesDoNotMatch", "  spaced pass 9  \n", "spaced pass 9\n", 1},
};

class PasswordLineTest : public CliTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(PasswordLineTest, SetThenLogIn) {
    const LineCase& c = GetParam();
    const Wallet wallet = createWallet();
    const CliRun set =
        vantrel({"wallet", "set-password", "--token", login(wallet)}, {c.setInput, {}});
    // Setting must succeed first. Otherwise the cases that expect a failed login would pass
    // without having shown anything about how the line was read.
    ASSERT_EQ(set.exitStatus, 0) << set.err;
    const CliRun run = vantrel({"wallet", "login", "--id", wallet.id}, {c.loginInput, {}});
    EXPECT_EQ(run.exitStatus, c.loginExitStatus) << run.out << run.err;
}

INSTANTIATE_TEST_SUITE_P(Wallet, PasswordLineTest, ::testing::ValuesIn(kLineCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantrel::testing
