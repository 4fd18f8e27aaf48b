#include "core/Text.h"
#include "vpn/VpnOperations.h"

namespace vantrel {
namespace detail {

RequestDescription serverParametersRequest(const char* token, const char* region,
                                           const ServerParametersOutputs& outputs) {
    return {Method::Post,
            "/get_shadowsocks",
            {{"Content-Type", CallerText::of("content type", "application/json")},
             {"Authorization", CallerText::of("token", token)}},
            {{"region", CallerText::of("region", region)}},
            {{"server buffer", outputs.serverBuffer, outputs.serverCapacity},
             {"password buffer", outputs.passwordBuffer, outputs.passwordCapacity}},
            "Cannot get server credentials. Status code: ",
            "Exception by getting server credentials. Message: ",
            {"server", "port", "password"}};
}

// Each output is written as soon as it is known, so a later failure leaves
// the earlier ones filled.
bool extractServerParameters(web::json::value& document, const ServerParametersOutputs& outputs) {
    copyExact(unquotedText(document[U("server")]), outputs.serverBuffer, outputs.serverCapacity);
    outputs.port = document[U("port")].as_integer();
    copyZeroFilling(unquotedText(document[U("password")]), outputs.passwordBuffer,
                    outputs.passwordCapacity);
    return true;
}

}  // namespace detail
}  // namespace vantrel
