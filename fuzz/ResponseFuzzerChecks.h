// What the response fuzzer checks with: readers of the document apart from the
// operations, the capacities drawn from the input, and the rules that every
// operation's outcome shares (its text, its verdict on the body, its request).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "CallEnding.h"
#include "CannedExchange.h"
#include "core/ClientState.h"
#include "core/RequestDescription.h"

namespace vantrel::fuzz::response {

using namespace vantrel::detail;
using vantrel::testing::CannedClient;
using vantrel::testing::Ends;
using vantrel::testing::SentRequest;
using web::json::value;

// Reports the broken rule and aborts, so that libFuzzer keeps the input.
[[noreturn]] void fail(const char* operation, const char* what);
void require(bool condition, const char* operation, const char* what);

// The member `name` of an object, or null when there is none; never inserts.
const value* memberOf(const value& object, const char* name);
bool memberString(const value& object, const char* name, std::string& text);
// A text that keeps its escapes: between quotes it parses as the same JSON string as
// the member.
bool isEscapedFormOf(const std::string& text, const value* member);
// A JSON number whose value, cut toward zero, int holds.
bool memberInteger(const value& object, const char* name, int& number);
bool memberDouble(const value& object, const char* name, double& number);
bool memberBool(const value& object, const char* name, bool& flag);
bool sameDouble(double a, double b);

// What an operation's answer must be before anything is read from it, as documented.
struct Expected {
    bool array = false;             // the history: a JSON array
    std::vector<const char*> keys;  // every other: an object with these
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

bool documentPasses(const value& document, const Expected& expected);

// Runs one shipped operation on a canned client.
template <typename Call>
Outcome runOperation(CannedClient& client, const Body& body, const Expected& expected,
                     Call&& call) {
    Outcome outcome;
    outcome.ending = vantrel::testing::endingOf([&] { return call(client.state); });
    outcome.result = outcome.ending == Ends::True;
    require(client.exchange->sent.size() == 1, "runOperation", "not exactly one exchange");
    if (outcome.returned()) {
        outcome.accepted =
            outcome.result || lastFailureOf(client.state) != vantrel::Failure::MissingMember;
    } else {
        outcome.accepted = body.parses && documentPasses(body.document, expected);
    }
    return outcome;
}

// The rules on lastError that every operation shares.
void checkLastError(const char* operation, const ClientState& state, const Outcome& outcome,
                    bool falseMayBeSilent);
void checkVerdict(const char* operation, const Outcome& outcome, const Body& body,
                  const Expected& expected);
// What every operation sends: its path, its method, the token where it has one.
void checkRequest(const char* operation, const SentRequest& request, Method method,
                  const char* path, const char* token);

// Room for any text a body of this size can give when its escapes are kept: a byte
// of the body is at most six bytes of text ("\u001f").
int roomFor(const Body& body);

}  // namespace vantrel::fuzz::response
