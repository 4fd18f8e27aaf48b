// libFuzzer target: the emulator's request handling (Emulator::handle), without sockets.
//
// The input language is in EmulatorFuzzerInput.h, the model that every answer is checked
// against in EmulatorFuzzerModel.h. What must hold:
// - handle() throws nothing; every status is in 200..599; every body is valid JSON with
//   "Content-Type: application/json"; every refusal has a string "error"; a 405 names
//   the endpoint's method in "Allow";
// - each status is the one the model expects, and each 200 body holds the model's
//   values;
// - the sum of all balances never changes, to the unit (transfers move money, nothing
//   else does), and no balance goes below zero;
// - the client library accepts every 200 answer of an endpoint it calls, and reads the
//   same values from it.
//
// The emulator derives password keys with one PBKDF2 round here (EmulatorConfig).
//
// Findings can depend on the state left by earlier inputs. VANTREL_FUZZ_FRESH=1 in the
// environment resets the emulator and the model before each input, for replaying one.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "EmulatorFuzzerModel.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Built on first use and never destroyed: it outlives every input.
    static vantrel::fuzz::Harness* const harness = new vantrel::fuzz::Harness;
    harness->runInput(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
