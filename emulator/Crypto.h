#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace vantrel::emulator {

// Kept low on purpose: the emulator hashes passwords on every login and tests log in
// often, while the salt and the constant-time comparison are what matter here.
// EmulatorConfig can lower it further (the fuzzer uses 1).
constexpr int kPbkdf2Iterations = 10000;

// Hex of `bytes` random bytes from the OpenSSL generator; throws std::runtime_error
// when the generator fails, because a predictable secret is worse than no answer.
std::string randomHex(std::size_t bytes);

// `length` characters drawn uniformly from [A-Za-z0-9].
std::string randomAlphanumeric(std::size_t length);

struct PasswordHash {
    int iterations = kPbkdf2Iterations;  // kept with the hash, so a changed count still verifies
    std::array<unsigned char, 16> salt{};
    std::array<unsigned char, 32> digest{};
};

PasswordHash hashPassword(std::string_view password, int iterations = kPbkdf2Iterations);
bool verifyPassword(const PasswordHash& hash, std::string_view password);

}  // namespace vantrel::emulator
