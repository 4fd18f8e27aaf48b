#include "core/Request.h"
#include "core/Text.h"
#include "vpn/VpnOperations.h"

namespace vantrel {
namespace detail {

bool getServerParameters(ClientState& state, TextArgument token, TextArgument region,
                         char* serverBuffer, int serverCapacity, int& port, char* passwordBuffer,
                         int passwordCapacity) {
    port = -1;
    const CallerBuffer server{"server buffer", serverBuffer, serverCapacity};
    const CallerBuffer password{"password buffer", passwordBuffer, passwordCapacity};

    RequestDescription request;
    request.wire.method = Method::Post;
    request.operation = "GetServerParameters";
    request.retry = Retry::Read;
    request.wire.path = "/get_shadowsocks";
    request.wire.headers = {{"Content-Type", CallerText::of("content type", "application/json")},
                            {"Authorization", CallerText::of("token", token)}};
    request.wire.body = {{"region", CallerText::of("region", region)}};
    request.buffers = {server, password};
    request.phrases = {"Cannot get server credentials. ",
                       "Exception by getting server credentials. "};
    request.requiredKeys = {"server", "port", "password"};

    // Each output is written as soon as it is known, so a later failure
    // leaves the earlier ones filled.
    return perform(state, request, [&](web::json::value& document) {
        copyExact(unquotedText(document[U("server")]), server);
        port = integerValue(document[U("port")]);
        copyZeroFilling(unquotedText(document[U("password")]), password);
        return true;
    });
}

}  // namespace detail
}  // namespace vantrel
