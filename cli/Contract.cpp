/*
 * Judges one HTTP answer against the bundled OpenAPI document and lists where the two differ.
 * contractBreaches() finds the operation, then the response for the status, then the schema for
 * the content type, and hands the parsed body to a Judge, which walks value and schema together.
 * An unknown operation, an unlisted status or a body that is not JSON ends the search early with a
 * single breach. The document is parsed once and shared by all calls.
 */
#include "Contract.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "OpenApiJson.h"  // kOpenApiJson: api/openapi.json
#include "Text.h"

namespace vantrel::cli {

namespace {

// Ordered, so that breaches come in the document's order of members.
using json = nlohmann::ordered_json;

// Parsed on the first call and kept until the process ends, so the pointers that follow() returns
// stay valid.
const json& document() {
    static const json parsed = json::parse(kOpenApiJson);
    return parsed;
}

// Escapes one key for a JSON Pointer, where '/' separates keys and '~' starts an escape: "/wallet"
// becomes "~1wallet". Going character by character keeps the '~' of a fresh "~1" from being
// escaped again.
std::string pointerPart(const std::string& text) {
    std::string escaped;
    for (const char c : text) {
        escaped += c == '~' ? "~0" : c == '/' ? "~1" : std::string(1, c);
    }
    return escaped;
}

// A node of the document after its chain of local references.
const json* follow(const json* node) {
    // Sixteen hops at most, so references that point at each other cannot loop for ever.
    for (int depth = 0; depth < 16 && node != nullptr && node->is_object() &&
                        node->contains("$ref") && !node->contains("type");
         ++depth) {
        const std::string ref = node->at("$ref").get<std::string>();
        if (ref.rfind("#/", 0) != 0) return nullptr;
        // Dropping the '#' leaves a JSON Pointer: "#/components/x" gives "/components/x".
        // contains() is asked first because at() throws when the path is absent.
        const json::json_pointer at(ref.substr(1));
        node = document().contains(at) ? &document().at(at) : nullptr;
    }
    return node;
}

// "an integer", "a string", "null": what a value is, for a breach.
std::string typeName(const json& value) {
    // Integers go first because is_number() is true for them too.
    if (value.is_number_integer() || value.is_number_unsigned()) return "an integer";
    if (value.is_number()) return "a number";
    if (value.is_null()) return "null";
    const std::string name = value.type_name();
    return (name == "object" || name == "array" ? "an " : "a ") + name;
}

bool hasType(const json& value, const std::string& type) {
    if (type == "number") return value.is_number();
    if (type == "integer") {
        return value.is_number_integer() || value.is_number_unsigned() ||
               (value.is_number_float() && std::floor(value.get<double>()) == value.get<double>());
    }
    return value.type_name() == type;
}

std::string shortValue(const json& value) {
    std::string text = value.dump();
    if (text.size() > 40) text = text.substr(0, 40) + "...";
    return text;
}

// Members of the root, whose path is empty, get no leading dot: "port" there, "wallet.port" one
// level down.
std::string memberPath(const std::string& parent, const std::string& name) {
    return parent.empty() ? name : parent + "." + name;
}

// Gathers differences up to kMostBreaches instead of stopping at the first. check() calls itself
// for references, members, items and combined schemas, which add to the one list; the forms of
// anyOf and oneOf are tried in a Judge of their own.
class Judge {
public:
    std::vector<Breach> breaches;

    void check(const json& value, const json& schemaNode, const std::string& at, int depth = 0) {
        // The depth limit ends schemas that refer back to themselves without moving deeper into
        // the value. Past it nothing is added to the list.
        if (depth > 32 || breaches.size() >= kMostBreaches) return;
        const json* schema = &schemaNode;
        // A reference with words of its own beside it: both apply.
        if (schema->is_object() && schema->contains("$ref")) {
            if (const json* target = follow(schema); target != nullptr && target != schema) {
                check(value, *target, at, depth + 1);
            }
        }
        if (!schema->is_object()) return;
        const std::string shown = at.empty() ? "the answer" : at;
        // The cap is tested here as well as on entry, since one call can add several breaches.
        auto breach = [&](const std::string& what) {
            if (breaches.size() < kMostBreaches) breaches.push_back({shown, what});
        };
        if (schema->contains("type")) {
            const json& type = schema->at("type");
            const std::vector<std::string> types =
                type.is_array() ? type.get<std::vector<std::string>>()
                                : std::vector<std::string>{type.get<std::string>()};
            // One fitting type is enough when "type" is a list. On a mismatch only the first type
            // is named, and the rest of this schema is skipped, so that one cause does not set off
            // a row of breaches.
            if (std::none_of(types.begin(), types.end(),
                             [&](const std::string& t) { return hasType(value, t); })) {
                breach(typeName(value) + ", where the contract has " + types.front());
                return;
            }
        }
        if (schema->contains("const") && value != schema->at("const")) {
            breach(shortValue(value) + ", where the contract has " +
                   shortValue(schema->at("const")));
        }
        if (schema->contains("enum")) {
            const json& choices = schema->at("enum");
            // Numbers compare by value here, so 1 matches a listed 1.0.
            if (std::find(choices.begin(), choices.end(), value) == choices.end()) {
                breach(shortValue(value) + ", not one the contract lists");
            }
        }
        if (value.is_number()) checkNumber(value.get<double>(), *schema, breach);
        if (value.is_string()) {
            // The length limits count characters, not bytes: a two-byte UTF-8 letter counts once.
            const std::size_t length = characterCount(value.get<std::string>());
            if (schema->contains("maxLength") && length > schema->at("maxLength").get<double>()) {
                breach(std::to_string(length) + " characters, more than " +
                       schema->at("maxLength").dump());
            }
            if (schema->contains("minLength") && length < schema->at("minLength").get<double>()) {
                breach(std::to_string(length) + " characters, fewer than " +
                       schema->at("minLength").dump());
            }
        }
        if (value.is_object()) {
            for (const json& name : schema->value("required", json::array())) {
                if (name.is_string() && !value.contains(name.get<std::string>())) {
                    breaches.size() < kMostBreaches
                        ? breaches.push_back({memberPath(at, name.get<std::string>()), "missing"})
                        : void();
                }
            }
            // A named copy, because items() only refers to the object it walks and a temporary
            // could be gone before the loop body runs. An absent member is passed over here; only
            // "required" makes that a breach.
            const json properties = schema->value("properties", json::object());
            for (const auto& [name, member] : properties.items()) {
                if (value.contains(name)) {
                    check(value.at(name), member, memberPath(at, name), depth + 1);
                }
            }
            // For members that "properties" does not name, false forbids them, a schema object
            // judges them, and true or no such word lets them through.
            for (const auto& [name, member] : value.items()) {
                if (!properties.contains(name) && schema->contains("additionalProperties")) {
                    const json& extra = schema->at("additionalProperties");
                    if (extra == false) {
                        breaches.size() < kMostBreaches
                            ? breaches.push_back({memberPath(at, name), "not in the contract"})
                            : void();
                    } else if (extra.is_object()) {
                        check(member, extra, memberPath(at, name), depth + 1);
                    }
                }
            }
        }
        if (value.is_array() && schema->contains("items")) {
            for (std::size_t i = 0; i < value.size() && breaches.size() < kMostBreaches; ++i) {
                // The third item of a root array gets the path "[2]", and its member "[2].amount".
                check(value.at(i), schema->at("items"), at + "[" + std::to_string(i) + "]",
                      depth + 1);
            }
        }
        for (const char* all : {"allOf"}) {
            // Each part has to hold, so its breaches go straight into this list.
            for (const json& part : schema->value(all, json::array()))
                check(value, part, at, depth + 1);
        }
        for (const char* some : {"anyOf", "oneOf"}) {
            if (!schema->contains(some)) continue;
            const json& parts = schema->at(some);
            std::size_t fitting = 0;
            for (const json& part : parts) {
                // A separate Judge, so that the breaches of a form that does not fit stay out of
                // the real list; only whether there were any counts.
                Judge trial;
                trial.check(value, part, at, depth + 1);
                fitting += trial.breaches.empty();
            }
            // The integer 5 against the forms "integer" and "number" fits 2: enough for anyOf, but
            // a breach of oneOf, which wants exactly one.
            const bool fits = std::string(some) == "anyOf" ? fitting > 0 : fitting == 1;
            if (!fits)
                breach(std::string("fits ") + std::to_string(fitting) + " of the " +
                       std::to_string(parts.size()) + " forms of " + some);
        }
    }

private:
    // Breach is here the type of check()'s lambda and hides the struct of the same name.
    template <typename Breach>
    static void checkNumber(double number, const json& schema, Breach& breach) {
        // A breach is added when holds(number, bound) is false: 65536 under a maximum of 65535
        // gives "65536, more than 65535". A bound that is not a number, such as a boolean
        // exclusiveMinimum, is passed over.
        auto bound = [&](const char* word, bool (*holds)(double, double), const char* words) {
            if (schema.contains(word) && schema.at(word).is_number() &&
                !holds(number, schema.at(word).get<double>())) {
                breach(formatNumber(number) + ", " + words + " " + schema.at(word).dump());
            }
        };
        bound(
            "minimum", [](double n, double b) { return n >= b; }, "less than");
        bound(
            "maximum", [](double n, double b) { return n <= b; }, "more than");
        bound(
            "exclusiveMinimum", [](double n, double b) { return n > b; }, "not more than");
        bound(
            "exclusiveMaximum", [](double n, double b) { return n < b; }, "not less than");
    }
};

std::string lower(std::string text) {
    // The lambda takes unsigned char because std::tolower() is undefined for negative values other
    // than EOF.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// "application/json" from "Application/JSON; charset=utf-8".
std::string mediaType(const std::string& contentType) {
    // Without a ';', find() gives npos and substr() takes the whole text.
    std::string type = lower(contentType.substr(0, contentType.find(';')));
    const auto first = type.find_first_not_of(" \t");
    const auto last = type.find_last_not_of(" \t");
    return first == std::string::npos ? std::string() : type.substr(first, last - first + 1);
}

std::string notJson(const std::string& contentType, const std::string& body) {
    const std::string type =
        contentType.empty() ? "no Content-Type" : "Content-Type " + printable(contentType);
    if (body.empty()) return "an empty body (" + type + ")";
    std::string shown = body.substr(0, kShownBodyBytes);
    // Not to end inside a character: printable() would show its first bytes as \x.
    while (!shown.empty() && shown.size() < body.size() &&
           (static_cast<unsigned char>(body[shown.size()]) & 0xC0) == 0x80) {
        // body[shown.size()] is the first byte left out. If a two-byte character sits at bytes 63
        // and 64, byte 64 is a continuation byte, so byte 63 is dropped too and 63 bytes are
        // shown.
        shown.pop_back();
    }
    return "not JSON (" + type + "): it begins \"" + printable(shown) + "\"" +
           (shown.size() < body.size() ? "..." : "");
}

}  // namespace

std::string describe(const Breach& breach) { return breach.member + ": " + breach.what; }

std::vector<Breach> contractBreaches(const std::string& method, const std::string& path, int status,
                                     const std::string& contentType, const std::string& body) {
    // The path has to be spelled as the key under "paths", and OpenAPI writes methods in lower
    // case: GET /wallet looks up "/paths/~1wallet/get".
    const json::json_pointer operation("/paths/" + pointerPart(path) + "/" + lower(method));
    if (!document().contains(operation)) {
        return {{"the answer", "to " + method + " " + path + ", which the contract does not have"}};
    }
    const json* responses = follow(&document().at(operation).at("responses"));
    const std::string code = std::to_string(status);
    // An entry for the exact status wins over "default".
    const json* answer = responses->contains(code)        ? follow(&responses->at(code))
                         : responses->contains("default") ? follow(&responses->at("default"))
                                                          : nullptr;
    if (answer == nullptr) {
        return {{"the status", code + ", which the contract does not list"}};
    }
    const json content = answer->value("content", json::object());
    const std::string type = mediaType(contentType);
    // With exceptions off, a malformed body gives a discarded value instead of throwing; an empty
    // body ends up there too.
    const json parsed = json::parse(body, nullptr, false);
    if (parsed.is_discarded()) {
        return {{"the answer", notJson(contentType, body)}};
    }
    Judge judge;
    if (!content.contains(type)) {
        // JSON under another type: said, and the body judged all the same.
        judge.breaches.push_back(
            {"the Content-Type", printable(contentType) + ", which the contract does not give"});
        // With no declared type there is no schema to judge by, and begin() below needs an entry.
        if (content.empty()) return judge.breaches;
    }
    // An undeclared type is judged by the first one the document lists.
    const std::string declared = content.contains(type) ? type : content.begin().key();
    // When no schema is given, the empty object stands in and demands nothing.
    judge.check(parsed, content.at(declared).value("schema", json::object()), "");
    return judge.breaches;
}

}  // namespace vantrel::cli
