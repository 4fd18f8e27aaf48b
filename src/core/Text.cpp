#include "core/Text.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace vantrel {
namespace detail {

namespace {

std::size_t copiedLength(const std::string& text, int capacity) {
    return std::min(static_cast<std::size_t>(capacity), text.size());
}

}  // namespace

std::string unquotedText(const web::json::value& member) {
    std::string text = utility::conversions::to_utf8string(member.serialize());
    text.erase(0, 1);
    if (text.empty()) {
        throw std::out_of_range("invalid string position");
    }
    text.pop_back();
    return text;
}

std::string decodedText(const web::json::value& member) {
    return utility::conversions::to_utf8string(member.as_string());
}

void copyExact(const std::string& text, char* buffer, int capacity) {
    const std::size_t n = copiedLength(text, capacity);
    std::strncpy(buffer, text.c_str(), n);
    buffer[n] = '\0';
}

void copyZeroFilling(const std::string& text, char* buffer, int capacity) {
    const std::size_t n = copiedLength(text, capacity);
    std::strncpy(buffer, text.c_str(), static_cast<std::size_t>(capacity));
    buffer[n] = '\0';
}

}  // namespace detail
}  // namespace vantrel
