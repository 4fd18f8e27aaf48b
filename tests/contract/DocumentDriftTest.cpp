// The library's operations (the table the other tests run) against the services'
// document: the method, path, token header, Content-Type, body members and the members
// each operation reads must be the document's, so that neither drifts from the other; and
// the document's bounds and version must be the library's and the command line's.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "Commands.h"
#include "Operations.h"
#include "Regions.h"

namespace vantrel::testing {
namespace {

using json = nlohmann::json;

// What GetTransactionsHistory reads from each element, and the JSON type it reads it as.
const std::vector<std::pair<std::string, std::string>> kHistoryElementMembers = {
    {"_id", "string"},       {"walletTo", "string"},    {"walletFrom", "string"},
    {"amount", "number"},    {"isExternal", "boolean"}, {"time", "string"},
    {"createdAt", "string"}, {"updatedAt", "string"},
};

// A file that cannot be opened or parsed makes json::parse throw, so the test fails instead of
// comparing with an empty document.
json loadDocument() {
    std::ifstream in(VANTREL_SERVICES_DOCUMENT_JSON);
    return json::parse(in);
}

// Follows local references ("#/components/..."), as often as they are chained.
const json& resolved(const json& document, const json& node) {
    // A pointer avoids copying. The result refers into document or is node itself, so both must
    // outlive its use.
    const json* at = &node;
    // The limit of 16 steps ends a chain of references that leads back to itself; what is returned
    // then still holds a $ref.
    for (int depth = 0; depth < 16 && at->is_object() && at->contains("$ref"); ++depth) {
        // substr(1) drops the leading '#': "#/components/schemas/Text" becomes the JSON pointer
        // "/components/schemas/Text". at() throws when nothing is there.
        at = &document.at(json::json_pointer(at->at("$ref").get<std::string>().substr(1)));
    }
    return *at;
}

std::string lower(std::string text) {
    // The parameter is unsigned char because std::tolower is undefined for negative values other
    // than EOF.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// The document's types that a JSON value of the library's own fits.
bool typeFits(const json& schema, const std::string& type) {
    // A schema without a type accepts any value, so there is nothing to contradict.
    if (!schema.contains("type")) {
        return true;
    }
    const std::string declared = schema.at("type").get<std::string>();
    // The widening goes one way: an integer such as 8389 fits a declared number, but a value read
    // as a number does not fit a declared integer.
    return declared == type || (type == "integer" && declared == "number");
}

std::string typeOf(const json& value) {
    if (value.is_string()) return "string";
    if (value.is_boolean()) return "boolean";
    // Must come before is_number(), which is true for integers as well: 8389 gives "integer", 1.5
    // gives "number".
    if (value.is_number_integer()) return "integer";
    if (value.is_number()) return "number";
    return value.type_name();
}

// A list that is absent or not an array counts as not containing the name.
bool contains(const json& list, const std::string& name) {
    return list.is_array() && std::find(list.begin(), list.end(), name) != list.end();
}

// Each member must be required by the object schema and, where a type is given, of a
// type that the library's value fits.
void checkMembers(const json& document, const json& schema, const std::string& where,
                  const std::vector<std::pair<std::string, std::string>>& members,
                  std::vector<std::string>& problems) {
    // A missing type reads as "" and is reported as well. Returning here avoids a further problem
    // for each member of a schema that has none.
    if (schema.value("type", "") != "object") {
        problems.push_back(where + " is not an object");
        return;
    }
    for (const auto& [name, type] : members) {
        if (!contains(schema.value("required", json::array()), name)) {
            problems.push_back(where + " does not require \"" + name + "\"");
        }
        const json properties = schema.value("properties", json::object());
        // The property is resolved before its type is compared: a bare $ref has no type of its own
        // and would otherwise fit anything. An empty type in members skips the comparison.
        if (!properties.contains(name)) {
            problems.push_back(where + " has no member \"" + name + "\"");
        } else if (!type.empty() && !typeFits(resolved(document, properties.at(name)), type)) {
            problems.push_back(where + " gives \"" + name + "\" another type than " + type);
        }
    }
}

// Every way in which `operation` and the document disagree; empty when they agree.
std::vector<std::string> driftOf(const json& document, const Operation& operation) {
    std::vector<std::string> problems;
    // A missing path or method ends the check with that single problem, as there is no description
    // left to compare. Later mismatches are collected, so one run shows them all.
    const json& paths = document.at("paths");
    if (!paths.contains(operation.path)) {
        return {std::string("no path ") + operation.path};
    }
    // The document's keys are lower case ("get"), while the table writes methods as they are sent
    // ("GET").
    const std::string method = lower(operation.method);
    if (!paths.at(operation.path).contains(method)) {
        return {std::string("no ") + operation.method + " " + operation.path};
    }
    const json& described = paths.at(operation.path).at(method);

    // The token: an API key in the Authorization header, required exactly when sent.
    const json security = described.value("security", document.value("security", json::array()));
    // An empty object among the alternatives means that the request is also accepted without a
    // token.
    const bool optional = std::any_of(security.begin(), security.end(),
                                      [](const json& need) { return need.empty(); });
    // An operation without a security member inherits the document's global one, so a call that
    // sends no token needs an empty list of its own or an optional token.
    if (!operation.sendsAuthorization && !security.empty() && !optional) {
        problems.push_back("asks for a token the library does not send");
    }
    if (operation.sendsAuthorization) {
        if (security.empty() || optional) {
            problems.push_back("does not ask for the token the library sends");
        }
        // Each scheme in each alternative must be the Authorization header; one fitting
        // alternative does not excuse another.
        for (const json& need : security) {
            for (const auto& [scheme, scopes] : need.items()) {
                // A scheme that is named but not declared becomes an empty object here, which the
                // comparison below reports.
                const json& declared =
                    document.at("components").at("securitySchemes").value(scheme, json::object());
                if (declared.value("type", "") != "apiKey" ||
                    declared.value("in", "") != "header" ||
                    declared.value("name", "") != "Authorization") {
                    problems.push_back("scheme " + scheme + " is not the Authorization header");
                }
            }
        }
    }

    // The body, or the lone Content-Type of a request without one.
    const std::string body = operation.body;
    // Taken as a copy, because value() returns a temporary that resolved() may hand back by
    // reference.
    const json requestBody = resolved(document, described.value("requestBody", json::object()));
    if (body.empty()) {
        if (requestBody.value("required", false)) {
            problems.push_back("requires a body the library does not send");
        }
        // A header parameter named Content-Type is ignored by tools (OpenAPI 3.1): an
        // optional JSON body is what says it.
        if (operation.sendsContentType &&
            !requestBody.value("content", json::object()).contains("application/json")) {
            problems.push_back("has no optional JSON body for the Content-Type the library sends");
        }
    } else {
        const json content = requestBody.value("content", json::object());
        if (!content.contains("application/json")) {
            problems.push_back("takes no JSON body");
        } else {
            const json& schema = resolved(document, content.at("application/json").at("schema"));
            // The names and types come from the table's sample body, so that sample must have the
            // same members as a real request.
            std::vector<std::pair<std::string, std::string>> sent;
            // Kept in a named variable because items() only refers to the value it walks; a
            // temporary would be gone before the loop body ran.
            const json members = json::parse(body);
            for (const auto& [name, value] : members.items()) {
                sent.emplace_back(name, typeOf(value));
            }
            checkMembers(document, schema, "the request body", sent, problems);
            // checkMembers goes from the library to the document; this loop goes the other way. A
            // member the document newly requires is caught here, while an optional one is no
            // problem.
            for (const json& name : schema.value("required", json::array())) {
                if (std::none_of(sent.begin(), sent.end(),
                                 [&](const auto& member) { return member.first == name; })) {
                    problems.push_back("the request body requires " + name.dump() +
                                       ", which the library does not send");
                }
            }
        }
    }

    // The answer: the members the library reads from a 200.
    const json ok = resolved(
        document, described.value("responses", json::object()).value("200", json::object()));
    const json okContent = ok.value("content", json::object());
    // Without a schema there is nothing more to compare, so what was found so far is returned. A
    // missing 200 response ends up here too, as an empty object.
    if (!okContent.contains("application/json")) {
        problems.push_back("has no JSON answer with 200");
        return problems;
    }
    const json& answer = resolved(document, okContent.at("application/json").at("schema"));
    // Two operations need their own expectations: the history is a list whose elements are
    // checked, and the region counts have the region names as members. The others are described by
    // requiredKeys.
    if (std::string(operation.name) == "GetTransactionsHistory") {
        if (answer.value("type", "") != "array" || !answer.contains("items")) {
            problems.push_back("the answer is not a list");
        } else {
            checkMembers(document, resolved(document, answer.at("items")), "a history element",
                         kHistoryElementMembers, problems);
        }
    } else if (std::string(operation.name) == "GetServerRegions") {
        std::vector<std::pair<std::string, std::string>> regions;
        for (const char* region : kRegionNames) {
            // "integer" also passes where the document declares a number, by the rule in typeFits.
            regions.emplace_back(region, "integer");
        }
        checkMembers(document, answer, "the answer", regions, problems);
    } else {
        // The sample answer only supplies types. at() throws if it lacks one of the required keys,
        // except for "address", whose type is not looked up.
        const json valid = json::parse(operation.validAnswer);
        std::vector<std::pair<std::string, std::string>> read;
        for (const std::string& key : operation.requiredKeys) {
            // "address" is read as any value; the others as the type of the table's answer.
            read.emplace_back(key, key == "address" ? "" : typeOf(valid.at(key)));
        }
        checkMembers(document, answer, "the answer", read, problems);
    }
    return problems;
}

// Paths and methods of the document that no operation of the library calls, apart from
// those the document marks as the emulator's own.
std::vector<std::string> strangersIn(const json& document) {
    // The reverse of driftOf: it starts from the document and looks for an operation. Every member
    // under a path is taken for a method, so the path items must hold nothing else.
    std::vector<std::string> strangers;
    for (const auto& [path, methods] : document.at("paths").items()) {
        for (const auto& [method, described] : methods.items()) {
            const bool called = std::any_of(
                allOperations().begin(), allOperations().end(), [&](const Operation& operation) {
                    // Paths are compared as written, without regard to templates or a trailing
                    // slash.
                    return operation.path == path && lower(operation.method) == method;
                });
            if (!called && !described.value("x-emulator-only", false)) {
                strangers.push_back(method + " " + path);
            }
        }
    }
    return strangers;
}

// Each line begins with a line break and an indent, so that the list can directly follow the
// heading in a failure message.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += "\n  " + line;
    return text;
}

// One test per operation, so a failure carries the operation's name and the others still run.
class DocumentDrift : public ::testing::TestWithParam<Operation> {};

TEST_P(DocumentDrift, OperationMatchesTheDocument) {
    const std::vector<std::string> problems = driftOf(loadDocument(), GetParam());
    EXPECT_TRUE(problems.empty()) << GetParam().name
                                  << " and api/openapi.yaml:" << joined(problems);
}

// GoogleTest requires these names to be unique and made of letters, digits and underscores, which
// therefore holds for the names in the table.
INSTANTIATE_TEST_SUITE_P(EveryOperation, DocumentDrift, ::testing::ValuesIn(allOperations()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DocumentDriftTable, DocumentHasNoOperationTheLibraryLacks) {
    const std::vector<std::string> strangers = strangersIn(loadDocument());
    EXPECT_TRUE(strangers.empty())
        << "in the document, called by no operation:" << joined(strangers);
}

// The check itself: each change of the document below must be seen, on the operation
// it concerns.
struct Change {
    const char* name;
    const char* operation;
    // Edits the document in place; the test passes it a copy.
    std::function<void(json&)> apply;
};

const Operation& operationNamed(const std::string& name) {
    for (const Operation& operation : allOperations()) {
        if (operation.name == name) return operation;
    }
    // Throwing makes a misspelled name in the table of changes fail the test at once.
    throw std::logic_error("no operation " + name);
}

// The bounds the document gives, where the library or the command line has one: a count
// or a port goes into an int, and the command line takes texts of kTextCapacity characters.
struct Bound {
    const char* schema;   // under components/schemas
    const char* keyword;  // "exclusiveMaximum", "maxLength", ...
    // Wider than int, because the exclusive bounds lie one step outside its range.
    long long value;      // what the library's side says
};

std::vector<Bound> libraryBounds() {
    using Int = std::numeric_limits<int>;
    // Exclusive bounds name the first value that no longer fits: for a 32-bit int, -2147483649 and
    // 2147483648. The cast comes before the subtraction or addition, which would overflow in int.
    const std::vector<Bound> bounds = {
        {"LibraryInt", "exclusiveMinimum", static_cast<long long>(Int::min()) - 1},
        {"LibraryInt", "exclusiveMaximum", static_cast<long long>(Int::max()) + 1},
        {"Text", "maxLength", cli::kTextCapacity},
    };
    return bounds;
}

std::vector<std::string> boundsDriftOf(const json& document) {
    std::vector<std::string> problems;
    const json& schemas = document.at("components").at("schemas");
    for (const Bound& bound : libraryBounds()) {
        // A schema that is missing becomes an empty object, so it is reported as lacking its
        // keyword and does not throw.
        const json schema = schemas.value(bound.schema, json::object());
        // Compared as doubles so that 2147483648 and 2147483648.0 count as equal; values of this
        // size are exact in a double.
        if (!schema.contains(bound.keyword) || !schema.at(bound.keyword).is_number() ||
            schema.at(bound.keyword).get<double>() != static_cast<double>(bound.value)) {
            problems.push_back(std::string(bound.schema) + " has no " + bound.keyword + " " +
                               std::to_string(bound.value));
        }
    }
    // Each member the library reads into an int, or the command line into a bounded
    // buffer, refers to the bounded schema.
    const std::vector<std::pair<std::string, std::string>> uses = {
        {"ServerParameters/properties/port", "LibraryInt"},
        {"ClientCount", "LibraryInt"},
        {"ServerParameters/properties/server", "Text"},
        {"ServerParameters/properties/password", "Text"},
        {"NewWallet/properties/walletId", "Text"},
        {"NewWallet/properties/autogeneratedPassword", "Text"},
        {"Session/properties/token", "Text"},
        {"Session/properties/id", "Text"},
    };
    for (const auto& [member, bounded] : uses) {
        // Turns an entry such as "ServerParameters/properties/port" into a JSON pointer relative
        // to the schemas.
        const json::json_pointer at("/" + member);
        // contains() is false if any step of the pointer is missing, so at() is reached only when
        // the member exists. Only a reference counts: the same bounds written inline are reported
        // too.
        if (!schemas.contains(at) ||
            schemas.at(at).value("$ref", "") != "#/components/schemas/" + bounded) {
            problems.push_back(member + " is not " + bounded);
        }
    }
    return problems;
}

TEST(DocumentDriftTable, BoundsAreTheLibrarysAndTheCommandLines) {
    const std::vector<std::string> problems = boundsDriftOf(loadDocument());
    EXPECT_TRUE(problems.empty()) << "api/openapi.yaml:" << joined(problems);
}

// "  version: X" under info, in a YAML document as written.
std::string yamlInfoVersion(const char* path) {
    // Reads the text line by line and not as YAML, so it depends on the layout: "info:" alone on
    // its line and the version indented by exactly two spaces.
    std::ifstream in(path);
    std::string line;
    bool inInfo = false;
    while (std::getline(in, line)) {
        if (line == "info:") {
            inInfo = true;
        } else if (inInfo && line.rfind("  version: ", 0) == 0) {
            // 11 is the length of "  version: ", so "  version: 1.2.3" gives "1.2.3". The rest of
            // the line is taken as it stands, with any quotes or trailing comment.
            return line.substr(11);
        } else if (!line.empty() && line[0] != ' ') {
            // The next unindented line closes the info block, so a version under another key is
            // not taken. Empty lines do not close it.
            inInfo = false;
        }
    }
    // Reached when the file cannot be read or has no such line.
    return "";
}

TEST(DocumentDriftTable, BothDocumentsCarryTheProjectVersion) {
    EXPECT_EQ(loadDocument().at("info").at("version"), VANTREL_PROJECT_VERSION);
    EXPECT_EQ(yamlInfoVersion(VANTREL_CONTROL_DOCUMENT), VANTREL_PROJECT_VERSION);
}

// Each change is made to a fresh copy and must give at least one problem for its operation. The
// wording is not checked, so a change should break only the thing it is named after.
TEST(DocumentDriftTable, EveryChangeIsSeen) {
    const std::vector<Change> changes = {
        {"a path renamed", "GetWalletStatus",
         [](json& d) {
             d["paths"]["/wallets"] = d["paths"]["/wallet"];
             // With the old path gone, driftOf stops at its first check, for the path.
             d["paths"].erase("/wallet");
         }},
        {"another method", "LoginToWallet",
         [](json& d) {
             d["paths"]["/login"]["put"] = d["paths"]["/login"]["post"];
             // The path stays, so this reaches the check of the method.
             d["paths"]["/login"].erase("post");
         }},
        {"a body member renamed", "GetServerParameters",
         [](json& d) {
             auto& schema = d["components"]["schemas"]["RegionChoice"];
             // Seen from both sides: the member the library sends is no longer known, and "zone"
             // is required but not sent.
             schema["required"] = {"zone"};
             schema["properties"] = {{"zone", {{"type", "string"}}}};
         }},
        {"a member read no longer required", "GetServerParameters",
         [](json& d) { d["components"]["schemas"]["ServerParameters"]["required"] = {"server"}; }},
        {"a member read of another type", "SetNewPassword",
         [](json& d) {
             d["components"]["schemas"]["PasswordChanged"]["properties"]["ok"]["type"] = "string";
         }},
        {"a history element member dropped", "GetTransactionsHistory",
         [](json& d) {
             // Only the property goes and the required list stays, so this tests the check for a
             // missing member, not the one for a member that is not required.
             d["components"]["schemas"]["Transaction"]["properties"].erase("isExternal");
         }},
        {"a region missing", "GetServerRegions",
         [](json& d) { d["components"]["schemas"]["ActiveClients"]["required"].erase(0); }},
        {"a token asked for where none is sent", "CreateWallet",
         [](json& d) { d["paths"]["/createWallet"]["post"].erase("security"); }},
        {"no token where one is sent", "GetWalletStatus",
         [](json& d) { d["paths"]["/wallet"]["get"]["security"] = json::array(); }},
        {"the lone Content-Type left out", "GetTransactionsHistory",
         [](json& d) { d["paths"]["/transaction"]["get"].erase("requestBody"); }},
    };
    const json document = loadDocument();
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        // Copied anew each time, so that one change cannot hide behind an earlier one.
        json changed = document;
        change.apply(changed);
        EXPECT_FALSE(driftOf(changed, operationNamed(change.operation)).empty());
    }
    json added = document;
    // Repeats a known operation under a path that no operation calls. The exact result also shows
    // that the unchanged document adds no stranger of its own.
    added["paths"]["/balance"]["get"] = added["paths"]["/wallet"]["get"];
    EXPECT_EQ(strangersIn(added), std::vector<std::string>{"get /balance"});

    // The same proof for boundsDriftOf, which needs no operation.
    const std::vector<std::pair<const char*, std::function<void(json&)>>> boundChanges = {
        {"a port up to 65535 only",
         [](json& d) {
             // Every such port would fit an int, yet it must be reported, because the member no
             // longer refers to LibraryInt.
             d["components"]["schemas"]["ServerParameters"]["properties"]["port"] = {
                 {"type", "integer"}, {"maximum", 65535}};
         }},
        {"the int bound one off",
         [](json& d) {
             // As an exclusive bound this would shut out 2147483647, the greatest int; the
             // expected value is one higher.
             d["components"]["schemas"]["LibraryInt"]["exclusiveMaximum"] = 2147483647;
         }},
        {"no text bound", [](json& d) { d["components"]["schemas"]["Text"].erase("maxLength"); }},
        {"a token without the bound",
         [](json& d) {
             // The type is still string, so driftOf would accept this; only the list of uses in
             // boundsDriftOf notices the lost reference.
             d["components"]["schemas"]["Session"]["properties"]["token"] = {{"type", "string"}};
         }},
    };
    for (const auto& [name, apply] : boundChanges) {
        SCOPED_TRACE(name);
        json changed = document;
        apply(changed);
        EXPECT_FALSE(boundsDriftOf(changed).empty());
    }
}

}  // namespace
}  // namespace vantrel::testing
