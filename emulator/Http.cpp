#include "Http.h"

#include <cstdio>
#include <ctime>

namespace vantrel::emulator {
namespace {

using json = nlohmann::json;

constexpr std::size_t kMaxLoggedPathBytes = 200;

// A cheap scan that bounds nesting before the parser sees the text, so that no
// document can make parsing or destroying the tree recurse deeply.
bool nestingWithin(std::string_view text, int maxDepth) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > maxDepth) {
                return false;
            }
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return true;
}

}  // namespace

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

const std::string* findHeader(const Headers& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringCase(key, name)) {
            return &value;
        }
    }
    return nullptr;
}

std::string_view pathOf(std::string_view target) {
    return target.substr(0, target.find_first_of("?#"));
}

std::string formatLogLine(std::string_view method, std::string_view target, int status,
                          double durationMs) {
    auto clean = [](std::string_view text, std::size_t limit) {
        std::string out;
        for (char c : text.substr(0, limit)) {
            const auto byte = static_cast<unsigned char>(c);
            out.push_back(byte < 0x21 || byte > 0x7e ? '?' : c);
        }
        if (text.size() > limit) {
            out += "...";
        }
        return out;
    };
    char duration[32];
    std::snprintf(duration, sizeof duration, "%.3fms", durationMs);
    return clean(method, 32) + ' ' + clean(pathOf(target), kMaxLoggedPathBytes) + ' ' +
           std::to_string(status) + ' ' + duration;
}

std::string isoTime(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    const long long ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
    long long seconds = ms / 1000;
    long long millis = ms % 1000;
    if (millis < 0) {
        millis += 1000;
        seconds -= 1;
    }
    const std::time_t asTimeT = static_cast<std::time_t>(seconds);
    std::tm utc{};
    if (gmtime_r(&asTimeT, &utc) == nullptr) {
        return "1970-01-01T00:00:00.000Z";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(millis));
    return text;
}

std::size_t lengthOf(const LongBody& body) {
    std::size_t length = 0;
    std::string piece;
    for (auto cursor = body.open(); cursor->next(piece); piece.clear()) {
        length += piece.size();
    }
    return length;
}

std::string bodyText(const Response& response) {
    if (!response.longBody) {
        return response.body;
    }
    std::string text;
    for (auto cursor = response.longBody->open(); cursor->next(text);) {
    }
    return text;
}

Response jsonResponse(int status, const json& body) {
    Response response;
    response.status = status;
    response.headers.emplace_back("Content-Type", "application/json");
    // Replacing bad UTF-8 keeps dump() from throwing; parsed input is valid UTF-8 already,
    // so this only guards against a future change echoing raw bytes.
    response.body = body.dump(-1, ' ', false, json::error_handler_t::replace);
    return response;
}

Response errorResponse(int status, std::string message) {
    return jsonResponse(status, json{{"error", std::move(message)}});
}

nlohmann::json parseBounded(const std::string& text) {
    if (!nestingWithin(text, kMaxJsonDepth)) {
        return json(json::value_t::discarded);
    }
    return json::parse(text, nullptr, /*allow_exceptions=*/false);
}

ObjectOrError parseObject(const std::string& body) {
    ObjectOrError result;
    if (!nestingWithin(body, kMaxJsonDepth)) {
        result.error = errorResponse(400, "the JSON body is nested too deeply");
        return result;
    }
    result.object = json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (result.object.is_discarded()) {
        result.error = errorResponse(400, "the body is not valid JSON");
    } else if (!result.object.is_object()) {
        result.error = errorResponse(400, "the body must be a JSON object");
    }
    return result;
}

std::optional<Response> readString(const json& object, const char* name, std::string& out) {
    const auto it = object.find(name);
    if (it == object.end()) {
        return errorResponse(400, std::string("missing member \"") + name + "\"");
    }
    if (!it->is_string()) {
        return errorResponse(400, std::string("member \"") + name + "\" must be a string");
    }
    out = it->get<std::string>();
    return std::nullopt;
}

}  // namespace vantrel::emulator
