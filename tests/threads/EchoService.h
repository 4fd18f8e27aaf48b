// A scripted service whose every answer is made from its request, so that a
// caller can tell its own answer from anyone else's: the token comes back as
// the proxy server's name and as the wallet's balance. A token that begins
// with "fail-" gets a 404.
#ifndef VANTREL_TESTS_ECHO_SERVICE_H
#define VANTREL_TESTS_ECHO_SERVICE_H

#include <string>

#include "ScriptedServer.h"

namespace vantrel {
namespace testing {

// The number at the end of "t-17-345": 17345.
inline double numberOf(const std::string& token) {
    std::string digits;
    for (char c : token) {
        if (c >= '0' && c <= '9') digits += c;
    }
    return digits.empty() ? 0.0 : std::stod(digits);
}

inline void serveEchoes(ScriptedServer& server) {
    server.recordRequests(false);
    auto answer = [](const RecordedRequest& request, const std::string& body) {
        const std::string token = request.header("Authorization");
        if (token.rfind("fail-", 0) == 0) {
            return Reply::status(404, R"({"error":"no such token"})");
        }
        return Reply::json(body);
    };
    server.answerWith("/get_shadowsocks", [answer](const RecordedRequest& request) {
        return answer(request, R"({"server":")" + request.header("Authorization") +
                                   R"(","port":8388,"password":"p"})");
    });
    server.answerWith("/wallet", [answer](const RecordedRequest& request) {
        const std::string token = request.header("Authorization");
        return answer(request, R"({"address":"a","balance":)" + std::to_string(numberOf(token)) +
                                   R"(,"earningBalance":1})");
    });
}

}  // namespace testing
}  // namespace vantrel

#endif
