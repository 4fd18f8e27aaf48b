/*
 * Keeps the list of fault rules and turns a matching one into a changed or replaced answer. Rules
 * arrive as JSON through add(), which checks the whole list before storing any of it. take()
 * reserves a use of the first matching rule and hands out a copy of its fault; settle() then gives
 * the use back or counts it, and drops a rule that is used up. faultReplacesAnswer tells the
 * faults answered by replacementAnswer from those that applyFault works into an existing response.
 * The rules, their byte count and the serial numbers are shared between threads under one mutex.
 */
#include "Faults.h"

#include <algorithm>
#include <array>

namespace vantrel::emulator {
namespace {

using json = nlohmann::json;

// Read in both directions: parseFault looks up the name, faultName the value. A kind left out of
// the table could not be asked for in a rule.
constexpr std::array<std::pair<FaultKind, const char*>, 6> kKinds = {{
    {FaultKind::status, "status"},
    {FaultKind::delay, "delay"},
    {FaultKind::dropBeforeAnswer, "drop-before-answer"},
    {FaultKind::truncateBody, "truncate-body"},
    {FaultKind::malformedBody, "malformed-body"},
    {FaultKind::trickle, "trickle"},
}};

// A whole number member within [low, high], or why not.
std::string readWhole(const json& object, const char* name, long long low, long long high,
                      long long& out) {
    const auto it = object.find(name);
    if (it == object.end()) {
        return std::string("missing \"") + name + "\"";
    }
    // The type is tested first because get would throw on a string. 3.0 is refused too, being
    // stored as a float. A number too large for long long, such as 18446744073709551615, converts
    // to a negative one (here -1) and fails the lower bound, which holds as long as low is not
    // negative.
    if (!it->is_number_integer() || it->get<long long>() < low || it->get<long long>() > high) {
        return std::string("\"") + name + "\" must be a whole number from " + std::to_string(low) +
               " to " + std::to_string(high);
    }
    out = it->get<long long>();
    return {};
}

// Whether a space-separated list of names holds `name`.
bool hasMember(std::string_view members, std::string_view name) {
    // Compares whole names, so "wallet" is not found in "walletId time". For "id time" and "time",
    // the first round compares "id" and removes three characters, the second compares "time". On
    // the last name find gives npos, so substr takes the rest and the view is then emptied.
    while (!members.empty()) {
        const auto end = members.find(' ');
        if (members.substr(0, end) == name) {
            return true;
        }
        members.remove_prefix(end == std::string_view::npos ? members.size() : end + 1);
    }
    return false;
}

// HTTP gives 204 and 304 answers no body at all.
bool statusHasBody(int status) { return status != 204 && status != 304; }

// Returns why the fault was refused, or an empty text. After a refusal the fault may be partly
// filled, so the caller must discard it.
std::string parseFault(const json& object, long long maxDelayMs, Fault& fault) {
    if (!object.is_object() || !object.contains("kind") || !object["kind"].is_string()) {
        return "\"fault\" must be an object with a string \"kind\"";
    }
    const std::string kind = object["kind"].get<std::string>();
    bool known = false;
    for (const auto& [value, name] : kKinds) {
        if (kind == name) {
            fault.kind = value;
            known = true;
        }
    }
    if (!known) {
        return "unknown fault kind \"" + kind + "\"";
    }
    long long number = 0;
    std::string why;
    // A failed readWhole leaves number at 0, which the cases may still store; the reason returned
    // at the end makes the caller drop it.
    switch (fault.kind) {
        case FaultKind::status:
            // 1xx answers are interim and would leave the client waiting for another.
            why = readWhole(object, "status", 200, 599, number);
            fault.status = static_cast<int>(number);
            if (object.contains("body") && !statusHasBody(fault.status)) {
                return "a " + std::to_string(fault.status) + " answer has no body";
            }
            if (object.contains("body")) {
                // Kept as JSON text, so a string body is sent with its quotes.
                fault.body = object["body"].dump();
            }
            break;
        case FaultKind::delay:
            // The lower of the fixed and the configured limit applies, and the refusal names that
            // one. With a configured limit of 500, a delay of 501 is refused.
            why = readWhole(object, "ms", 0, std::min(FaultRules::kMaxDelayMs, maxDelayMs), number);
            fault.ms = std::chrono::milliseconds(number);
            break;
        case FaultKind::dropBeforeAnswer:
            if (!object.contains("apply") || !object["apply"].is_boolean()) {
                return "drop-before-answer needs a boolean \"apply\"";
            }
            fault.apply = object["apply"].get<bool>();
            break;
        case FaultKind::truncateBody:
            why = readWhole(object, "bytes", 0, 1 << 30, number);
            fault.bytes = static_cast<std::size_t>(number);
            break;
        case FaultKind::malformedBody:
            // The member is optional, and its absence changes the fault: the whole answer is then
            // replaced by text that is not JSON.
            if (object.contains("member")) {
                if (!object["member"].is_string()) {
                    return "\"member\" must be a string";
                }
                fault.member = object["member"].get<std::string>();
            }
            break;
        case FaultKind::trickle:
            why = readWhole(object, "bytes", 1, 65536, number);
            fault.bytes = static_cast<std::size_t>(number);
            // Read only if the first number was good, or a valid pause would overwrite the reason
            // why the size was refused.
            if (why.empty()) {
                why = readWhole(object, "ms", 0,
                                std::min(FaultRules::kMaxTricklePauseMs, maxDelayMs), number);
                fault.ms = std::chrono::milliseconds(number);
            }
            break;
    }
    return why;
}

// The same kind of value is what a client checks for; a different one is what breaks it.
json wrongTypeFor(const json& value) {
    if (value.is_string()) {
        return 12345;
    }
    if (value.is_number()) {
        return "12345";
    }
    if (value.is_boolean()) {
        return value.get<bool>() ? "true" : "false";
    }
    return "not an object";
}

}  // namespace

// Returns whether anything was changed. Looks at an object's own members and through the elements
// of arrays, but not into objects nested in an object: with "id", [{"id":"a"},{"id":"b"}] gets
// 12345 in both places, while {"x":{"id":"a"}} is left alone.
bool spoilMember(json& document, const std::string& member) {
    if (document.is_object() && document.contains(member)) {
        json& value = document[member];
        // Worked out before the old value is dismantled, since it depends on that value's type.
        json spoiled = wrongTypeFor(value);
        dismantle(value);  // a tree replaced whole would allocate as it goes
        value = std::move(spoiled);
        return true;
    }
    bool any = false;
    if (document.is_array()) {
        for (json& element : document) {
            // The call stands before "any" on purpose: the other way round, the first hit would
            // short-circuit the rest and only one element would be spoiled.
            any = spoilMember(element, member) || any;
        }
    }
    return any;
}

const char* faultName(FaultKind kind) {
    for (const auto& [value, name] : kKinds) {
        if (value == kind) {
            return name;
        }
    }
    return "?";
}

// A drop goes either way: with "apply" false it replaces the answer, with "apply" true it is left
// to applyFault.
bool faultReplacesAnswer(const Fault& fault) {
    return fault.kind == FaultKind::status ||
           (fault.kind == FaultKind::malformedBody && !fault.member) ||
           (fault.kind == FaultKind::dropBeforeAnswer && !fault.apply);
}

// Expects a fault for which faultReplacesAnswer is true. Any other kind would fall through to the
// last branch and come out as a dropped connection.
Response replacementAnswer(const Fault& fault) {
    if (fault.kind == FaultKind::status && !statusHasBody(fault.status)) {
        Response empty;
        empty.status = fault.status;
        return empty;
    }
    if (fault.kind == FaultKind::status) {
        if (!fault.body) {
            return errorResponse(fault.status, "injected fault");
        }
        Response response;
        response.status = fault.status;
        response.headers.emplace_back("Content-Type", "application/json");
        response.body = *fault.body;
        return response;
    }
    Response response;
    response.headers.emplace_back("Content-Type", "application/json");
    if (fault.kind == FaultKind::malformedBody) {
        // Still labelled as JSON above, so that a client trusting the header meets the error in
        // its parser.
        response.body = "<html>this is not JSON</html>";
    } else {
        response.delivery.drop = true;
    }
    return response;
}

// Returns whether the fault took effect. False leaves the response as it was.
bool applyFault(const Fault& fault, Response& response) {
    switch (fault.kind) {
        case FaultKind::delay:
            response.delivery.delay = fault.ms;
            return true;
        case FaultKind::dropBeforeAnswer:
            response.delivery.drop = true;
            return true;
        case FaultKind::truncateBody:
            response.delivery.truncateBodyAt = fault.bytes;
            return true;
        case FaultKind::trickle:
            response.delivery.trickleBytes = fault.bytes;
            response.delivery.tricklePause = fault.ms;
            return true;
        case FaultKind::malformedBody:
            // Error answers are left alone, as are faults without a member, which
            // replacementAnswer handles.
            if (!fault.member || response.status != 200) {
                return false;
            }
            if (response.longBody) {
                auto spoiled = response.longBody->spoiled(*fault.member);
                if (!spoiled) {
                    return false;
                }
                response.longBody = std::move(spoiled);
                return true;
            } else {
                // A body that does not parse gives a discarded value, neither object nor array, so
                // spoilMember finds nothing and the body stays.
                json document = parseBounded(response.body);
                const Dismantling dismantling(document);
                if (!spoilMember(document, *fault.member)) {
                    return false;
                }
                // Written to a separate text first: if dump throws, the response still has its old
                // body.
                std::string text = document.dump();
                response.body = std::move(text);
                return true;
            }
        case FaultKind::status:
            return true;
    }
    return false;
}

// All or none: the rules are parsed into a local list without the lock, and rules_ is touched only
// once nothing can be refused any more. Returns the reason for a refusal, or an empty text.
std::string FaultRules::add(const json& rules, std::string* added) {
    if (!rules.is_array()) {
        return "the body must be a JSON list of rules";
    }
    std::vector<Rule> parsed;
    for (const json& item : rules) {
        const std::string at = "rule " + std::to_string(parsed.size() + 1) + ": ";
        Rule rule;
        // The type checks come before each get, which would throw on another type. rfind with
        // position 0 looks at the start only, so it tests for a prefix.
        if (!item.is_object() || !item.contains("method") || !item["method"].is_string() ||
            item["method"].get<std::string>().empty() || !item.contains("path") ||
            !item["path"].is_string() || item["path"].get<std::string>().rfind('/', 0) != 0) {
            return at + "needs a string \"method\" and a \"path\" starting with /";
        }
        rule.method = item["method"].get<std::string>();
        rule.path = item["path"].get<std::string>();
        if (rule.path.rfind("/_emulator/", 0) == 0) {
            return at + "the control endpoints never take a fault";
        }
        std::optional<std::string_view> members;
        // Without a lookup function any path is accepted and member names go unchecked. With one,
        // no value means an unknown path, which differs from an empty list of members.
        if (members_ != nullptr && !(members = members_(rule.path))) {
            return at + "no endpoint has the path " + json(rule.path).dump() +
                   " (paths match exactly, case-sensitive)";
        }
        if (item.contains("times")) {
            long long times = 0;
            if (std::string why = readWhole(item, "times", 1, 1000000000, times); !why.empty()) {
                return at + why;
            }
            // Left unset when "times" is missing, which means the rule never runs out.
            rule.timesLeft = times;
        }
        if (!item.contains("fault")) {
            return at + "missing \"fault\"";
        }
        if (std::string why = parseFault(item["fault"], maxDelay_.count(), rule.fault);
            !why.empty()) {
            return at + why;
        }
        if (members && rule.fault.member && !hasMember(*members, *rule.fault.member)) {
            return at + "the answer of " + rule.path + " has no member " +
                   json(*rule.fault.member).dump() + " (it has: " + std::string(*members) + ")";
        }
        rule.source = item["fault"].dump();
        parsed.push_back(std::move(rule));
    }
    std::size_t bytes = 0;
    for (const Rule& rule : parsed) {
        bytes += rule.bytes();
    }
    if (added != nullptr) {
        *added = "[";
        // Listed before the limits are checked, so on a refusal this text describes rules that
        // were not stored.
        for (const Rule& rule : parsed) {
            appendListing(rule, *added);
        }
        *added += ']';
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Both limits are checked under the same lock as the insertion, so two calls at once cannot
    // pass them together. Reaching a limit exactly is allowed.
    if (rules_.size() + parsed.size() > kMaxRules) {
        return "at most " + std::to_string(kMaxRules) + " rules";
    }
    if (ruleBytes_ + bytes > kMaxRuleBytes) {
        return "at most " + std::to_string(kMaxRuleBytes) +
               " bytes of rules (method, path and fault as compact JSON), " +
               std::to_string(ruleBytes_) + " held";
    }
    // Made room for first, so that the rules and their count go in together or not at all.
    rules_.reserve(rules_.size() + parsed.size());
    for (Rule& rule : parsed) {
        // The serial lets settle find the rule again, since positions shift when an earlier rule
        // is erased.
        rule.serial = nextSerial_++;
        rules_.push_back(std::move(rule));
    }
    ruleBytes_ += bytes;
    return {};
}

// {"applied", "fault", "method", "path", "times"}, the members in the order a JSON object
// of them is written in, made from the stored text without building a tree.
void FaultRules::appendListing(const Rule& rule, std::string& out) {
    // The text must already hold the opening bracket: back() needs a character, and right after
    // the bracket no comma is due.
    if (out.back() != '[') {
        out += ',';
    }
    out += "{\"applied\":" + std::to_string(rule.applied);
    out += ",\"fault\":" + rule.source;
    // Going through json adds the quotes and escapes; the stored fault is JSON text already and
    // goes in as it is.
    out += ",\"method\":" + json(rule.method).dump();
    out += ",\"path\":" + json(rule.path).dump();
    if (rule.timesLeft) {
        out += ",\"times\":" + std::to_string(*rule.timesLeft);
    }
    out += '}';
}

// The first match in the order of adding wins, so a later rule for the same method and path waits
// until the earlier one is used up or fully held. Each Taken must be settled once, or its hold
// stays on the rule.
std::optional<FaultRules::Taken> FaultRules::take(std::string_view method, std::string_view path) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Rule& rule : rules_) {
        // Uses still in progress count against the limit. With one use left and one held, 1 <= 1
        // skips the rule, so two requests at once cannot both get its last use.
        if (rule.method != method || rule.path != path ||
            (rule.timesLeft && *rule.timesLeft <= rule.held)) {
            continue;
        }
        ++rule.held;
        return Taken{rule.fault, rule.serial};
    }
    return std::nullopt;
}

void FaultRules::settle(const Taken& taken, bool changed) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    // Gone when the rules were cleared meanwhile.
    const auto it = std::find_if(rules_.begin(), rules_.end(),
                                 [&](const Rule& rule) { return rule.serial == taken.rule; });
    if (it == rules_.end()) {
        return;
    }
    // The hold is given back in either case; a fault that changed nothing then costs the rule no
    // use.
    --it->held;
    if (!changed) {
        return;
    }
    ++it->applied;
    // With two uses left, the first settled one leaves 1 and the rule stays, the second leaves 0
    // and erases it. The bytes are subtracted first because the iterator is invalid after the
    // erase.
    if (it->timesLeft && --*it->timesLeft == 0) {
        ruleBytes_ -= it->bytes();
        rules_.erase(it);
    }
}

std::string FaultRules::list() const {
    std::string list = "[";
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Rule& rule : rules_) {
        appendListing(rule, list);
    }
    list += ']';
    return list;
}

void FaultRules::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The serial counter is not reset, so a fault taken before the clearing cannot be settled
    // against a rule added after it.
    rules_.clear();
    ruleBytes_ = 0;
}

}  // namespace vantrel::emulator
