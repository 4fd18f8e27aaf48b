// Text helpers of the command line: JSON output, the escapes that some
// operations keep in what they return, and a terminal-safe rendering.
#ifndef VANTREL_CLI_TEXT_H
#define VANTREL_CLI_TEXT_H

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace vantrel::cli {

// One line of JSON for standard output. Bytes that are not valid UTF-8
// become U+FFFD, so that the output is always valid JSON; DEL, the C1
// controls and the invisible characters that printable() shows are written
// as \u escapes, like the C0 controls, so that the raw line cannot drive or
// fool a terminal either.
std::string jsonLine(const nlohmann::ordered_json& value);

// A number for jsonLine(), written as today's output writes it: an integral
// value without a fraction ("100", not "100.0"), others in the shortest form
// that reads back the same, and null when JSON cannot represent it.
nlohmann::ordered_json jsonNumber(double value);

// The characters of a UTF-8 text, as JSON Schema's maxLength counts them: every
// byte but the continuation bytes.
std::size_t characterCount(std::string_view text);

// The shortest text that reads back as the same double ("inf", "nan" for
// the values that are not finite).
std::string formatNumber(double value);

// The text for a terminal: C0 controls, DEL and bytes that are not valid
// UTF-8 are shown as \xNN; the C1 controls and every format character or
// separator that shows no glyph (Unicode categories Cf, Zl and Zp: the
// bidirectional controls, zero-width characters, the byte order mark, the
// line and paragraph separators...) as \uNNNN, or \UNNNNNNNN past U+FFFF.
// A service (or an environment variable) cannot drive the terminal, reorder
// what it shows, or hide part of a text through what it sends.
std::string printable(std::string_view text);

}  // namespace vantrel::cli

#endif
