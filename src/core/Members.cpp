/*
 * Words the error texts for answers that could not be read.
 */
#include "core/Members.h"

#include "core/Text.h"

namespace vantrel {
namespace detail {

std::string memberProblem(const char* key, const std::string& where, const char* problem) {
    const std::string text = problem;
    // Position 0 makes rfind a prefix test: "not a number" follows " is ", any other text a colon.
    return std::string("member \"") + key + "\"" + (where.empty() ? "" : " of " + where) +
           (text.rfind("not ", 0) == 0 ? " is " : ": ") + text;
}

std::string notJsonText(const char* contentType, const std::string& start) {
    // The comma belongs to the type, so a null or empty one leaves no stray comma.
    const std::string type = contentType == nullptr || *contentType == '\0'
                                 ? std::string()
                                 : printableExcerpt(contentType, 64) + ", ";
    return "the answer is not JSON (" + type + "starts with \"" + start + "\")";
}

}  // namespace detail
}  // namespace vantrel
