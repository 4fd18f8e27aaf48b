// Readers of single JSON values from their raw tokens, by the JSON
// library's own rules: each gives exactly what the library's document and
// accessors give, or false where it cannot be sure. They never throw except
// for running out of memory.
#ifndef VANTREL_WALLET_HISTORY_FAST_PATH_VALUES_H
#define VANTREL_WALLET_HISTORY_FAST_PATH_VALUES_H

#include <string>
#include <string_view>

namespace vantrel {
namespace detail {

bool isJsonSpace(char c);
// A raw token runs up to the next token: drop the whitespace after it.
std::string_view trimmed(std::string_view token);

// A string token, quotes included, decoded as the JSON library decodes it:
// bytes as they are, the eight short escapes, \uXXXX outside the surrogates.
// Surrogates (paired or not) and anything malformed are left to the library.
bool readString(std::string_view token, std::string& out);

// A number token read to the double that as_double() gives: a plain integer
// that fits 64 bits goes through its integer (so "-0" is +0.0), anything
// else as strtod in the C locale reads it, sign applied afterwards. Only
// strict JSON numbers are taken, and only finite results.
bool readNumber(std::string_view token, double& out);

bool readBool(std::string_view token, bool& out);

}  // namespace detail
}  // namespace vantrel

#endif
