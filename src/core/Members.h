// Reading the members of an answer so that what goes wrong names the member,
// and the texts of an answer that is not JSON: one wording for the
// exception of a synchronous form and the failure of an asynchronous one.
#ifndef VANTREL_CORE_MEMBERS_H
#define VANTREL_CORE_MEMBERS_H

#include <cpprest/json.h>

#include <stdexcept>
#include <string>

namespace vantrel {
namespace detail {

// A member that the JSON library could not read, named ("member \"port\" is
// not a number").
class MalformedMember : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An answer that the JSON library could not parse; what() says where it
// stopped, start() is the answer's first bytes, escaped.
class NotJson : public web::json::json_exception {
public:
    NotJson(std::string parserText, std::string start)
        : web::json::json_exception(std::move(parserText)), start_(std::move(start)) {}
    const std::string& start() const { return start_; }

private:
    std::string start_;
};

// "member \"KEY\"" (" of WHERE" when given) followed by the JSON library's
// problem: " is not a number" for its "not a ..." texts, ": TEXT" for others.
std::string memberProblem(const char* key, const std::string& where, const char* problem);

// Runs `read` for the member `key` (of `where`, when given: "element 3");
// the JSON library's exception becomes one naming the member.
template <typename Read>
auto member(const char* key, Read&& read, const std::string& where = "") -> decltype(read()) {
    try {
        return read();
    } catch (const web::json::json_exception& error) {
        throw MalformedMember(memberProblem(key, where, error.what()));
    } catch (const std::range_error& error) {
        throw MalformedMember(memberProblem(key, where, error.what()));
    }
}

// "the answer is not JSON (TYPE, starts with \"START\")", TYPE left out when
// the answer named none.
std::string notJsonText(const char* contentType, const std::string& start);

}  // namespace detail
}  // namespace vantrel

#endif
