// The two forms of each operation's texts, const char* and std::string: the
// same request on the wire, the same refusals, and calls that mix them.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Operations.h"
#include "ScriptedServer.h"

namespace vantrel {
namespace testing {
namespace {

using Regions = std::vector<std::pair<std::string, int>>;
using History = std::vector<WalletRestApiClient::TransactionsHistory>;

// Compiled, never run: each mix of a std::string, a const char* and a
// literal picks one form without ambiguity.
[[maybe_unused]] void mixedFormsCompile(WalletRestApiClient& wallet, VpnRestApiClient& vpn) {
    const std::string text = "x";
    const char* pointer = "x";
    // Serves as every output buffer here. The size passed is 1, one less than the array, which
    // leaves room for the terminating NUL, as the larger buffers below do with 15 of 16.
    char buffer[2];
    int port = 0;
    double balance = 0;
    Regions regions;
    History history;
    wallet.SetNewPassword(std::string("t"), std::string("p"));
    // A const char* converts to std::string but not the other way round, so a mixed call has to
    // settle on a form that takes std::string. An added overload that made this choice ambiguous
    // would stop the build here.
    wallet.SetNewPassword(text, pointer);
    wallet.SetNewPassword(pointer, text);
    wallet.SetNewPassword("t", text);
    wallet.LoginToWallet(text, "p", buffer, 1, buffer, 1);
    wallet.LoginToWallet(pointer, text, buffer, 1, buffer, 1);
    wallet.GetWalletStatus(text, balance, balance);
    wallet.GetWalletStatus(pointer, balance, balance);
    wallet.GetWalletStatus("t", balance, balance);
    wallet.GetTransactionsHistory(text, history);
    vpn.GetServerParameters(text, "LONDON", buffer, 1, port, buffer, 1);
    vpn.GetServerParameters(pointer, std::string("LONDON"), buffer, 1, port, buffer, 1);
    vpn.GetServerRegions(text, regions);
}

// The texts of one call; each form gets them as const char* or as std::string.
struct Texts {
    std::string first;
    // Unused by the operations that take a single text.
    std::string second;
};

// One operation, callable in either form. The call returns the operation's own result and drops
// its outputs, so a test looks at the handle's last error and at the requests the server recorded.
struct TextsRow {
    // Also the key by which the NUL test finds its row, so a renamed row needs the same change in
    // that test's cases.
    const char* name;
    const char* answer;  // a 200 body the operation accepts
    std::function<bool(Handles&, const Texts&, bool asString)> call;
};

// Builds the rows anew on each call. The lambdas capture nothing and get their handles and texts
// as arguments, so one row can run against several servers. The std::string branch passes the
// texts as they are; the other passes c_str(), which ends at the first NUL.
std::vector<TextsRow> textsRows() {
    return {
        {"GetServerParameters", R"({"server":"s","port":1,"password":"p"})",
         [](Handles& h, const Texts& t, bool asString) {
             char server[16], password[16];
             int port = 0;
             return asString ? h.vpn.GetServerParameters(t.first, t.second, server, 15, port,
                                                         password, 15)
                             : h.vpn.GetServerParameters(t.first.c_str(), t.second.c_str(), server,
                                                         15, port, password, 15);
         }},
        {"GetServerRegions",
         R"({"USA-EAST":1,"SINGAPORE":2,"FRANKFURT":3,"LONDON":4,"USA-WEST":5})",
         [](Handles& h, const Texts& t, bool asString) {
             Regions regions;
             return asString ? h.vpn.GetServerRegions(t.first, regions)
                             : h.vpn.GetServerRegions(t.first.c_str(), regions);
         }},
        {"LoginToWallet", R"({"token":"t","id":"i"})",
         [](Handles& h, const Texts& t, bool asString) {
             char token[16], id[16];
             return asString ? h.wallet.LoginToWallet(t.first, t.second, token, 15, id, 15)
                             : h.wallet.LoginToWallet(t.first.c_str(), t.second.c_str(), token, 15,
                                                      id, 15);
         }},
        {"GetWalletStatus", R"({"address":"a","balance":1,"earningBalance":2})",
         [](Handles& h, const Texts& t, bool asString) {
             double balance = 0, earning = 0;
             return asString ? h.wallet.GetWalletStatus(t.first, balance, earning)
                             : h.wallet.GetWalletStatus(t.first.c_str(), balance, earning);
         }},
        {"SetNewPassword", R"({"ok":true})",
         [](Handles& h, const Texts& t, bool asString) {
             return asString ? h.wallet.SetNewPassword(t.first, t.second)
                             : h.wallet.SetNewPassword(t.first.c_str(), t.second.c_str());
         }},
        {"GetTransactionsHistory", "[]",
         [](Handles& h, const Texts& t, bool asString) {
             History history;
             return asString ? h.wallet.GetTransactionsHistory(t.first, history)
                             : h.wallet.GetTransactionsHistory(t.first.c_str(), history);
         }},
    };
}

TEST(TextFormsTest, BothFormsSendTheSameBytes) {
    // Texts that JSON escapes, and UTF-8 beyond ASCII.
    const Texts texts{"tok-\xc3\xa9\"\\", "LONDON \xe2\x82\xac\t\"x\""};
    for (const TextsRow& row : textsRows()) {
        SCOPED_TRACE(row.name);
        // A new server for each row, so that its record holds the two requests of this row and no
        // others.
        ScriptedServer server;
        // One answer for each form, queued before the calls that will take them.
        server.enqueue(Reply::json(row.answer));
        server.enqueue(Reply::json(row.answer));
        // Separate handles, so that the second request cannot differ, or agree, because of
        // something the first call left behind. Both use the same base URL, which keeps the
        // address the same in both requests.
        Handles pointers(server.baseUrl());
        Handles strings(server.baseUrl());
        // A row uses one of the two clients, and which one is not known here, so the errors of
        // both are printed.
        ASSERT_TRUE(row.call(pointers, texts, false))
            << pointers.wallet.LastError() << pointers.vpn.LastError();
        ASSERT_TRUE(row.call(strings, texts, true))
            << strings.wallet.LastError() << strings.vpn.LastError();

        const std::vector<RecordedRequest> requests = server.requests();
        // ASSERT, since the lines below index both requests. The calls ran one after the other, so
        // 0 is the const char* form and 1 the std::string form.
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1].requestLine, requests[0].requestLine);
        // Compares whole header lists, so a header added, lost or changed by one form fails here
        // even if the body is equal.
        EXPECT_EQ(requests[1].headers, requests[0].headers);
        EXPECT_EQ(requests[1].body, requests[0].body);
    }
}

// A std::string may hold a NUL byte, which the const char* form of the same
// text would end at: every text refuses it before anything is sent.
TEST(TextFormsTest, ANulByteInAnyStringIsRefused) {
    // The length is needed: without it the constructor would stop at the NUL and hold just "ab".
    // It counts two letters, the NUL and two letters, which makes 5.
    const std::string nul("ab\0cd", 5);
    struct Case {
        // Must equal a name in textsRows(), because a case runs solely through the row that
        // matches it.
        const char* row;
        Texts texts;
        // The start of the message. The reason, the same for all cases, is appended in the check.
        const char* error;
    };
    // For an operation with two texts, each text gets the NUL in its own case while the other one
    // is good, so the message has to name the right argument.
    const std::vector<Case> cases = {
        {"GetServerParameters", {nul, "LONDON"}, "Cannot get server credentials. Invalid token"},
        {"GetServerParameters", {"t", nul}, "Cannot get server credentials. Invalid region"},
        {"GetServerRegions", {nul, ""}, "Cannot get regions list. Invalid token"},
        {"LoginToWallet", {nul, "p"}, "Cannot login to the wallet. Invalid login"},
        {"LoginToWallet", {"l", nul}, "Cannot login to the wallet. Invalid password"},
        {"GetWalletStatus", {nul, ""}, "Cannot get the wallet status. Invalid token"},
        {"SetNewPassword", {nul, "p"}, "Cannot change password for the wallet. Invalid token"},
        {"SetNewPassword",
         {"t", nul},
         "Cannot change password for the wallet. Invalid new password"},
        {"GetTransactionsHistory",
         {nul, ""},
         "Cannot get transactions history for the wallet. Invalid token"},
    };
    // No answer is queued, as no request is expected; the count at the end covers all the cases
    // together.
    ScriptedServer server;
    Handles handles(server.baseUrl());
    for (const Case& c : cases) {
        for (const TextsRow& row : textsRows()) {
            if (std::string(row.name) != c.row) continue;
            SCOPED_TRACE(c.error);
            // The std::string form, since the other would pass just "ab" and have nothing to
            // refuse.
            EXPECT_FALSE(row.call(handles, c.texts, true));
            // The name's start tells which client the row used: the operations on servers and
            // regions go through vpn, the others through wallet. The error and its kind must be
            // read from that client.
            const bool vpn = std::string(c.row).rfind("GetServer", 0) == 0;
            EXPECT_EQ(std::string(vpn ? handles.vpn.LastError() : handles.wallet.LastError()),
                      std::string(c.error) + ": it contains a NUL byte");
            EXPECT_EQ(vpn ? handles.vpn.LastFailure() : handles.wallet.LastFailure(),
                      Failure::InvalidArgument);
        }
    }
    // Proves that the refusals came from the client itself, before any request went out.
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST(TextFormsTest, ANullTokenOfGetWalletStatusIsRefused) {
    ScriptedServer server;
    WalletRestApiClient client(server.baseUrl().c_str());
    // Start at a value other than 0, so that the checks below can see the failed call clear both
    // outputs.
    double balance = 5, earning = 5;
    // A bare nullptr picks the const char* form, as a std::string would need a further conversion.
    EXPECT_FALSE(client.GetWalletStatus(nullptr, balance, earning));
    EXPECT_STREQ(client.LastError(),
                 "Cannot get the wallet status. Invalid token: it is a null pointer");
    EXPECT_EQ(balance, 0.0);
    EXPECT_EQ(earning, 0.0);
    EXPECT_EQ(server.requestCount(), 0u);
}

}  // namespace
}  // namespace testing
}  // namespace vantrel

namespace vantrel {
namespace testing {
namespace {

// The constructors and the setters that take text have both forms too: the
// same effect, and a NUL byte inside a std::string refused rather than cut
// at (which would point the handle at another file, proxy or header).
struct SetterRow {
    const char* name;
    // Takes the text as a std::string, so the NUL and what follows it reach the setter intact.
    std::function<bool(WalletRestApiClient&, const std::string&)> set;
    const char* refusal;  // the start of LastError() for a text with a NUL
};

// The same text serves as both arguments of SetClientCertificate, so both hold the NUL there.
const std::vector<SetterRow> kSetters = {
    {"SetCaFile", [](WalletRestApiClient& w, const std::string& t) { return w.SetCaFile(t); },
     "Invalid CA file"},
    {"SetCaDirectory",
     [](WalletRestApiClient& w, const std::string& t) { return w.SetCaDirectory(t); },
     "Invalid CA folder"},
    {"SetClientCertificate",
     [](WalletRestApiClient& w, const std::string& t) { return w.SetClientCertificate(t, t); },
     "Invalid client certificate"},
    {"SetProxy", [](WalletRestApiClient& w, const std::string& t) { return w.SetProxy(t); },
     "Invalid proxy"},
    {"SetUserAgent", [](WalletRestApiClient& w, const std::string& t) { return w.SetUserAgent(t); },
     "Invalid User-Agent"},
};

TEST(TextFormsOfSettings, ANulByteIsRefusedAndChangesNothing) {
    // The 34 characters of the path, the NUL and the x make 36. Cut at the NUL, the text would be
    // an ordinary file name, so the setter cannot refuse it for its visible part alone.
    const std::string nul("/etc/ssl/certs/ca-certificates.crt\0x", 36);
    for (const SetterRow& row : kSetters) {
        SCOPED_TRACE(row.name);
        ScriptedServer server;
        // For the call after the refusal, which must succeed as if the setter had not been called.
        server.enqueue(Reply::json(R"({"address":"a","balance":1,"earningBalance":2})"));
        WalletRestApiClient wallet(server.baseUrl());
        EXPECT_FALSE(row.set(wallet, nul));
        EXPECT_EQ(wallet.LastFailure(), Failure::InvalidArgument);
        const std::string error = wallet.LastError();
        // rfind with position 0 can match at the very start alone, so this is a prefix test that
        // does not search the rest of the text.
        EXPECT_EQ(error.rfind(row.refusal, 0), 0u) << error;
        EXPECT_NE(error.find("it contains a NUL byte"), std::string::npos) << error;
        // Nothing changed: the next call goes out as before, with the
        // default User-Agent and no proxy.
        double balance = 0, earning = 0;
        ASSERT_TRUE(wallet.GetWalletStatus("t", balance, earning)) << wallet.LastError();
        // For the SetUserAgent row this shows that not even the part before the NUL was kept.
        EXPECT_EQ(server.onlyRequest().header("User-Agent").rfind("VantrelRestApiClient/", 0), 0u);
    }
}

TEST(TextFormsOfSettings, BothFormsSetTheSame) {
    ScriptedServer server;
    server.enqueue(Reply::json(R"({"address":"a","balance":1,"earningBalance":2})"));
    server.enqueue(Reply::json(R"({"address":"a","balance":1,"earningBalance":2})"));
    // The two handles differ in the constructor's form as well as the setter's, so this test
    // covers both.
    WalletRestApiClient pointer(server.baseUrl().c_str());
    WalletRestApiClient string(server.baseUrl());
    ASSERT_TRUE(pointer.SetUserAgent("agent/1 (\xc3\xa9)"));
    ASSERT_TRUE(string.SetUserAgent(std::string("agent/1 (\xc3\xa9)")));
    double balance = 0, earning = 0;
    ASSERT_TRUE(pointer.GetWalletStatus("t", balance, earning)) << pointer.LastError();
    ASSERT_TRUE(string.GetWalletStatus("t", balance, earning)) << string.LastError();
    const std::vector<RecordedRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The UTF-8 bytes go out unchanged, neither escaped nor dropped.
    EXPECT_EQ(requests[0].header("User-Agent"), "agent/1 (\xc3\xa9)");
    EXPECT_EQ(requests[1].headers, requests[0].headers);
}

TEST(TextFormsOfSettings, ABaseUrlWithANulByteIsRefused) {
    // 18 characters up to the port, the NUL and 12 more make 31. The part before the NUL is a
    // valid URL, as the last check shows, so a constructor that cut the text there would accept
    // it.
    const std::string url("http://127.0.0.1:1\0.example.com", 31);
    // A constructor has no result to return, so it refuses by throwing. The braces matter: with
    // parentheses the statement would declare a new variable called url instead of passing this
    // one.
    EXPECT_THROW(WalletRestApiClient{url}, std::exception);
    EXPECT_THROW(VpnRestApiClient{url}, std::exception);
    EXPECT_NO_THROW(VpnRestApiClient{std::string("http://127.0.0.1:1")});
}

}  // namespace
}  // namespace testing
}  // namespace vantrel
