// A server that refuses the handshake's outcome: openssl's own s_server,
// requiring a client certificate that the library does not send. Under TLS
// 1.2 the refusal ends the handshake; under TLS 1.3 it arrives as an alert
// after the client's side of the handshake is done, on the first read. Both
// are TLS failures.
#include <VantrelRestApiClient/WalletRestApiClient.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "LoopbackPorts.h"
#include "PeerProcess.h"

namespace vantrel {
namespace testing {
namespace {

namespace fs = std::filesystem;

// `openssl s_server` on a free loopback port, with a certificate for
// 127.0.0.1 of its own, asking for a client certificate and refusing without
// one. Stopped by the destructor.
class RefusingServer {
public:
    explicit RefusingServer(const char* protocolFlag) {
        char pattern[] = "/tmp/vantrel-tls-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        const std::string command =
            "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
            " -addext subjectAltName=IP:127.0.0.1 -keyout " +
            (dir_ / "key.pem").string() + " -out " + certificate() + " 2>/dev/null";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl req failed");
        for (int attempt = 0; attempt < 20 && pid_ < 0; ++attempt) {
            ReservedPort reserved;  // held until s_server accepts on it
            port_ = reserved.port();
            pid_ = ::fork();
            if (pid_ == 0) {
                const std::string accept = "127.0.0.1:" + std::to_string(port_);
                const std::string key = (dir_ / "key.pem").string();
                const std::string cert = certificate();
                ::execlp("openssl", "openssl", "s_server", "-quiet", "-www", "-accept",
                         accept.c_str(), "-cert", cert.c_str(), "-key", key.c_str(), "-Verify", "1",
                         protocolFlag, static_cast<char*>(nullptr));
                ::_exit(127);
            }
            // Ready once it accepts; gone when the port was taken meanwhile.
            for (int i = 0; i < 1000; ++i) {
                if (acceptsOnLoopback(port_)) return;
                int status = 0;
                if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                    pid_ = -1;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        throw std::runtime_error("openssl s_server did not start");
    }
    ~RefusingServer() { endPeer(pid_, dir_); }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(port_); }
    std::string certificate() const { return (dir_ / "cert.pem").string(); }

private:
    fs::path dir_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
};

class TlsRefusal : public ::testing::TestWithParam<const char*> {};

TEST_P(TlsRefusal, AMissingClientCertificateIsATlsFailure) {
    RefusingServer server(GetParam());
    // The handle reads the variable once, when it is made.
    ::setenv("SSL_CERT_FILE", server.certificate().c_str(), 1);
    WalletRestApiClient wallet(server.url().c_str());
    ::unsetenv("SSL_CERT_FILE");
    double balance = 0, earning = 0;
    EXPECT_FALSE(wallet.GetWalletStatus("t", balance, earning));
    EXPECT_EQ(wallet.LastFailure(), Failure::Tls) << wallet.LastError();
    EXPECT_EQ(wallet.LastStatusCode(), 0);
    const std::string prefix = "Exception by getting the wallet status. Message: ";
    EXPECT_EQ(std::string(wallet.LastError()).compare(0, prefix.size(), prefix), 0);
    EXPECT_GT(std::strlen(wallet.LastError()), prefix.size());
    EXPECT_EQ(balance, 0.0);
}

INSTANTIATE_TEST_SUITE_P(Versions, TlsRefusal, ::testing::Values("-tls1_2", "-tls1_3"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param + 1);
                         });

}  // namespace
}  // namespace testing
}  // namespace vantrel
