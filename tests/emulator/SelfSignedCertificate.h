#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

namespace vantrel::testing {

// A throwaway self-signed certificate, made here so that no key is kept in the tree.
class SelfSignedCertificate {
public:
    SelfSignedCertificate() {
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
        std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
        if (!key || !cert) {
            throw std::runtime_error("cannot make a key");
        }
        // The field counts from zero, so 2 means X.509 version 3.
        X509_set_version(cert.get(), 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
        // Starting an hour back tolerates a peer whose clock is a little behind; the end is a day
        // from now.
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
        X509_set_pubkey(cert.get(), key.get());
        X509_NAME* name = X509_get_subject_name(cert.get());
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
        // Issuer equal to subject is what makes it self-signed. The signature covers all the
        // fields, so they must be set before X509_sign().
        X509_set_issuer_name(cert.get(), name);
        if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) {
            throw std::runtime_error("cannot sign the certificate");
        }
        certPath_ = write([&](FILE* f) { return PEM_write_X509(f, cert.get()); });
        keyPath_ = write([&](FILE* f) {
            return PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
        });
    }
    ~SelfSignedCertificate() {
        ::unlink(certPath_.c_str());
        ::unlink(keyPath_.c_str());
    }

    const std::string& certPath() const { return certPath_; }
    const std::string& keyPath() const { return keyPath_; }

private:
    template <class Writer>
    static std::string write(Writer writer) {
        char path[] = "/tmp/vantrel-emulator-tls-XXXXXX";
        const int fd = ::mkstemp(path);
        FILE* file = fd < 0 ? nullptr : ::fdopen(fd, "w");
        // The checks run left to right, so the writer never gets a null file. fclose() counts too:
        // buffered data may fail to reach the disk only then.
        if (file == nullptr || writer(file) != 1 || std::fclose(file) != 0) {
            throw std::runtime_error("cannot write a PEM file");
        }
        return path;
    }

    std::string certPath_;
    std::string keyPath_;
};

}  // namespace vantrel::testing
