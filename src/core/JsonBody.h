// The JSON text of a request's body: an object of string members, written
// byte for byte as the JSON library would serialise it (members in ascending
// key order, the last of a repeated key kept; '"' and '\' escaped, \b \f \n
// \r \t, other control bytes as \u00XX in capitals, every other byte as it
// is), without building its document.
#ifndef VANTREL_CORE_JSON_BODY_H
#define VANTREL_CORE_JSON_BODY_H

#include <string>
#include <vector>

#include "core/RequestDescription.h"

namespace vantrel {
namespace detail {

// Empty for no members.
std::string jsonBody(const std::vector<BodyMember>& members);

}  // namespace detail
}  // namespace vantrel

#endif
