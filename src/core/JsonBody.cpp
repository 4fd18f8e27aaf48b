/*
 * Reduces the members to one pointer per key, sorts the pointers and writes keys and values
 * through the same escaping; the pointers refer into the caller's vector, so no text is copied
 * before the output.
 */
#include "core/JsonBody.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace vantrel {
namespace detail {

namespace {

void appendString(std::string& out, std::string_view text) {
    static const char kHex[] = "0123456789ABCDEF";
    out.push_back('"');
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    const auto byte = static_cast<unsigned char>(c);
                    out += "\\u00";
                    out.push_back(kHex[byte >> 4]);
                    out.push_back(kHex[byte & 0xF]);
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

}  // namespace

std::string jsonBody(const std::vector<BodyMember>& members) {
    if (members.empty()) return {};
    // Bodies have a few members: their order by key, the last of a repeated
    // key in the place of the first, as assigning it again would leave it.
    std::vector<const BodyMember*> sorted;
    sorted.reserve(members.size());
    for (const BodyMember& member : members) {
        // Compares the keys' text, not their addresses, so each key must be a NUL-terminated
        // string.
        const auto same = std::find_if(sorted.begin(), sorted.end(), [&](const BodyMember* m) {
            return std::strcmp(m->key, member.key) == 0;
        });
        if (same != sorted.end()) {
            *same = &member;
        } else {
            sorted.push_back(&member);
        }
    }
    // No two keys are equal by now, so the unstable sort still gives one fixed order.
    std::sort(sorted.begin(), sorted.end(), [](const BodyMember* a, const BodyMember* b) {
        return std::string_view(a->key) < std::string_view(b->key);
    });
    std::string out = "{";
    for (const BodyMember* member : sorted) {
        // More than the opening brace means that a member already stands before this one.
        if (out.size() > 1) out.push_back(',');
        appendString(out, member->key);
        out.push_back(':');
        appendString(out, std::string_view(member->value.data, member->value.size));
    }
    out.push_back('}');
    return out;
}

}  // namespace detail
}  // namespace vantrel
