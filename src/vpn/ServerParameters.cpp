#include "core/AsyncRequest.h"
#include "core/Request.h"
#include "core/Text.h"
#include "vpn/VpnOperations.h"

namespace vantrel {
namespace detail {

namespace {

RequestDescription serverParametersRequest(TextArgument token, TextArgument region) {
    RequestDescription request;
    request.wire.method = Method::Post;
    request.operation = "GetServerParameters";
    request.retry = Retry::Read;
    request.wire.path = "/get_shadowsocks";
    request.wire.headers = {{"Content-Type", CallerText::of("content type", "application/json")},
                            {"Authorization", CallerText::of("token", token)}};
    request.wire.body = {{"region", CallerText::of("region", region)}};
    request.phrases = {"Cannot get server credentials. ",
                       "Exception by getting server credentials. "};
    request.requiredKeys = {"server", "port", "password"};
    return request;
}

}  // namespace

bool getServerParameters(ClientState& state, TextArgument token, TextArgument region,
                         char* serverBuffer, int serverCapacity, int& port, char* passwordBuffer,
                         int passwordCapacity) {
    port = -1;
    const CallerBuffer server{"server buffer", serverBuffer, serverCapacity};
    const CallerBuffer password{"password buffer", passwordBuffer, passwordCapacity};

    RequestDescription request = serverParametersRequest(token, region);
    request.buffers = {server, password};

    // Each output is written as soon as it is known, so a later failure
    // leaves the earlier ones filled.
    return perform(state, request, [&](web::json::value& document) {
        copyExact(member("server", [&] { return unquotedText(document[U("server")]); }), server);
        port = member("port", [&] { return integerValue(document[U("port")]); });
        copyZeroFilling(member("password", [&] { return unquotedText(document[U("password")]); }),
                        password);
        return true;
    });
}

std::shared_ptr<CallStopper> getServerParametersAsync(ClientState& state, const std::string& token,
                                                      const std::string& region,
                                                      Deliver<ServerParameters> deliver) {
    auto owned = std::make_shared<OwnedRequest>();
    owned->description = serverParametersRequest(owned->keep(token), owned->keep(region));
    return performAsyncReading<ServerParameters>(
        state, owned,
        [](web::json::value& document) {
            ServerParameters value;
            value.server = member("server", [&] { return decodedText(document[U("server")]); });
            value.port = member("port", [&] { return integerValue(document[U("port")]); });
            value.password =
                member("password", [&] { return decodedText(document[U("password")]); });
            return value;
        },
        std::move(deliver));
}

}  // namespace detail
}  // namespace vantrel
