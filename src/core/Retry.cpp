/*
 * Decides, after an attempt of a call has ended, whether it is sent again and how long to wait
 * first. The decision passes a row of checks (policy, outcome, operation, budget, deadline), and
 * the first that fails gives a default RetryDecision, which means no retry. The wait is what the
 * answer asked for when that can be read, else a random draw under a doubling ceiling. Copies of a
 * handle share two atomics: the budget, and a flag that noteAttempt() sets and decide() reads to
 * judge a failed lookup.
 */
#include "core/Retry.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>

namespace vantrel {
namespace detail {

namespace {

using std::chrono::milliseconds;

constexpr int kMostAttempts = 10;
constexpr milliseconds kLongestBackoff{60000};
constexpr milliseconds kLongestRetryAfter{300000};

// Past any wait a policy allows, so that a huge Retry-After stays a number.
constexpr long long kRetryAfterCapSeconds = 1000000000;

// Both bounds belong to the range: 0 attempts gives "maxAttempts 0 is outside 1 to 10".
std::string outside(const char* field, long long value, long long low, long long high,
                    const char* unit) {
    return std::string(field) + " " + std::to_string(value) + unit + " is outside " +
           std::to_string(low) + unit + " to " + std::to_string(high) + unit;
}

// Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
long long daysFromCivil(long long year, unsigned month, unsigned day) {
    // Years are counted from March, so that a leap day is the last day of its year and no month
    // needs a leap test; January and February go to the year before.
    year -= month <= 2 ? 1 : 0;
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    // November 6 is month 8 from March: (153 * 8 + 2) / 5 = 245 days before the month, so day 250
    // of the year, counted from 0. The -3 is converted to unsigned, and the sum wraps back to the
    // right month.
    const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // For 1994-11-06 this is 4 * 146097 + 144155 - 719468 = 9075 days.
    return era * 146097 + static_cast<long long>(dayOfEra) - 719468;
}

// Case matters; 0 means no such month, and httpDate() refuses it.
int monthOf(const char* name) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int i = 0; i < 12; ++i) {
        if (std::strcmp(name, kMonths[i]) == 0) return i + 1;
    }
    return 0;
}

// An HTTP date in any of its three forms (IMF-fixdate, RFC 850, asctime),
// as seconds since 1970; none when it is none of them.
std::optional<long long> httpDate(const std::string& text) {
    // sscanf does not count %n in its result, so 6 also comes back when the tail after the last
    // number fails to match. `used` then falls short of the text's size, which refuses both a
    // missing "GMT" and trailing text.
    int day = 0, year = 0, hour = 0, minute = 0, second = 0, used = 0;
    char month[4] = {};
    bool read = false;
    // Sun, 06 Nov 1994 08:49:37 GMT
    if (std::sscanf(text.c_str(), "%*3[A-Za-z], %2d %3[A-Za-z] %4d %2d:%2d:%2d GMT%n", &day, month,
                    &year, &hour, &minute, &second, &used) == 6 &&
        static_cast<std::size_t>(used) == text.size()) {
        read = true;
    }
    // Sunday, 06-Nov-94 08:49:37 GMT: a two-digit year is the last century's
    // from 70 on (none of these dates is in the future).
    if (!read &&
        std::sscanf(text.c_str(), "%*[A-Za-z], %2d-%3[A-Za-z]-%2d %2d:%2d:%2d GMT%n", &day, month,
                    &year, &hour, &minute, &second, &used) == 6 &&
        static_cast<std::size_t>(used) == text.size()) {
        year += year < 70 ? 2000 : 1900;
        read = true;
    }
    // Sun Nov  6 08:49:37 1994
    if (!read &&
        std::sscanf(text.c_str(), "%*3[A-Za-z] %3[A-Za-z] %2d %2d:%2d:%2d %4d%n", month, &day,
                    &hour, &minute, &second, &year, &used) == 6 &&
        static_cast<std::size_t>(used) == text.size()) {
        read = true;
    }
    const int monthNumber = monthOf(month);
    // A format that matched in part may have left a month and a day behind, so `read` is tested
    // too. Second 60 is a leap second.
    if (!read || monthNumber == 0 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 60 || year < 1900) {
        return std::nullopt;
    }
    // The days are a long long, which keeps the product from overflowing an int: 9075 days and
    // 08:49:37 give 784111777.
    return daysFromCivil(year, static_cast<unsigned>(monthNumber), static_cast<unsigned>(day)) *
               86400 +
           hour * 3600 + minute * 60 + second;
}

// The result is a view into the caller's text and lives no longer than it does.
std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

}  // namespace

// Names only the first field found wrong. The order matters: initialBackoff is known to be in
// range when it serves as the lower bound of maxBackoff.
std::string retryPolicyProblem(const RetryPolicy& policy) {
    if (policy.maxAttempts < 1 || policy.maxAttempts > kMostAttempts) {
        return outside("maxAttempts", policy.maxAttempts, 1, kMostAttempts, "");
    }
    if (policy.initialBackoff.count() < 1 || policy.initialBackoff > kLongestBackoff) {
        return outside("initialBackoff", policy.initialBackoff.count(), 1, kLongestBackoff.count(),
                       " ms");
    }
    if (policy.maxBackoff < policy.initialBackoff || policy.maxBackoff > kLongestBackoff) {
        return outside("maxBackoff", policy.maxBackoff.count(), policy.initialBackoff.count(),
                       kLongestBackoff.count(), " ms");
    }
    // Zero is allowed: decide() then accepts only a Retry-After that asks for no wait.
    if (policy.maxRetryAfter.count() < 0 || policy.maxRetryAfter > kLongestRetryAfter) {
        return outside("maxRetryAfter", policy.maxRetryAfter.count(), 0, kLongestRetryAfter.count(),
                       " ms");
    }
    return {};
}

bool retriedOperation(Retry kind, const RetryPolicy& policy) {
    switch (kind) {
        case Retry::Read:
            return true;
        case Retry::Login:
            return policy.retryLogin;
        case Retry::Never:
            return false;
    }
    return false;
}

bool transientOutcome(const AttemptEnd& end, bool nameFoundBefore) {
    switch (end.failure) {
        case Failure::Connect:
            return true;
        case Failure::Resolve:
            return nameFoundBefore;
        case Failure::Transport:
            // A connection lost before the first byte leaves open whether the service acted;
            // decide() also asks retriedOperation(), which keeps out the operations that may not
            // be repeated.
            return !end.answerBegan;
        case Failure::Timeout:
            // Once connected, the request may have gone out and still be at work, so that timeout
            // is final.
            return !end.connected;
        case Failure::Status:
            switch (end.status) {
                case 408:
                case 429:
                case 502:
                case 503:
                case 504:
                    return true;
                default:
                    return false;
            }
        default:
            return false;
    }
}

std::optional<milliseconds> parseRetryAfter(std::string_view value,
                                            std::chrono::system_clock::time_point now) {
    value = trimmed(value);
    // With no result here, decide() falls back to its own backoff.
    if (value.empty() || value.size() > 64) return std::nullopt;
    if (value.find_first_not_of("0123456789") == std::string_view::npos) {
        long long seconds = 0;
        for (const char digit : value) {
            // The cap is applied at each digit, so the product stays near 10^10 at most and even
            // 64 digits cannot overflow.
            seconds = std::min(kRetryAfterCapSeconds, seconds * 10 + (digit - '0'));
        }
        return milliseconds(seconds * 1000);
    }
    const std::optional<long long> date = httpDate(std::string(value));
    if (!date) return std::nullopt;
    const long long nowMs =
        std::chrono::duration_cast<milliseconds>(now.time_since_epoch()).count();
    // The cap lies in the year 2096; a later date is read as that moment.
    const long long dateMs = std::min(*date, kRetryAfterCapSeconds * 4) * 1000;
    return milliseconds(std::max(0LL, dateMs - nowMs));
}

// With 500 ms and a maximum of 3000 ms, attempts 1 to 4 give 500, 1000, 2000 and 3000. The loop
// stops once the maximum is reached, so a checked policy never doubles past 120000 ms.
milliseconds backoffCeiling(const RetryPolicy& policy, int attempt) {
    milliseconds ceiling = policy.initialBackoff;
    for (int i = 1; i < attempt && ceiling < policy.maxBackoff; ++i) ceiling *= 2;
    return std::min(ceiling, policy.maxBackoff);
}

milliseconds jittered(milliseconds ceiling) {
    // One generator per thread: no lock, and threads do not draw in step.
    thread_local std::minstd_rand generator(static_cast<std::minstd_rand::result_type>(
        std::random_device{}() ^ std::hash<std::thread::id>{}(std::this_thread::get_id())));
    // Both ends can be drawn, so the wait may be 0; a negative ceiling would break the
    // distribution's precondition.
    std::uniform_int_distribution<long long> draw(0, ceiling.count());
    return milliseconds(draw(generator));
}

void RetryState::noteAttempt(const AttemptEnd& end) {
    // Any outcome but a failed lookup (and a refusal before sending, which
    // never comes here) means that the name was resolved.
    if (end.failure != Failure::Resolve && !nameFound_.load(std::memory_order_relaxed)) {
        // The flag is never cleared, so two threads storing it at once do no harm.
        nameFound_.store(true, std::memory_order_relaxed);
    }
}

// A failed exchange reloads `tenths`, so each round computes from the current value and no other
// thread's change is lost. The budget stops at 0.
void RetryState::take() {
    int tenths = tenths_.load(std::memory_order_relaxed);
    while (tenths > 0 &&
           !tenths_.compare_exchange_weak(tenths, std::max(0, tenths - kFailureTenths),
                                          std::memory_order_relaxed)) {
    }
}

// One success returns a tenth of what one failure takes, and a full budget is left as it is.
void RetryState::giveBack() {
    int tenths = tenths_.load(std::memory_order_relaxed);
    while (tenths < kFullTenths &&
           !tenths_.compare_exchange_weak(tenths, std::min(kFullTenths, tenths + kSuccessTenths),
                                          std::memory_order_relaxed)) {
    }
}

RetryDecision RetryState::decide(const RetryPolicy& policy, Retry kind, const AttemptEnd& end,
                                 int attempt, Clock::time_point now,
                                 std::optional<Clock::time_point> deadline) {
    if (policy.maxAttempts <= 1) return {};  // no retries: the budget is left alone
    if (end.failure == Failure::None) {
        giveBack();
        return {};
    }
    // A final failure, such as a 404, neither takes from the budget nor gives back.
    if (!transientOutcome(end, nameFound_.load(std::memory_order_relaxed))) return {};
    // Every transient failure counts, of the operations never retried too:
    // they say as much about the service.
    take();
    // Attempts count from 1: with maxAttempts 3, the third failure is the last.
    if (!retriedOperation(kind, policy) || attempt >= policy.maxAttempts) return {};
    // Tested after take(): from a full budget, five failures in a row leave 50 and may still be
    // retried, the sixth leaves 40 and may not.
    if (tenths_.load(std::memory_order_relaxed) < kRetryFloorTenths) return {};
    milliseconds wait;
    const std::optional<milliseconds> asked =
        end.retryAfter.empty() ? std::nullopt
                               : parseRetryAfter(end.retryAfter, std::chrono::system_clock::now());
    if (asked) {
        // A longer wait than the policy allows ends the call; it is not cut down to the limit,
        // since the service asked not to be called sooner.
        if (*asked > policy.maxRetryAfter) return {};
        wait = *asked;
    } else {
        wait = jittered(backoffCeiling(policy, attempt));
    }
    // A wait that ends exactly at the deadline is refused too, as no time would be left for the
    // attempt.
    if (deadline && now + wait >= *deadline) return {};
    return {true, wait};
}

}  // namespace detail
}  // namespace vantrel
