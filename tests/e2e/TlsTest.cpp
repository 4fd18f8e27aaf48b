// The library over https: certificates are checked, never switched off. A
// throw-away CA and server certificates are made with OpenSSL at test time.
#include <VantrelRestApiClient/WalletRestApiClient.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "E2eSupport.h"

namespace vantrel {
namespace testing {
namespace {

namespace fs = std::filesystem;

// Returns void because ASSERT_EQ leaves the function with a plain return. The output of the
// command is dropped, so a failure shows the command itself.
void run(const std::string& command) {
    ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
}

// A CA, and two server certificates it signs: one for 127.0.0.1 and
// localhost, one for another host name only.
class Certificates {
public:
    Certificates() {
        // A writable array and not a literal pointer, since mkdtemp replaces the X characters in
        // place.
        char pattern[] = "/tmp/vantrel-tls-XXXXXX";
        dir_ = ::mkdtemp(pattern);
        // The CA comes first because issue signs with its key. -nodes leaves the key without a
        // passphrase, so openssl does not stop to ask for one.
        run("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=VantrelTestCA"
            " -keyout " +
            path("ca.key") + " -out " + path("ca.pem"));
        issue("right", "subjectAltName=IP:127.0.0.1,DNS:localhost");
        issue("other", "subjectAltName=DNS:other.example");
    }
    ~Certificates() { fs::remove_all(dir_); }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }

private:
    void issue(const std::string& name, const std::string& altNames) {
        // The unnamed stream is destroyed at the end of this statement, so the file is written and
        // closed before openssl reads it.
        std::ofstream(path(name + ".ext")) << altNames << "\n";
        run("openssl req -newkey rsa:2048 -nodes -subj /CN=" + name + " -keyout " +
            path(name + ".key") + " -out " + path(name + ".csr"));
        // The host names are given at signing through -extfile, as the request made above does not
        // carry them.
        run("openssl x509 -req -days 1 -in " + path(name + ".csr") + " -CA " + path("ca.pem") +
            " -CAkey " + path("ca.key") + " -CAcreateserial -extfile " + path(name + ".ext") +
            " -out " + path(name + ".pem"));
    }

    fs::path dir_;
};

class Tls : public ::testing::Test {
protected:
    // The certificates are made once for the suite, so the three RSA keys are not generated again
    // for each test.
    static void SetUpTestSuite() { certificates = new Certificates; }
    static void TearDownTestSuite() { delete certificates; }
    // The variable belongs to the whole process. Left set, it would make the CA trusted in the
    // test that expects it to be unknown, depending on the order of the tests.
    void TearDown() override { ::unsetenv("SSL_CERT_FILE"); }

    static bool createWallet(const std::string& url, std::string& lastError,
                             Failure* failure = nullptr) {
        // The client is made anew in each call, after the test has set or left out SSL_CERT_FILE.
        // The error text and failure kind are copied out before it is destroyed.
        WalletRestApiClient client(url.c_str());
        char id[256], password[256];
        const bool result = client.CreateWallet(id, 255, password, 255);
        lastError = client.LastError();
        if (failure != nullptr) *failure = client.LastFailure();
        return result;
    }

    static testing::EmulatorProcess serve(const std::string& certificate) {
        return testing::EmulatorProcess({"--tls-cert", certificates->path(certificate + ".pem"),
                                         "--tls-key", certificates->path(certificate + ".key")});
    }

    static Certificates* certificates;
};

Certificates* Tls::certificates = nullptr;

// The certificate names the local host correctly but SSL_CERT_FILE is not set, so the unknown CA
// is the reason for the refusal. rfind with position 0 tests for a prefix.
TEST_F(Tls, CertificateThatNoTrustedCaSignedIsRefused) {
    testing::EmulatorProcess emulator(serve("right"));
    ASSERT_EQ(emulator.baseUrl().rfind("https://", 0), 0u);
    std::string lastError;
    Failure failure = Failure::None;
    EXPECT_FALSE(createWallet(emulator.baseUrl(), lastError, &failure));
    EXPECT_EQ(lastError.rfind("Exception by creating wallet. Message: ", 0), 0u) << lastError;
    EXPECT_EQ(failure, Failure::Tls);
}

// Here the CA is trusted, so what remains wrong is the name: the certificate covers only
// other.example.
TEST_F(Tls, CertificateForAnotherHostNameIsRefused) {
    ::setenv("SSL_CERT_FILE", certificates->path("ca.pem").c_str(), 1);
    testing::EmulatorProcess emulator(serve("other"));
    std::string lastError;
    Failure failure = Failure::None;
    EXPECT_FALSE(createWallet(emulator.baseUrl(), lastError, &failure));
    EXPECT_EQ(lastError.rfind("Exception by creating wallet. Message: ", 0), 0u) << lastError;
    EXPECT_EQ(failure, Failure::Tls);
}

// Differs from the first test only in the trusted CA and from the second only in the certificate,
// so together they show that both conditions are needed.
TEST_F(Tls, TrustedCaFromSslCertFileIsAccepted) {
    ::setenv("SSL_CERT_FILE", certificates->path("ca.pem").c_str(), 1);
    testing::EmulatorProcess emulator(serve("right"));
    std::string lastError;
    EXPECT_TRUE(createWallet(emulator.baseUrl(), lastError)) << lastError;
}

}  // namespace
}  // namespace testing
}  // namespace vantrel
