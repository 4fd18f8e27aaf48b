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
// - regions and history records are appended in order and match the document.
// Capacities come from a hash of the input so that the body stays the whole input.
#include <VantrelRestApiClient/WalletRestApiClient.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "CallEnding.h"
#include "CannedExchange.h"
#include "DocumentMembers.h"
#include "GuardedBuffer.h"
#include "Regions.h"
#include "core/ClientState.h"
#include "core/RequestDescription.h"
#include "vpn/VpnOperations.h"
#include "wallet/WalletOperations.h"

namespace {

using namespace vantrel::detail;
using namespace vantrel::testing::members;
using vantrel::testing::CannedClient;
using vantrel::testing::Ends;
using vantrel::testing::GuardedBuffer;
using vantrel::testing::kRegionNames;
using vantrel::testing::SentRequest;
using web::json::value;

[[noreturn]] void fail(const char* operation, const char* what) {
    std::fprintf(stderr, "ResponseFuzzer: %s: %s\n", operation, what);
    std::fflush(stderr);
    std::abort();
}

void require(bool condition, const char* operation, const char* what) {
    if (!condition) fail(operation, what);
}

// Capacities from the input's hash: about a quarter are 0, most are short enough to cut
// a text, some are long enough for any text of a small body.
class Capacities {
public:
    Capacities(const std::uint8_t* data, std::size_t size) {
        hash_ = 1469598103934665603ull;
        for (std::size_t i = 0; i < size; ++i) {
            hash_ = (hash_ ^ data[i]) * 1099511628211ull;
        }
        hash_ ^= size;
    }

    int next() {
        const unsigned v = static_cast<unsigned>(hash_ & 63u);
        hash_ = (hash_ >> 6) | (hash_ << 58);
        if (v < 16) {
            return 0;
        }
        if (v < 56) {
            return static_cast<int>(v - 16);
        }
        return static_cast<int>(v) * 64;
    }

private:
    std::uint64_t hash_;
};

struct Outcome {
    Ends ending = Ends::False;
    bool result = false;
    bool accepted = false;  // the body passed the parse and the presence check
    bool returned() const { return ending != Ends::JsonException; }
};

// The body as parsed here, apart from the operations, for the checks. A body that does
// not parse may end an operation with json_exception or with a false.
struct Body {
    std::string text;
    bool parses = false;
    value document;
};

// The presence and shape check's verdict, recomputed from the document.
bool documentPasses(const value& document, const SentRequest& request) {
    if (request.shape == Shape::Array && !document.is_array()) {
        return false;
    }
    for (const std::string& name : request.requiredKeys) {
        if (!document.is_object() || !document.has_field(key(name.c_str()))) {
            return false;
        }
    }
    return true;
}

// Runs one shipped operation on a canned client. The operation's own description of
// its request is what the checks below hold it to.
template <typename Call>
Outcome runOperation(CannedClient& client, const Body& body, Call&& call) {
    Outcome outcome;
    outcome.ending = vantrel::testing::endingOf([&] { return call(client.state); });
    outcome.result = outcome.ending == Ends::True;
    require(client.exchange->sent.size() == 1, "runOperation", "not exactly one exchange");
    if (outcome.returned()) {
        outcome.accepted = outcome.result || client.state.lastError != kJsonParsingFailed;
    } else {
        outcome.accepted = body.parses && documentPasses(body.document, client.exchange->sent[0]);
    }
    return outcome;
}

// The rules on lastError that every operation shares.
void checkLastError(const char* operation, const ClientState& state, const Outcome& outcome,
                    bool falseMayBeSilent) {
    if (!outcome.returned()) {
        require(state.lastError.empty(), operation, "lastError is not empty after an exception");
        return;
    }
    if (outcome.result) {
        require(state.lastError.empty(), operation, "lastError is not empty after true");
        return;
    }
    if (outcome.accepted) {
        require(falseMayBeSilent, operation, "false after the body was accepted");
        require(state.lastError.empty(), operation, "the service's refusal has a text");
        return;
    }
    require(state.lastError == kJsonParsingFailed, operation,
            "false without \"Incoming JSON parsing failed\"");
}

void checkVerdict(const char* operation, const Outcome& outcome, const Body& body,
                  const SentRequest& request) {
    if (!body.parses) {
        require(!outcome.accepted, operation, "a body that does not parse was accepted");
        return;
    }
    if (outcome.returned()) {
        require(outcome.accepted == documentPasses(body.document, request), operation,
                "the presence or shape check disagrees with the document");
    }
}

// What every operation sends: its path, its method, the token where it has one.
void checkRequest(const char* operation, const SentRequest& request, Method method,
                  const char* path, const char* token) {
    require(request.method == method && request.path == path, operation, "method or path");
    bool hasToken = false;
    for (const auto& header : request.headers) {
        hasToken = hasToken || (header.first == "Authorization" && header.second == token);
    }
    require(hasToken == (token != nullptr), operation, "the token header");
}

void fuzzServerParameters(const Body& body, Capacities& capacities) {
    const char* const op = "GetServerParameters";
    CannedClient client(body.text);
    GuardedBuffer server = GuardedBuffer::forCapacity(capacities.next());
    GuardedBuffer password = GuardedBuffer::forCapacity(capacities.next());
    int port = 77;
    const Outcome outcome = runOperation(client, body, [&](ClientState& state) {
        return getServerParameters(state, "token", "USA-EAST", server.data(), server.capacity(),
                                   port, password.data(), password.capacity());
    });
    const SentRequest& request = client.exchange->sent[0];
    checkRequest(op, request, Method::Post, "/get_shadowsocks", "token");
    require(server.tailIntact(), op, "server buffer written past capacity + 1");
    require(password.tailIntact(), op, "password buffer written past capacity + 1");
    checkLastError(op, client.state, outcome, false);
    checkVerdict(op, outcome, body, request);

    const value& document = body.document;
    std::string serverText, passwordText;
    int documentPort = 0;
    const bool hasServer = memberText(document, "server", serverText);
    const bool hasPort = memberInteger(document, "port", documentPort);
    const bool hasPassword = memberText(document, "password", passwordText);
    require(port == -1 || (hasPort && port == documentPort), op,
            "port is neither -1 nor the document's port");

    if (outcome.result) {
        require(hasServer && server.holds(serverText, false), op, "server buffer is wrong");
        require(hasPort && port == documentPort, op, "port is not the document's");
        require(hasPassword && password.holds(passwordText, true), op, "password buffer is wrong");
        return;
    }
    // Written in the order server, port, password, each as soon as it is known.
    require(password.untouched(), op, "password buffer written by a failed call");
    if (server.untouched()) {
        require(port == -1, op, "port written before the server buffer");
    } else {
        require(!outcome.returned(), op, "buffer written by a false");
        require(hasServer && server.holds(serverText, false), op, "server buffer is wrong");
    }
}

void fuzzServerRegions(const Body& body) {
    const char* const op = "GetServerRegions";
    CannedClient client(body.text);
    RegionCounts regions{{"stale", 1}, {"stale", 2}};
    const Outcome outcome = runOperation(client, body, [&](ClientState& state) {
        return getServerRegions(state, "token", regions);
    });
    const SentRequest& request = client.exchange->sent[0];
    checkRequest(op, request, Method::Get, "/activeClients", "token");
    checkLastError(op, client.state, outcome, false);
    checkVerdict(op, outcome, body, request);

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
    CannedClient client(body.text);
    GuardedBuffer first = GuardedBuffer::forCapacity(capacities.next());
    GuardedBuffer second = GuardedBuffer::forCapacity(capacities.next());
    const Outcome outcome =
        runOperation(client, body, [&](ClientState& state) { return call(state, first, second); });
    const SentRequest& request = client.exchange->sent[0];
    checkRequest(op, request, Method::Post, path, nullptr);
    require(first.tailIntact(), op, "first buffer written past capacity + 1");
    require(second.tailIntact(), op, "second buffer written past capacity + 1");
    checkLastError(op, client.state, outcome, false);
    checkVerdict(op, outcome, body, request);

    if (outcome.result) {
        std::string firstText, secondText;
        const bool ok = decoded ? memberString(body.document, firstKey, firstText) &&
                                      memberString(body.document, secondKey, secondText)
                                : memberText(body.document, firstKey, firstText) &&
                                      memberText(body.document, secondKey, secondText);
        require(ok, op, "true for a document whose texts cannot be read");
        require(first.holds(firstText, false), op, "first buffer is wrong");
        require(second.holds(secondText, false), op, "second buffer is wrong");
    } else {
        require(first.untouched() && second.untouched(), op, "a buffer written by a failure");
    }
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
    const Outcome outcome = runOperation(client, body, [&](ClientState& state) {
        return getWalletStatus(state, "token", balance, earningBalance);
    });
    const SentRequest& request = client.exchange->sent[0];
    checkRequest(op, request, Method::Get, "/wallet", "token");
    checkLastError(op, client.state, outcome, false);
    checkVerdict(op, outcome, body, request);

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
    const Outcome outcome = runOperation(client, body, [&](ClientState& state) {
        return setNewPassword(state, "token", "new-password");
    });
    const SentRequest& request = client.exchange->sent[0];
    checkRequest(op, request, Method::Post, "/setUserPassword", "token");
    checkLastError(op, client.state, outcome, true);
    checkVerdict(op, outcome, body, request);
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
    const Outcome outcome = runOperation(client, body, [&](ClientState& state) {
        return getTransactionsHistory(state, "token", history);
    });
    const SentRequest& request = client.exchange->sent[0];
    checkRequest(op, request, Method::Get, "/transaction", "token");
    checkLastError(op, client.state, outcome, false);
    checkVerdict(op, outcome, body, request);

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
