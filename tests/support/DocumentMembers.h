// Reading a member of a parsed JSON document for a check, apart from the
// library's own reading: each returns false when the member is missing or not
// of the type asked for, and never inserts anything.
#ifndef VANTREL_TESTS_DOCUMENT_MEMBERS_H
#define VANTREL_TESTS_DOCUMENT_MEMBERS_H

#include <cpprest/json.h>

#include <cstring>
#include <string>

namespace vantrel {
namespace testing {
namespace members {

using web::json::value;

inline utility::string_t key(const char* name) { return utility::conversions::to_string_t(name); }

// A JSON string's serialised text without its quotes, or false for any other type.
inline bool unquoted(const value& member, std::string& text) {
    if (!member.is_string()) {
        return false;
    }
    const std::string serialised = utility::conversions::to_utf8string(member.serialize());
    text = serialised.substr(1, serialised.size() - 2);
    return true;
}

inline bool memberText(const value& document, const char* name, std::string& text) {
    return document.is_object() && document.has_field(key(name)) &&
           unquoted(document.at(key(name)), text);
}

inline bool memberString(const value& object, const char* name, std::string& text) {
    if (!object.is_object() || !object.has_field(key(name)) || !object.at(key(name)).is_string()) {
        return false;
    }
    text = utility::conversions::to_utf8string(object.at(key(name)).as_string());
    return true;
}

// A number that int holds, converted as the JSON library does; false for any other.
inline bool memberInteger(const value& object, const char* name, int& number) {
    if (!object.is_object() || !object.has_field(key(name)) || !object.at(key(name)).is_number()) {
        return false;
    }
    const web::json::number& n = object.at(key(name)).as_number();
    if (n.is_integral() ? !n.is_int32()
                        : !(n.to_double() > -2147483649.0 && n.to_double() < 2147483648.0)) {
        return false;
    }
    number = object.at(key(name)).as_integer();
    return true;
}

inline bool memberDouble(const value& object, const char* name, double& number) {
    if (!object.is_object() || !object.has_field(key(name)) || !object.at(key(name)).is_number()) {
        return false;
    }
    number = object.at(key(name)).as_double();
    return true;
}

inline bool memberBool(const value& object, const char* name, bool& flag) {
    if (!object.is_object() || !object.has_field(key(name)) || !object.at(key(name)).is_boolean()) {
        return false;
    }
    flag = object.at(key(name)).as_bool();
    return true;
}

inline bool sameDouble(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace members
}  // namespace testing
}  // namespace vantrel

#endif
