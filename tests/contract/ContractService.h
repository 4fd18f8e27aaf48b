// The contract run's services: one emulator for the whole test program behind one Prism
// proxy that validates every exchange against the services' document.
#ifndef VANTREL_TESTS_CONTRACT_SERVICE_H
#define VANTREL_TESTS_CONTRACT_SERVICE_H

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "BeastHttpClient.h"
#include "EmulatorProcess.h"
#include "PrismProxy.h"

#ifndef VANTREL_SERVICES_DOCUMENT
#error "VANTREL_SERVICES_DOCUMENT must name api/openapi.yaml"
#endif

namespace vantrel::testing {

class ContractService {
public:
    explicit ContractService(std::vector<std::string> args)
        : args_(std::move(args)),
          emulator_(args_),
          prism_(VANTREL_SERVICES_DOCUMENT, emulator_.baseUrl()) {}

    const std::vector<std::string>& args() const { return args_; }
    EmulatorProcess& emulator() { return emulator_; }
    PrismProxy& prism() { return prism_; }

    // Empties the emulator as a new one would be (wallets, tokens, counts, fault rules)
    // and answers the proxy's URL. Control requests go to the emulator directly: they are
    // not part of the services' document.
    std::string freshBaseUrl() {
        BeastHttpClient control(emulator_.baseUrl());
        if (control.post("/_emulator/reset").status != 200 ||
            control.request("DELETE", "/_emulator/faults").status != 200) {
            throw std::runtime_error("the emulator refused a reset");
        }
        return prism_.baseUrl();
    }

private:
    std::vector<std::string> args_;
    EmulatorProcess emulator_;
    PrismProxy prism_;
};

inline std::unique_ptr<ContractService>& contractServiceSlot() {
    static std::unique_ptr<ContractService> service;
    return service;
}

// The program's one service, started by the first test that asks; every test asks with
// the same arguments, since a reset cannot change them.
inline ContractService& sharedContractService(const std::vector<std::string>& args) {
    auto& slot = contractServiceSlot();
    if (!slot) {
        slot = std::make_unique<ContractService>(args);
    } else if (slot->args() != args) {
        throw std::logic_error(
            "the contract run shares one emulator: start it with the same arguments");
    }
    return *slot;
}

}  // namespace vantrel::testing

#endif
