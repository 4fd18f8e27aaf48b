// The control endpoints: health, reset, the state, the request journal, fault rules.
#include "State.h"

namespace vantrel::emulator {

using json = nlohmann::json;

Response health(Services&, const Request&) {
    return ObjectText().add("status", std::string("ok")).answer();
}

Response reset(Services& services, const Request&) {
    std::lock_guard<std::mutex> lock(services.state.mutex);
    // Made before the state is cleared, so that running out of memory here leaves the state as it
    // was. The lock is held across both steps.
    Response response = ObjectText().add("ok", true).answer();
    services.state.clear();
    return response;
}

namespace {

// Expects text that is already JSON; it is labelled and moved in without being checked or escaped.
Response textResponse(std::string body) {
    Response response;
    response.headers.emplace_back("Content-Type", "application/json");
    response.body = std::move(body);
    return response;
}

}  // namespace

Response getState(Services& services, const Request&) {
    Response response = textResponse({});
    response.longBody = exportState(services.state);
    // No export means too many are open. The whole response is replaced, so Retry-After has to be
    // added after the assignment or it would be lost.
    if (!response.longBody) {
        response = errorResponse(503, "too many state exports of different states are being read");
        response.headers.emplace_back("Retry-After", "1");
    }
    return response;
}

Response getRequests(Services& services, const Request&) {
    return textResponse(services.journal.list());
}

Response clearRequests(Services& services, const Request&) {
    services.journal.clear();
    return ObjectText().add("ok", true).answer();
}

Response getFaults(Services& services, const Request&) {
    return textResponse(services.faults.list());
}

Response addFaults(Services& services, const Request& request) {
    if (request.body.find_first_not_of(" \t\r\n") == std::string::npos) {
        return errorResponse(400, "the body must be a JSON list of rules");
    }
    json rules = parseBounded(request.body);
    // Declared after the tree, so it is destroyed first, while the tree still exists, and on each
    // of the returns below.
    const Dismantling dismantling(rules);
    if (rules.is_discarded()) {
        return errorResponse(400, "the body is not valid JSON, or nested too deeply");
    }
    // Answers the rules it added, not the whole list: adding must not cost more as the
    // list grows.
    std::string added;
    // An empty text means success. The listing can be filled even when the rules are then refused
    // for a limit, so it is used only past this check.
    if (std::string why = services.faults.add(rules, &added); !why.empty()) {
        return errorResponse(400, why);
    }
    return textResponse(std::move(added));
}

Response clearFaults(Services& services, const Request&) {
    services.faults.clear();
    return ObjectText().add("ok", true).answer();
}

}  // namespace vantrel::emulator
