#include "Crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

namespace vantrel::emulator {
namespace {

void fillRandom(unsigned char* data, std::size_t size) {
    if (size == 0) {
        return;
    }
    if (RAND_bytes(data, static_cast<int>(size)) != 1) {
        throw std::runtime_error("the random generator failed");
    }
}

void deriveKey(std::string_view password, const PasswordHash& hash,
               std::array<unsigned char, 32>& out) {
    // HMAC pads a short key with zero bytes and hashes a long one, so "p" and
    // "p\0" (or a long password and its digest) would derive the same key.
    // A fixed-length digest of the password as the input leaves no such twins.
    unsigned char digest[32];
    unsigned int digestSize = 0;
    if (EVP_Digest(password.data(), password.size(), digest, &digestSize, EVP_sha256(), nullptr) !=
            1 ||
        digestSize != sizeof digest) {
        throw std::runtime_error("SHA-256 failed");
    }
    if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(digest), static_cast<int>(digestSize),
                          hash.salt.data(), static_cast<int>(hash.salt.size()), hash.iterations,
                          EVP_sha256(), static_cast<int>(out.size()), out.data()) != 1) {
        throw std::runtime_error("PBKDF2 failed");
    }
}

}  // namespace

std::string randomHex(std::size_t bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::vector<unsigned char> raw(bytes);
    fillRandom(raw.data(), raw.size());
    std::string out;
    out.reserve(bytes * 2);
    for (unsigned char b : raw) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0f]);
    }
    return out;
}

std::string randomAlphanumeric(std::size_t length) {
    static constexpr std::string_view kAlphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // Bytes at or above the largest multiple of the alphabet size are dropped so that
    // every character is equally likely.
    constexpr unsigned kLimit = 256 - 256 % kAlphabet.size();
    std::string out;
    out.reserve(length);
    unsigned char buffer[64];
    while (out.size() < length) {
        fillRandom(buffer, sizeof buffer);
        for (unsigned char b : buffer) {
            if (b < kLimit && out.size() < length) {
                out.push_back(kAlphabet[b % kAlphabet.size()]);
            }
        }
    }
    return out;
}

PasswordHash hashPassword(std::string_view password, int iterations) {
    PasswordHash hash;
    hash.iterations = iterations < 1 ? 1 : iterations;
    fillRandom(hash.salt.data(), hash.salt.size());
    deriveKey(password, hash, hash.digest);
    return hash;
}

bool verifyPassword(const PasswordHash& hash, std::string_view password) {
    std::array<unsigned char, 32> candidate{};
    deriveKey(password, hash, candidate);
    return CRYPTO_memcmp(candidate.data(), hash.digest.data(), candidate.size()) == 0;
}

}  // namespace vantrel::emulator
