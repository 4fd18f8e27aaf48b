// Text helpers of the command line: JSON output, the escapes that some
// operations keep in what they return, and a terminal-safe rendering.
#ifndef VANTREL_CLI_TEXT_H
#define VANTREL_CLI_TEXT_H

#include <string>
#include <string_view>

namespace vantrel::cli {

// A JSON string literal, quotes included. Bytes that are not valid UTF-8
// become U+FFFD so that the output is always valid JSON.
std::string jsonString(std::string_view text);

// The shortest text that reads back as the same double ("inf", "nan" for
// the values that are not finite).
std::string formatNumber(double value);

// formatNumber, or "null" when JSON cannot represent the value.
std::string jsonNumber(double value);

// Resolves the escapes of a JSON string body (without its quotes), as some
// operations return texts "as the service serialised them". A malformed
// escape is kept as it is; a lone surrogate becomes U+FFFD.
std::string decodeJsonEscapes(std::string_view serialised);

// The text for a terminal: control characters, and bytes that are not valid
// UTF-8, are shown as \xNN (U+0080..U+009F as \u00NN) so that a service
// cannot drive the terminal through what it sends.
std::string printable(std::string_view text);

// Builds one JSON object, member by member, in the order of the calls.
class JsonObject {
public:
    JsonObject& string(std::string_view key, std::string_view value);
    JsonObject& number(std::string_view key, double value);
    JsonObject& integer(std::string_view key, long long value);
    JsonObject& boolean(std::string_view key, bool value);
    // `json` must already be a valid JSON value.
    JsonObject& raw(std::string_view key, std::string_view json);

    std::string str() const;

private:
    std::string members_;
};

}  // namespace vantrel::cli

#endif
