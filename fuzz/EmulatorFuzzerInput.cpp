/*
 * Turns one chunk of fuzzer input into a request or a clock step. parseRequest() splits the text
 * and settles endpoint and method but leaves placeholders as they are; expandPlaceholders() is
 * then applied to one piece of text at a time and asks a callback for the values that belong to
 * wallets. Malformed text is not refused: it still gives some request.
 */
#include "EmulatorFuzzerInput.h"

#include <cstdlib>

namespace vantrel::fuzz {

int routeOf(std::string_view path) {
    for (int i = 0; i < kRouteCount; ++i) {
        if (path == kRoutes[i].path) {
            return i;
        }
    }
    return -1;
}

Parsed parseRequest(std::string_view chunk) {
    Parsed parsed;
    std::size_t end = chunk.find('\n');
    const std::string_view line = chunk.substr(0, end);
    chunk = end == std::string_view::npos ? std::string_view() : chunk.substr(end + 1);

    const std::size_t space = line.find(' ');
    std::string_view method = space == std::string_view::npos ? "" : line.substr(0, space);
    std::string_view target = space == std::string_view::npos ? line : line.substr(space + 1);
    if (method == "~") {
        parsed.clockStep = true;
        // Text that is no number gives 0, and a number out of range gives the nearest long long,
        // so the step must be bounded before it is added to a time.
        parsed.clockStepMs = std::strtoll(std::string(target).c_str(), nullptr, 10);
        return parsed;
    }
    int route = -1;
    if (!target.empty() && target[0] != '/') {
        const auto first = static_cast<unsigned char>(target[0]);
        // Digits need their own case: '5' is byte 53, which modulo 10 would give endpoint 3. 'A'
        // is byte 65 and gives endpoint 5.
        route = (first >= '0' && first <= '9') ? first - '0' : first % kRouteCount;
        parsed.target = std::string(kRoutes[route].path) + std::string(target.substr(1));
    } else {
        parsed.target = std::string(target);
        route = routeOf(emulator::pathOf(parsed.target));
    }
    if (method.empty() || method == "-") {
        parsed.method = route >= 0 ? kRoutes[route].method : "GET";
    } else if (method == "!") {
        parsed.method.clear();
    } else {
        parsed.method = std::string(method);
    }

    while (!chunk.empty()) {
        end = chunk.find('\n');
        const std::string_view header = chunk.substr(0, end);
        chunk = end == std::string_view::npos ? std::string_view() : chunk.substr(end + 1);
        if (header.empty()) {
            parsed.body = std::string(chunk);
            break;
        }
        const std::size_t colon = header.find(':');
        std::string_view value =
            colon == std::string_view::npos ? std::string_view() : header.substr(colon + 1);
        if (!value.empty() && value[0] == ' ') {
            value.remove_prefix(1);
        }
        // Without a colon the whole line becomes the name, with an empty value.
        parsed.headers.emplace_back(std::string(header.substr(0, colon)), std::string(value));
    }
    return parsed;
}

// Makes a single pass: inserted text is not searched again, so "$$T0" gives the literal "$T0".
std::string expandPlaceholders(std::string_view text, const PlaceholderValue& wallet) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '$' || i + 1 == text.size()) {
            out.push_back(text[i]);
            continue;
        }
        const char kind = text[i + 1];
        if (kind == '$') {
            out.push_back('$');
            ++i;
        } else if (kind == 'V') {
            out += kVpnToken;
            ++i;
        } else if (text.substr(i, 4) == "$BIG") {
            // Fills a body exactly to the limit; one more byte makes the model expect a 413.
            out.append(emulator::kMaxBodyBytes, ' ');
            i += 3;
        } else if ((kind == 'T' || kind == 'W' || kind == 'P') && i + 2 < text.size() &&
                   text[i + 2] >= '0' && text[i + 2] <= '9') {
            out += wallet(kind, static_cast<std::size_t>(text[i + 2] - '0') % kPlaceholderWallets);
            i += 2;
        } else {
            // An unknown placeholder keeps its '$', and the next character is read as usual.
            out.push_back('$');
        }
    }
    return out;
}

}  // namespace vantrel::fuzz
