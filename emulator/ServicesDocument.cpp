// GET /_emulator/openapi.yaml: the services' document, as built into the emulator, so
// that a client or a gateway can read the contract of the services it meets.
#include "ServicesDocumentText.h"
#include "State.h"

namespace vantrel::emulator {

Response servicesDocument(Services&, const Request&) {
    Response response;
    response.headers.emplace_back("Content-Type", "application/yaml");
    response.body.assign(kServicesDocumentText, sizeof kServicesDocumentText - 1);
    return response;
}

}  // namespace vantrel::emulator
