// libFuzzer target: the input is the body of a 200 answer, given by a canned exchange
// to every shipped operation of both handle classes (the functions that the handles'
// members forward to), so the operations run exactly as a caller's would.
//
// What must hold, for any body:
// - only web::json::json_exception leaves an operation; anything else is left
//   uncaught, so that libFuzzer reports it with the stack of the throw;
// - no byte past capacity + 1 of a caller buffer changes, and the bytes the operation
//   may write hold what the header promises (cut text, NUL, zero fill, both or neither);
// - the port is -1 or the value the document holds;
// - a false comes with "Incoming JSON parsing failed" (or, for SetNewPassword, with an
//   empty text when the service's "ok" is false); a true and an exception with an empty
//   text;
// - a body is accepted exactly when it is a JSON object holding each key that the
//   operation's answer documents (for the history: a JSON array), keys written out
//   here for each operation;
// - a text kept with its escapes, put back between quotes, is the same JSON string as
//   the member; a decoded text is the member's string;
// - regions and history records are appended in order and match the document.
// Capacities come from a hash of the input so that the body stays the whole input.
#include <VantrelRestApiClient/WalletRestApiClient.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "GuardedBuffer.h"
#include "Regions.h"
#include "ResponseFuzzerChecks.h"
#include "vpn/VpnOperations.h"
#include "wallet/WalletOperations.h"

namespace {

using namespace vantrel::fuzz::response;
using vantrel::fuzz::response::Outcome;  // not the library's own
using vantrel::testing::GuardedBuffer;
using vantrel::testing::kRegionNames;

void fuzzServerParameters(const Body& body, Capacities& capacities) {
    const char* const op = "GetServerParameters";
    const Expected expected{false, {"server", "port", "password"}};
    auto run = [&](GuardedBuffer& server, int& port, GuardedBuffer& password) {
        CannedClient client(body.text);
        const Outcome outcome = runOperation(client, body, expected, [&](ClientState& state) {
            return getServerParameters(state, "token", "USA-EAST", server.data(), server.capacity(),
                                       port, password.data(), password.capacity());
        });
        checkRequest(op, client.exchange->sent[0], Method::Post, "/get_shadowsocks", "token");
        checkLastError(op, client.state, outcome, false);
        return outcome;
    };
    GuardedBuffer server = GuardedBuffer::forCapacity(capacities.next());
    GuardedBuffer password = GuardedBuffer::forCapacity(capacities.next());
    int port = 77;
    const Outcome outcome = run(server, port, password);
    require(server.tailIntact(), op, "server buffer written past capacity + 1");
    require(password.tailIntact(), op, "password buffer written past capacity + 1");
    checkVerdict(op, outcome, body, expected);

    // The same body with room for the whole texts: what the buffers above hold is
    // these texts cut.
    GuardedBuffer wholeServer = GuardedBuffer::forCapacity(roomFor(body));
    GuardedBuffer wholePassword = GuardedBuffer::forCapacity(roomFor(body));
    int wholePort = 77;
    const Outcome whole = run(wholeServer, wholePort, wholePassword);
    require(whole.ending == outcome.ending, op, "the capacities changed how the call ended");
    const std::string serverText = wholeServer.text();
    const std::string passwordText = wholePassword.text();

    const value& document = body.document;
    int documentPort = 0;
    const bool hasPort = memberInteger(document, "port", documentPort);
    require(port == -1 || (hasPort && port == documentPort), op,
            "port is neither -1 nor the document's port");

    if (outcome.result) {
        require(isEscapedFormOf(serverText, memberOf(document, "server")), op,
                "server text is not the member's string");
        require(isEscapedFormOf(passwordText, memberOf(document, "password")), op,
                "password text is not the member's string");
        require(server.holds(serverText, false), op, "server buffer is wrong");
        require(hasPort && port == documentPort, op, "port is not the document's");
        require(password.holds(passwordText, true), op, "password buffer is wrong");
        return;
    }
    // Written in the order server, port, password, each as soon as it is known.
    require(password.untouched(), op, "password buffer written by a failed call");
    if (server.untouched()) {
        require(port == -1, op, "port written before the server buffer");
    } else {
        require(!outcome.returned(), op, "buffer written by a false");
        require(isEscapedFormOf(serverText, memberOf(document, "server")), op,
                "server text is not the member's string");
        require(server.holds(serverText, false), op, "server buffer is wrong");
    }
}

void fuzzServerRegions(const Body& body) {
    const char* const op = "GetServerRegions";
    CannedClient client(body.text);
    RegionCounts regions{{"stale", 1}, {"stale", 2}};
    const Expected expected;  // any document: each count is read as it comes
    const Outcome outcome = runOperation(client, body, expected, [&](ClientState& state) {
        return getServerRegions(state, "token", regions);
    });
    const SentRequest& request = client.exchange->sent[0];
    checkRequest(op, request, Method::Get, "/activeClients", "token");
    checkLastError(op, client.state, outcome, false);
    checkVerdict(op, outcome, body, expected);

    require(regions.size() <= 5, op, "more than five regions");
    for (std::size_t i = 0; i < regions.size(); ++i) {
        int count = 0;
        require(regions[i].first == kRegionNames[i], op, "region name out of the fixed order");
        require(memberInteger(body.document, kRegionNames[i], count) && count == regions[i].second,
                op, "region count is not the document's");
    }
    if (outcome.result) {
        require(regions.size() == 5, op, "true without the five regions");
    } else if (!outcome.returned() && regions.size() < 5) {
        int count = 0;
        require(!memberInteger(body.document, kRegionNames[regions.size()], count), op,
                "a readable region count ended the walk");
    }
}

// CreateWallet and LoginToWallet: two buffers, both written or neither.
template <typename Call>
void fuzzTwoTexts(const char* op, const Body& body, Capacities& capacities, const char* path,
                  const char* firstKey, const char* secondKey, bool decoded, Call&& call) {
    const Expected expected{false, {firstKey, secondKey}};
    auto run = [&](GuardedBuffer& first, GuardedBuffer& second) {
        CannedClient client(body.text);
        const Outcome outcome = runOperation(
            client, body, expected, [&](ClientState& state) { return call(state, first, second); });
        checkRequest(op, client.exchange->sent[0], Method::Post, path, nullptr);
        checkLastError(op, client.state, outcome, false);
        return outcome;
    };
    GuardedBuffer first = GuardedBuffer::forCapacity(capacities.next());
    GuardedBuffer second = GuardedBuffer::forCapacity(capacities.next());
    const Outcome outcome = run(first, second);
    require(first.tailIntact(), op, "first buffer written past capacity + 1");
    require(second.tailIntact(), op, "second buffer written past capacity + 1");
    checkVerdict(op, outcome, body, expected);

    if (!outcome.result) {
        require(first.untouched() && second.untouched(), op, "a buffer written by a failure");
        return;
    }
    std::string firstText, secondText;
    if (decoded) {
        require(memberString(body.document, firstKey, firstText) &&
                    memberString(body.document, secondKey, secondText),
                op, "true for a document whose texts cannot be read");
    } else {
        // The same body with room for the whole texts: what the buffers above hold is
        // these texts cut.
        GuardedBuffer wholeFirst = GuardedBuffer::forCapacity(roomFor(body));
        GuardedBuffer wholeSecond = GuardedBuffer::forCapacity(roomFor(body));
        require(run(wholeFirst, wholeSecond).result, op, "the capacities changed the result");
        firstText = wholeFirst.text();
        secondText = wholeSecond.text();
        require(isEscapedFormOf(firstText, memberOf(body.document, firstKey)) &&
                    isEscapedFormOf(secondText, memberOf(body.document, secondKey)),
                op, "a text is not the member's string");
    }
    require(first.holds(firstText, false), op, "first buffer is wrong");
    require(second.holds(secondText, false), op, "second buffer is wrong");
}

void fuzzCreateWallet(const Body& body, Capacities& capacities) {
    fuzzTwoTexts("CreateWallet", body, capacities, "/createWallet", "walletId",
                 "autogeneratedPassword", false,
                 [](ClientState& state, GuardedBuffer& id, GuardedBuffer& password) {
                     return createWallet(state, id.data(), id.capacity(), password.data(),
                                         password.capacity());
                 });
}

void fuzzLogin(const Body& body, Capacities& capacities) {
    fuzzTwoTexts("LoginToWallet", body, capacities, "/login", "token", "id", true,
                 [](ClientState& state, GuardedBuffer& token, GuardedBuffer& id) {
                     return loginToWallet(state, "login", "password", token.data(),
                                          token.capacity(), id.data(), id.capacity());
                 });
}

void fuzzWalletStatus(const Body& body) {
    const char* const op = "GetWalletStatus";
    CannedClient client(body.text);
    double balance = 5.0, earningBalance = 5.0;
    const Expected expected{false, {"address", "balance", "earningBalance"}};
    const Outcome outcome = runOperation(client, body, expected, [&](ClientState& state) {
        return getWalletStatus(state, "token", balance, earningBalance);
    });
    const SentRequest& request = client.exchange->sent[0];
    checkRequest(op, request, Method::Get, "/wallet", "token");
    checkLastError(op, client.state, outcome, false);
    checkVerdict(op, outcome, body, expected);

    double documentBalance = 0.0, documentEarning = 0.0;
    const bool hasBalance = memberDouble(body.document, "balance", documentBalance);
    const bool hasEarning = memberDouble(body.document, "earningBalance", documentEarning);
    if (outcome.result) {
        require(hasBalance && sameDouble(balance, documentBalance), op,
                "balance is not the document's");
        require(hasEarning && sameDouble(earningBalance, documentEarning), op,
                "earning balance is not the document's");
        return;
    }
    require(sameDouble(earningBalance, 0.0), op, "earning balance written by a failure");
    require(sameDouble(balance, 0.0) || (hasBalance && sameDouble(balance, documentBalance)), op,
            "balance is neither 0.0 nor the document's");
}

void fuzzSetPassword(const Body& body) {
    const char* const op = "SetNewPassword";
    CannedClient client(body.text);
    const Expected expected{false, {"ok"}};
    const Outcome outcome = runOperation(client, body, expected, [&](ClientState& state) {
        return setNewPassword(state, "token", "new-password");
    });
    const SentRequest& request = client.exchange->sent[0];
    checkRequest(op, request, Method::Post, "/setUserPassword", "token");
    checkLastError(op, client.state, outcome, true);
    checkVerdict(op, outcome, body, expected);
    if (outcome.returned() && outcome.accepted) {
        bool ok = false;
        require(memberBool(body.document, "ok", ok) && ok == outcome.result, op,
                "the result is not the document's \"ok\"");
    }
}

void fuzzHistory(const Body& body) {
    const char* const op = "GetTransactionsHistory";
    CannedClient client(body.text);
    History history(2);
    const Expected expected{true, {}};
    const Outcome outcome = runOperation(client, body, expected, [&](ClientState& state) {
        return getTransactionsHistory(state, "token", history);
    });
    const SentRequest& request = client.exchange->sent[0];
    checkRequest(op, request, Method::Get, "/transaction", "token");
    checkLastError(op, client.state, outcome, false);
    checkVerdict(op, outcome, body, expected);

    const value& document = body.document;
    if (!outcome.accepted) {
        require(history.empty(), op, "records from a refused document");
        return;
    }
    require(history.size() <= document.size(), op, "more records than elements");
    if (outcome.returned()) {
        require(outcome.result && history.size() == document.size(), op,
                "a true without one record per element");
    } else {
        require(history.size() < document.size(), op, "an exception after the last record");
    }
    for (std::size_t i = 0; i < history.size(); ++i) {
        const value& element = document.at(i);
        const WalletRestApiClient::TransactionsHistory& record = history[i];
        std::string text;
        double amount = 0.0;
        bool external = false;
        require(memberString(element, "_id", text) && text == record.id, op, "record id");
        require(memberString(element, "walletTo", text) && text == record.walletTo, op,
                "record walletTo");
        require(memberString(element, "walletFrom", text) && text == record.walletFrom, op,
                "record walletFrom");
        require(memberDouble(element, "amount", amount) && sameDouble(amount, record.amount), op,
                "record amount");
        require(memberBool(element, "isExternal", external) && external == record.isExternal, op,
                "record isExternal");
        require(memberString(element, "time", text) && text == record.time, op, "record time");
        require(memberString(element, "createdAt", text) && text == record.createdAt, op,
                "record createdAt");
        require(memberString(element, "updatedAt", text) && text == record.updatedAt, op,
                "record updatedAt");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Body body;
    body.text.assign(reinterpret_cast<const char*>(data), size);
    try {
        body.document = value::parse(utility::conversions::to_string_t(body.text));
        body.parses = true;
    } catch (...) {
        // Whatever the parser throws, the operations' own parsing is judged below.
    }
    Capacities capacities(data, size);
    fuzzServerParameters(body, capacities);
    fuzzServerRegions(body);
    fuzzCreateWallet(body, capacities);
    fuzzLogin(body, capacities);
    fuzzWalletStatus(body);
    fuzzSetPassword(body);
    fuzzHistory(body);
    return 0;
}
