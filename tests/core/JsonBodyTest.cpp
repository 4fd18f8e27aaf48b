// The request body's writer against the JSON library's serialisation of the
// same members, which it replaces: byte for byte, for every byte a value or a
// key can hold and for the orders and repeats of keys.
#include <cpprest/json.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/JsonBody.h"

namespace vantrel {
namespace testing {
namespace {

using Members = std::vector<std::pair<std::string, std::string>>;

std::string bySerialiser(const Members& members) {
    if (members.empty()) return "";
    web::json::value body;
    for (const auto& member : members) body[member.first] = web::json::value::string(member.second);
    return body.serialize();
}

std::string byWriter(const Members& members) {
    std::vector<detail::BodyMember> body;
    for (const auto& member : members) {
        body.push_back(
            {member.first.c_str(), {"value", member.second.data(), member.second.size()}});
    }
    return detail::jsonBody(body);
}

TEST(JsonBody, WritesWhatTheJsonLibrarySerialises) {
    std::string everyByte;
    for (int c = 0; c < 256; ++c) everyByte.push_back(static_cast<char>(c));
    const Members cases[] = {
        {},
        {{"region", "FRANKFURT"}},
        {{"login", "a@example.com"}, {"password", "p"}},
        {{"password", "p"}, {"login", "a@example.com"}},  // out of order
        {{"b", "1"}, {"B", "2"}, {"a", "3"}, {"_", "4"}, {"", "5"}},
        {{"k", "first"}, {"other", "x"}, {"k", "last"}},  // a repeated key
        {{"userPassword", everyByte}},
        {{everyByte.substr(1), "key of every byte"}},
        {{"utf8", "caf\xc3\xa9 \xf0\x9f\x98\x80"}, {"empty", ""}},
    };
    for (const Members& members : cases) {
        EXPECT_EQ(byWriter(members), bySerialiser(members));
    }
}

}  // namespace
}  // namespace testing
}  // namespace vantrel
