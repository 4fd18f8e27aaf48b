#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Http.h"

namespace vantrel::emulator {

enum class FaultKind { status, delay, dropBeforeAnswer, truncateBody, malformedBody, trickle };

// The name of a kind as rules and the journal spell it ("drop-before-answer").
const char* faultName(FaultKind kind);

struct Fault {
    FaultKind kind = FaultKind::status;
    int status = 0;                     // status
    std::optional<std::string> body;    // status: the JSON text to answer
    std::chrono::milliseconds ms{0};    // delay, trickle
    bool apply = false;                 // drop-before-answer
    std::size_t bytes = 0;              // truncate-body, trickle
    std::optional<std::string> member;  // malformed-body
};

// Whether a fault answers in place of the services (they then do not see the request).
bool faultReplacesAnswer(const Fault& fault);
// The answer a replacing fault gives (status, malformed-body without member, a
// drop-before-answer not applied).
Response replacementAnswer(const Fault& fault);
// What a fault does to the services' own answer; false when it changes nothing (a
// malformed-body member on an answer that is not a 200 or has no element to spoil).
bool applyFault(const Fault& fault, Response& response);
// Turns `member` of the document (of each element, for a list) into a value of another
// type, which is what the malformed-body fault does; false when there was none.
bool spoilMember(nlohmann::json& document, const std::string& member);

// The members of the answer an endpoint's path gives (space-separated), or nothing for a
// path no endpoint has: what a rule can match and spoil.
using AnswerMembers = std::optional<std::string_view> (*)(std::string_view path);

// The fault rules, checked in order; the first that matches a request applies. A rule
// counts as applied, and a rule with a count is used up, only by an answer it changed: a
// malformed-body rule on an answer that is not a 200 stays for the next request. While a
// request that matched a rule is being answered, its use is held for it, so that a rule
// with `times` left is never applied more often than that.
//
// Rules are stored as compact JSON text rather than as trees (a tree of many small values
// takes about a hundred times its text), and bounded in number and in total text.
class FaultRules {
public:
    static constexpr std::size_t kMaxRules = 1000;
    // The method, path and fault object of every rule, as compact JSON text, together.
    static constexpr std::size_t kMaxRuleBytes = 1024 * 1024;

    // The longest delay any rule may ask for; --max-fault-delay may lower it, not pass it.
    static constexpr long long kMaxDelayMs = 60000;
    // The longest pause between trickled pieces; --max-fault-delay lowers it too.
    static constexpr long long kMaxTricklePauseMs = 10000;

    // maxDelay bounds the delay and the trickle pause a rule may ask for; a rule's path
    // and malformed-body member are checked against `members` (none: not checked).
    explicit FaultRules(std::chrono::milliseconds maxDelay = std::chrono::milliseconds(kMaxDelayMs),
                        AnswerMembers members = nullptr)
        : maxDelay_(maxDelay), members_(members) {}

    // A rule matched by a request, its use held until settle().
    struct Taken {
        Fault fault;
        std::uint64_t rule = 0;
    };

    // Appends the rules of a JSON list after those already there: all of them, or none
    // when one is malformed or they would pass a bound. Returns why, or an empty text;
    // `added` is then the listing of the rules added, in the form list() writes.
    std::string add(const nlohmann::json& rules, std::string* added = nullptr);
    // The first rule that matches and has a use left that no other request holds.
    std::optional<Taken> take(std::string_view method, std::string_view path);
    // Ends the hold: a changed answer counts as an application (and may use the rule
    // up); an unchanged one gives the use back. Allocates nothing.
    void settle(const Taken& taken, bool changed) noexcept;
    // A JSON list of the rules, in order, with how often each applied and the times left.
    std::string list() const;
    void clear();

private:
    struct Rule {
        std::string method;
        std::string path;
        std::optional<long long> timesLeft;  // empty: until cleared
        long long applied = 0;
        long long held = 0;  // uses held by requests being answered
        std::uint64_t serial = 0;
        Fault fault;
        std::string source;  // the fault object as given, compact, for the listing
        std::size_t bytes() const { return method.size() + path.size() + source.size(); }
    };
    static void appendListing(const Rule& rule, std::string& out);

    const std::chrono::milliseconds maxDelay_;
    const AnswerMembers members_;
    mutable std::mutex mutex_;
    std::uint64_t nextSerial_ = 1;
    std::vector<Rule> rules_;
    std::size_t ruleBytes_ = 0;
};

}  // namespace vantrel::emulator
