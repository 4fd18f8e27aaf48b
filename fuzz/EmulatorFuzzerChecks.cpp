/*
 * Supplies the fuzzer's failure report and the readers it checks answers with. A failed require()
 * or expectStatus() ends in fail(), which prints the exchange that currentExchange points at and
 * aborts, so code after a check may rely on its condition. objectBody() yields a body as a JSON
 * object or nothing, and memberString() and memberNumber() then read members of such an object.
 * These readers only report that a value is missing or of the wrong type; the verdict is the
 * caller's.
 */
#include "EmulatorFuzzerChecks.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vantrel::fuzz {

CheckedExchange currentExchange;

namespace {

// The limit counts bytes of the input, not of the output: an escaped byte takes four characters,
// so 200 bytes can print as 800, plus the dots.
std::string printable(std::string_view text, std::size_t limit) {
    std::string out;
    for (char c : text.substr(0, limit)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte < 0x7f) {
            out.push_back(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        }
    }
    if (text.size() > limit) {
        out += "...";
    }
    return out;
}

}  // namespace

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "EmulatorFuzzer: %s\n", what.c_str());
    // Both pointers are null while no exchange is being checked, and then the message stands
    // alone.
    if (currentExchange.request != nullptr) {
        std::fprintf(stderr, "  request: '%s' '%s'\n",
                     printable(currentExchange.request->method, 64).c_str(),
                     printable(currentExchange.request->target, 200).c_str());
        for (const auto& [name, value] : currentExchange.request->headers) {
            std::fprintf(stderr, "  header: '%s': '%s'\n", printable(name, 64).c_str(),
                         printable(value, 200).c_str());
        }
        std::fprintf(stderr, "  body: '%s'\n",
                     printable(currentExchange.request->body, 400).c_str());
    }
    if (currentExchange.response != nullptr) {
        std::fprintf(stderr, "  answer: %d '%s'\n", currentExchange.response->status,
                     printable(currentExchange.response->body, 400).c_str());
    }
    std::fflush(stderr);
    std::abort();
}

void require(bool condition, const char* what) {
    if (!condition) {
        fail(what);
    }
}

// Returns the first match when a name occurs twice. The pointer leads into the given headers, so
// it is valid only as long as they are.
const std::string* headerOf(const em::Headers& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (em::equalsIgnoringCase(key, name)) {
            return &value;
        }
    }
    return nullptr;
}

void expectStatus(const em::Response& response, int status) {
    if (response.status != status) {
        fail("status " + std::to_string(response.status) + " where the model expects " +
             std::to_string(status));
    }
}

namespace {

// Follows the parser's own events, not the text: a valid document whose objects and
// arrays nest deeper than the limit is refused, and parsing stops at the first level
// past it, so that no input can make the model itself recurse deeply.
class DepthLimit : public nlohmann::json_sax<json> {
public:
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    // Returning false makes the parser stop. The outermost object or array is depth 1, so a
    // document exactly kMaxJsonDepth levels deep still passes.
    bool start_object(std::size_t) override { return ++depth_ <= em::kMaxJsonDepth; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return --depth_ >= 0; }
    bool start_array(std::size_t) override { return ++depth_ <= em::kMaxJsonDepth; }
    bool end_array() override { return --depth_ >= 0; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    int depth_ = 0;
};

}  // namespace

std::optional<json> objectBody(const std::string& body) {
    DepthLimit limit;
    if (!json::sax_parse(body, &limit)) {
        return std::nullopt;  // not JSON, or nested past the limit
    }
    // Bad syntax cannot throw here, since the first pass accepted the same text. That pass builds
    // no document, so the depth is known to be within the limit before one is built.
    json document = json::parse(body);
    if (!document.is_object()) {
        return std::nullopt;
    }
    return document;
}

bool memberString(const json& object, const char* name, std::string& out) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_string()) {
        return false;
    }
    out = it->get<std::string>();
    return true;
}

// Integers are taken too and converted to double; out keeps its old value when the result is
// false.
bool memberNumber(const json& object, const char* name, double& out) {
    const auto it = object.find(name);
    if (it == object.end() || !it->is_number()) {
        return false;
    }
    out = it->get<double>();
    return true;
}

// Compares the bits, so 0.0 and -0.0 differ, and a NaN equals a NaN of the same bits.
bool sameDouble(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::string isoTime(TimePoint time) {
    const long long ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    long long days = ms / 86400000;
    long long rest = ms % 86400000;
    // Division truncates toward zero, so a time before 1970 leaves a negative rest. For -1 ms,
    // days 0 and rest -1 become days -1 and rest 86399999, which prints as
    // 1969-12-31T23:59:59.999Z.
    if (rest < 0) {
        rest += 86400000;
        days -= 1;
    }
    // Civil date from days since 1970-01-01 (H. Hinnant's algorithm).
    const long long z = days + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March, which puts the leap day at the end of the year. For the same -1 ms,
    // doy is 305 and mp is 9, giving day 31 and month 12. January and February are mp 10 and 11
    // and belong to the next civil year.
    const long long mp = (5 * doy + 2) / 153;
    const long long day = doy - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ", year,
                  month, day, rest / 3600000, rest / 60000 % 60, rest / 1000 % 60, rest % 1000);
    return text;
}

}  // namespace vantrel::fuzz
