/*
 * Reads members out of the parsed document independently of the operations and holds each Outcome
 * against them, ending the process at the first broken rule. The typed readers all go through
 * memberOf, so an absent member and one of the wrong type both give false and leave the output
 * argument alone. checkLastError and checkVerdict judge what runOperation recorded, and the latter
 * leans on documentPasses for the expected answer.
 */
#include "ResponseFuzzerChecks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vantrel::fuzz::response {

namespace {

utility::string_t key(const char* name) { return utility::conversions::to_string_t(name); }

// -2^31 - 1 < v < 2^31.
bool holdsInt(const value* member) {
    if (member == nullptr || !member->is_number()) return false;
    const double v = member->as_number().to_double();
    // The bounds are open because memberInteger's cast cuts toward zero: -2147483648.5 still
    // becomes -2147483648, while 2147483648.0 has no int value and casting it would be undefined.
    return v > -2147483649.0 && v < 2147483648.0;
}

}  // namespace

[[noreturn]] void fail(const char* operation, const char* what) {
    std::fprintf(stderr, "ResponseFuzzer: %s: %s\n", operation, what);
    // abort need not flush open streams, so the message is pushed out first.
    std::fflush(stderr);
    std::abort();
}

void require(bool condition, const char* operation, const char* what) {
    if (!condition) fail(operation, what);
}

const value* memberOf(const value& object, const char* name) {
    // at() throws for a missing key, hence the test before it. The pointer returned below points
    // into `object` and lasts no longer than it does.
    if (!object.is_object() || !object.has_field(key(name))) return nullptr;
    return &object.at(key(name));
}

bool memberString(const value& object, const char* name, std::string& text) {
    const value* member = memberOf(object, name);
    if (member == nullptr || !member->is_string()) return false;
    text = utility::conversions::to_utf8string(member->as_string());
    return true;
}

bool isEscapedFormOf(const std::string& text, const value* member) {
    if (member == nullptr || !member->is_string()) return false;
    try {
        // A member a"b kept as a\"b parses back to the same string; a bare quote or an escape cut
        // short makes the parser throw, which counts as a mismatch.
        return value::parse(utility::conversions::to_string_t("\"" + text + "\"")).as_string() ==
               member->as_string();
    } catch (...) {
        return false;
    }
}

bool memberInteger(const value& object, const char* name, int& number) {
    const value* member = memberOf(object, name);
    if (!holdsInt(member)) return false;
    number = static_cast<int>(member->as_number().to_double());
    return true;
}

bool memberDouble(const value& object, const char* name, double& number) {
    const value* member = memberOf(object, name);
    if (member == nullptr || !member->is_number()) return false;
    number = member->as_double();
    return true;
}

bool memberBool(const value& object, const char* name, bool& flag) {
    const value* member = memberOf(object, name);
    if (member == nullptr || !member->is_boolean()) return false;
    flag = member->as_bool();
    return true;
}

// Comparing bytes tells 0.0 from -0.0 and lets a NaN equal an identical NaN, neither of which ==
// would do.
bool sameDouble(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool documentPasses(const value& document, const Expected& expected) {
    if (expected.array) {
        return document.is_array();
    }
    if (expected.keys.empty()) {
        return true;  // the regions: any document, each count read as it comes
    }
    // Presence alone counts: {"ok":null} passes for the key "ok", while a document that is no
    // object fails at its first key.
    for (const char* name : expected.keys) {
        if (memberOf(document, name) == nullptr) return false;
    }
    return true;
}

void checkLastError(const char* operation, const ClientState& state, const Outcome& outcome,
                    bool falseMayBeSilent) {
    if (!outcome.returned()) {
        require(*lastErrorOf(state) == '\0', operation,
                "lastError is not empty after an exception");
        return;
    }
    if (outcome.result) {
        require(*lastErrorOf(state) == '\0', operation, "lastError is not empty after true");
        return;
    }
    // runOperation marks a false as accepted unless the last failure is MissingMember, so this
    // branch passes only where falseMayBeSilent is set.
    if (outcome.accepted) {
        require(falseMayBeSilent, operation, "false after the body was accepted");
        require(*lastErrorOf(state) == '\0', operation, "the service's refusal has a text");
        return;
    }
    // rfind from position 0 can match only at the very start, which makes this a prefix test;
    // whatever follows the colon and space is free.
    require(std::string(lastErrorOf(state)).rfind(std::string(kJsonParsingFailed) + ": ", 0) == 0,
            operation, "false without \"Incoming JSON parsing failed\"");
}

void checkVerdict(const char* operation, const Outcome& outcome, const Body& body,
                  const Expected& expected) {
    if (!body.parses) {
        require(!outcome.accepted, operation, "a body that does not parse was accepted");
        return;
    }
    // A document that fails the check ends in a false before anything is read from it.
    require(outcome.returned() || documentPasses(body.document, expected), operation,
            "an exception for a document that fails the presence or shape check");
    // After an exception, accepted was itself computed from documentPasses, so comparing the two
    // would prove nothing.
    if (outcome.returned()) {
        require(outcome.accepted == documentPasses(body.document, expected), operation,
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

// A body of 10 bytes gets 68, and an empty one still gets 8.
int roomFor(const Body& body) { return static_cast<int>(body.text.size()) * 6 + 8; }

}  // namespace vantrel::fuzz::response
