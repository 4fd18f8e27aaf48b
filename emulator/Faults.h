#pragma once

#include <chrono>
#include <cstddef>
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
    int status = 0;                      // status
    std::optional<nlohmann::json> body;  // status
    std::chrono::milliseconds ms{0};     // delay, trickle
    bool apply = false;                  // drop-before-answer
    std::size_t bytes = 0;               // truncate-body, trickle
    std::optional<std::string> member;   // malformed-body
};

// Whether a fault answers in place of the services (they then do not see the request).
bool faultReplacesAnswer(const Fault& fault);
// The answer a replacing fault gives (status, malformed-body without member, a
// drop-before-answer not applied).
Response replacementAnswer(const Fault& fault);
// What a fault does to the services' own answer.
void applyFault(const Fault& fault, Response& response);

// The fault rules, checked in order; the first that matches a request applies, and a
// rule with a count is gone once used up.
class FaultRules {
public:
    static constexpr std::size_t kMaxRules = 1000;

    // Appends the rules of a JSON list after those already there: all of them, or none
    // when one is malformed. Returns why, or an empty text.
    std::string add(const nlohmann::json& rules);
    std::optional<Fault> take(std::string_view method, std::string_view path);
    nlohmann::json list() const;
    void clear();

private:
    struct Rule {
        std::string method;
        std::string path;
        std::optional<long long> timesLeft;  // empty: until cleared
        long long applied = 0;
        Fault fault;
        nlohmann::json source;  // the fault object as given, for the listing
    };

    mutable std::mutex mutex_;
    std::vector<Rule> rules_;
};

}  // namespace vantrel::emulator
