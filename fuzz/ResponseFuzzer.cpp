// libFuzzer target: the input is the body of a 200 answer, handed to the response
// handling of every operation of both handle classes exactly as the operation runs it
// after its exchange (empty lastError, handleResponseBody, then the extraction).
//
// What must hold, for any body:
// - only web::json::json_exception and std::out_of_range leave an operation; anything
//   else is left uncaught, so that libFuzzer reports it with the stack of the throw;
// - no byte past capacity + 1 of a caller buffer changes, and the bytes the operation
//   may write hold what the header promises (cut text, NUL, zero fill, both or neither);
// - the port is -1 or the value the document holds;
// - a false comes with "Incoming JSON parsing failed" (or, for SetNewPassword, with an
//   empty text when the service's "ok" is false); a true and an exception with an empty
//   text;
// - regions and history records are appended in order and match the document.
// Capacities come from a hash of the input so that the body stays the whole input.
#include <VantrelRestApiClient/WalletRestApiClient.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/ClientState.h"
#include "core/Request.h"
#include "core/RequestDescription.h"
#include "vpn/VpnOperations.h"
#include "wallet/WalletOperations.h"

namespace {

using namespace vantrel::detail;
using web::json::value;

[[noreturn]] void fail(const char* operation, const char* what) {
    std::fprintf(stderr, "ResponseFuzzer: %s: %s\n", operation, what);
    std::fflush(stderr);
    std::abort();
}

void require(bool condition, const char* operation, const char* what) {
    if (!condition) {
        fail(operation, what);
    }
}

utility::string_t key(const char* name) { return utility::conversions::to_string_t(name); }

// A heap buffer of capacity + 1 + kSlack bytes, all set to a marker byte.
class GuardedBuffer {
public:
    static constexpr std::size_t kSlack = 64;
    static constexpr char kMarker = static_cast<char>(0xA5);

    explicit GuardedBuffer(int capacity)
        : capacity_(capacity),
          size_(static_cast<std::size_t>(capacity) + 1 + kSlack),
          bytes_(new char[size_]) {
        std::memset(bytes_.get(), kMarker, size_);
    }

    char* data() { return bytes_.get(); }
    int capacity() const { return capacity_; }

    bool untouchedFrom(std::size_t index) const {
        for (std::size_t i = index; i < size_; ++i) {
            if (bytes_[i] != kMarker) {
                return false;
            }
        }
        return true;
    }
    bool untouched() const { return untouchedFrom(0); }
    bool tailIntact() const { return untouchedFrom(cap() + 1); }

    // The buffer holds `text` cut to the capacity and a NUL right after it. A NUL inside
    // the text ends what strncpy copies: the bytes from there to the cut may be NUL.
    // Past the cut: untouched, or (zeroFilled) NUL up to the capacity.
    bool holds(const std::string& text, bool zeroFilled) const {
        const std::size_t n = std::min(cap(), text.size());
        bool afterNul = false;
        for (std::size_t i = 0; i < n; ++i) {
            afterNul = afterNul || text[i] == '\0';
            if (bytes_[i] != text[i] && !(afterNul && bytes_[i] == '\0')) {
                return false;
            }
        }
        if (bytes_[n] != '\0') {
            return false;
        }
        if (!zeroFilled) {
            return untouchedFrom(n + 1);
        }
        for (std::size_t i = n; i < cap(); ++i) {
            if (bytes_[i] != '\0') {
                return false;
            }
        }
        return n == cap() || bytes_[cap()] == kMarker;
    }

private:
    std::size_t cap() const { return static_cast<std::size_t>(capacity_); }

    int capacity_;
    std::size_t size_;
    std::unique_ptr<char[]> bytes_;
};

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

enum class Ending { Returned, JsonException, OutOfRange };

struct Outcome {
    Ending ending = Ending::Returned;
    bool result = false;
    bool accepted = false;  // handleResponseBody returned true
};

// The body as parsed here, apart from the operations, for the checks. A body that does
// not parse may end an operation with json_exception or with a false.
struct Body {
    std::string text;
    bool parses = false;
    value document;
};

// The operation's code after its exchange: perform() and makeRequest() without the
// socket. Only the two documented exception types are caught here.
template <typename Extract>
Outcome runOperation(ClientState& state, const RequestDescription& request, const Body& body,
                     Extract&& extract) {
    Outcome outcome;
    try {
        state.lastError.clear();
        value document;
        if (!handleResponseBody(state, request, body.text, document)) {
            return outcome;
        }
        outcome.accepted = true;
        outcome.result = extract(document);
    } catch (const web::json::json_exception&) {
        outcome.ending = Ending::JsonException;
    } catch (const std::out_of_range&) {
        outcome.ending = Ending::OutOfRange;
    }
    return outcome;
}

// The rules on lastError that every operation shares.
void checkLastError(const char* operation, const ClientState& state, const Outcome& outcome,
                    bool falseMayBeSilent) {
    if (outcome.ending != Ending::Returned) {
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

// The presence and shape check's verdict, recomputed from the document.
bool documentPasses(const value& document, const std::vector<const char*>& keys, Shape shape) {
    if (shape == Shape::Array && !document.is_array()) {
        return false;
    }
    for (const char* name : keys) {
        if (!document.is_object() || !document.has_field(key(name))) {
            return false;
        }
    }
    return true;
}

void checkVerdict(const char* operation, const Outcome& outcome, const Body& body,
                  const std::vector<const char*>& keys, Shape shape) {
    if (!body.parses) {
        require(!outcome.accepted, operation, "a body that does not parse was accepted");
        return;
    }
    if (outcome.ending == Ending::Returned) {
        require(outcome.accepted == documentPasses(body.document, keys, shape), operation,
                "the presence or shape check disagrees with the document");
    }
}

// The member's JSON text without its first and last character, or false when the text
// has fewer than two characters.
bool unquoted(const value& member, std::string& text) {
    const std::string serialised = utility::conversions::to_utf8string(member.serialize());
    if (serialised.size() < 2) {
        return false;
    }
    text = serialised.substr(1, serialised.size() - 2);
    return true;
}

bool memberText(const value& document, const char* name, std::string& text) {
    return document.is_object() && document.has_field(key(name)) &&
           unquoted(document.at(key(name)), text);
}

bool memberString(const value& object, const char* name, std::string& text) {
    if (!object.is_object() || !object.has_field(key(name)) || !object.at(key(name)).is_string()) {
        return false;
    }
    text = utility::conversions::to_utf8string(object.at(key(name)).as_string());
    return true;
}

bool memberInteger(const value& object, const char* name, int& number) {
    if (!object.is_object() || !object.has_field(key(name)) || !object.at(key(name)).is_number()) {
        return false;
    }
    number = object.at(key(name)).as_integer();
    return true;
}

bool memberDouble(const value& object, const char* name, double& number) {
    if (!object.is_object() || !object.has_field(key(name)) || !object.at(key(name)).is_number()) {
        return false;
    }
    number = object.at(key(name)).as_double();
    return true;
}

bool memberBool(const value& object, const char* name, bool& flag) {
    if (!object.is_object() || !object.has_field(key(name)) || !object.at(key(name)).is_boolean()) {
        return false;
    }
    flag = object.at(key(name)).as_bool();
    return true;
}

bool sameDouble(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void fuzzServerParameters(const Body& body, Capacities& capacities) {
    const char* const op = "GetServerParameters";
    ClientState state;
    GuardedBuffer server(capacities.next());
    GuardedBuffer password(capacities.next());
    int port = -1;  // the handle's first step
    const ServerParametersOutputs outputs{server.data(), server.capacity(), port, password.data(),
                                          password.capacity()};
    const RequestDescription request = serverParametersRequest("token", "USA-EAST", outputs);
    const Outcome outcome = runOperation(state, request, body, [&](value& document) {
        return extractServerParameters(document, outputs);
    });
    require(server.tailIntact(), op, "server buffer written past capacity + 1");
    require(password.tailIntact(), op, "password buffer written past capacity + 1");
    checkLastError(op, state, outcome, false);
    checkVerdict(op, outcome, body, request.requiredKeys, request.shape);

    const value& document = body.document;
    std::string serverText, passwordText;
    int documentPort = 0;
    const bool hasServer = memberText(document, "server", serverText);
    const bool hasPort = memberInteger(document, "port", documentPort);
    const bool hasPassword = memberText(document, "password", passwordText);
    require(port == -1 || (hasPort && port == documentPort), op,
            "port is neither -1 nor the document's port");

    if (outcome.ending == Ending::Returned && outcome.result) {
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
        require(outcome.ending != Ending::Returned, op, "buffer written by a false");
        require(hasServer && server.holds(serverText, false), op, "server buffer is wrong");
    }
}

void fuzzServerRegions(const Body& body) {
    const char* const op = "GetServerRegions";
    static const char* const kNames[] = {"USA-EAST", "SINGAPORE", "FRANKFURT", "LONDON",
                                         "USA-WEST"};
    ClientState state;
    RegionCounts regions{{"stale", 1}, {"stale", 2}};
    regions.clear();  // the handle's first step
    const RequestDescription request = serverRegionsRequest("token");
    const Outcome outcome = runOperation(state, request, body, [&](value& document) {
        return extractServerRegions(document, regions);
    });
    checkLastError(op, state, outcome, false);
    checkVerdict(op, outcome, body, request.requiredKeys, request.shape);

    require(regions.size() <= 5, op, "more than five regions");
    for (std::size_t i = 0; i < regions.size(); ++i) {
        int count = 0;
        require(regions[i].first == kNames[i], op, "region name out of the fixed order");
        require(memberInteger(body.document, kNames[i], count) && count == regions[i].second, op,
                "region count is not the document's");
    }
    if (outcome.ending == Ending::Returned && outcome.result) {
        require(regions.size() == 5, op, "true without the five regions");
    } else if (outcome.ending != Ending::Returned && regions.size() < 5) {
        int count = 0;
        require(!memberInteger(body.document, kNames[regions.size()], count), op,
                "a readable region count ended the walk");
    }
}

// CreateWallet and LoginToWallet: two buffers, both written or neither.
template <typename Extract>
void fuzzTwoTexts(const char* op, const RequestDescription& request, const Body& body,
                  GuardedBuffer& first, GuardedBuffer& second, const char* firstKey,
                  const char* secondKey, bool decoded, Extract&& extract) {
    ClientState state;
    const Outcome outcome = runOperation(state, request, body, extract);
    require(first.tailIntact(), op, "first buffer written past capacity + 1");
    require(second.tailIntact(), op, "second buffer written past capacity + 1");
    checkLastError(op, state, outcome, false);
    checkVerdict(op, outcome, body, request.requiredKeys, request.shape);

    if (outcome.ending == Ending::Returned && outcome.result) {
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
    GuardedBuffer id(capacities.next());
    GuardedBuffer password(capacities.next());
    const TextOutput idOutput{id.data(), id.capacity()};
    const TextOutput passwordOutput{password.data(), password.capacity()};
    fuzzTwoTexts("CreateWallet", createWalletRequest(idOutput, passwordOutput), body, id, password,
                 "walletId", "autogeneratedPassword", false, [&](value& document) {
                     return extractCreatedWallet(document, idOutput, passwordOutput);
                 });
}

void fuzzLogin(const Body& body, Capacities& capacities) {
    GuardedBuffer token(capacities.next());
    GuardedBuffer id(capacities.next());
    const TextOutput tokenOutput{token.data(), token.capacity()};
    const TextOutput idOutput{id.data(), id.capacity()};
    fuzzTwoTexts("LoginToWallet", loginRequest("login", "password", tokenOutput, idOutput), body,
                 token, id, "token", "id", true,
                 [&](value& document) { return extractLogin(document, tokenOutput, idOutput); });
}

void fuzzWalletStatus(const Body& body) {
    const char* const op = "GetWalletStatus";
    ClientState state;
    double balance = 0.0, earningBalance = 0.0;  // the handle's first step
    const RequestDescription request = walletStatusRequest("token");
    const Outcome outcome = runOperation(state, request, body, [&](value& document) {
        return extractWalletStatus(document, balance, earningBalance);
    });
    checkLastError(op, state, outcome, false);
    checkVerdict(op, outcome, body, request.requiredKeys, request.shape);

    double documentBalance = 0.0, documentEarning = 0.0;
    const bool hasBalance = memberDouble(body.document, "balance", documentBalance);
    const bool hasEarning = memberDouble(body.document, "earningBalance", documentEarning);
    if (outcome.ending == Ending::Returned && outcome.result) {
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
    ClientState state;
    const RequestDescription request = setPasswordRequest("token", "new-password");
    const Outcome outcome = runOperation(state, request, body, extractSetPassword);
    checkLastError(op, state, outcome, true);
    checkVerdict(op, outcome, body, request.requiredKeys, request.shape);
    if (outcome.ending == Ending::Returned && outcome.accepted) {
        bool ok = false;
        require(memberBool(body.document, "ok", ok) && ok == outcome.result, op,
                "the result is not the document's \"ok\"");
    }
}

void fuzzHistory(const Body& body) {
    const char* const op = "GetTransactionsHistory";
    ClientState state;
    History history(2);
    history.clear();  // the handle's first step
    const RequestDescription request = historyRequest("token");
    const Outcome outcome = runOperation(
        state, request, body, [&](value& document) { return extractHistory(document, history); });
    checkLastError(op, state, outcome, false);
    checkVerdict(op, outcome, body, request.requiredKeys, request.shape);

    const value& document = body.document;
    if (!outcome.accepted) {
        require(history.empty(), op, "records from a refused document");
        return;
    }
    require(history.size() <= document.size(), op, "more records than elements");
    if (outcome.ending == Ending::Returned) {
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
