// The services' document, bundled into the command line as JSON, and a judge of
// answers against it: what `vantrel check` says beside what the library made of an
// answer. It reads the JSON Schema words the document uses; others are ignored.
#ifndef VANTREL_CLI_CONTRACT_H
#define VANTREL_CLI_CONTRACT_H

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vantrel::cli {

// One way an answer leaves the contract: the member ("port", "[2].amount", or
// "the answer" for the whole) and what is wrong with it.
struct Breach {
    std::string member;
    std::string what;
};

// "port: 3000000000, not less than 2147483648"
std::string describe(const Breach& breach);

// The answer of a status to METHOD PATH ("GET", "/wallet") against the document: its
// Content-Type and its body. Empty when it conforms; an answer that is not JSON
// says so with its content type and its first bytes. At most kMostBreaches.
std::vector<Breach> contractBreaches(const std::string& method, const std::string& path, int status,
                                     const std::string& contentType, const std::string& body);

inline constexpr std::size_t kMostBreaches = 8;

// The first bytes of a body that is not JSON, as a breach shows them.
inline constexpr std::size_t kShownBodyBytes = 64;

}  // namespace vantrel::cli

#endif
