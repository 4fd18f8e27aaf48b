// The head that the framing rules read is the service's, never the proxy's:
// through a CONNECT tunnel, an endless status line from the service is the
// same false with Transport as without a proxy, not std::bad_alloc (the
// proxy's own "200 Connection established" once passed for the service's
// complete head).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "TlsSupport.h"

namespace vantrel {
namespace testing {
namespace {

// One loopback peer that plays the proxy and the service: it accepts CONNECT
// with a 200, then takes the TLS handshake of the tunnel itself and answers
// the request with a status line that never ends.
class TunnelToEndlessStatusLine {
public:
    TunnelToEndlessStatusLine(const std::string& certificate, const std::string& key) {
        context_ = SSL_CTX_new(TLS_server_method());
        if (context_ == nullptr ||
            SSL_CTX_use_certificate_file(context_, certificate.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_use_PrivateKey_file(context_, key.c_str(), SSL_FILETYPE_PEM) != 1) {
            throw std::runtime_error("cannot load the peer's certificate");
        }
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(listener_, 4) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            throw std::runtime_error("cannot listen");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~TunnelToEndlessStatusLine() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
        SSL_CTX_free(context_);
    }
    std::string proxyUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // What the service is called through the tunnel (the peer's certificate
    // names 127.0.0.1; the port is never connected to directly).
    std::string serviceUrl() const { return "https://127.0.0.1:" + std::to_string(port_); }

private:
    // Reads up to the end of a head, byte by byte; false when the peer left.
    template <typename Read>
    static bool readHead(Read read) {
        std::string head;
        char c = 0;
        while (head.size() < 65536 && read(&c)) {
            head += c;
            if (head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0) return true;
        }
        return false;
    }

    void serve() {
        const int connection = ::accept(listener_, nullptr, nullptr);
        if (connection < 0) return;
        const char established[] = "HTTP/1.1 200 Connection established\r\n\r\n";
        if (readHead([&](char* c) { return ::recv(connection, c, 1, 0) == 1; }) &&
            ::send(connection, established, sizeof established - 1, MSG_NOSIGNAL) > 0) {
            SSL* tls = SSL_new(context_);
            SSL_set_fd(tls, connection);
            if (SSL_accept(tls) == 1 &&
                readHead([&](char* c) { return SSL_read(tls, c, 1) == 1; })) {
                const std::string start = "HTTP/1.1 200 ";
                const std::string filler(16384, 's');
                bool open = SSL_write(tls, start.data(), static_cast<int>(start.size())) > 0;
                while (open) {
                    open = SSL_write(tls, filler.data(), static_cast<int>(filler.size())) > 0;
                }
            }
            SSL_free(tls);
        }
        ::close(connection);
    }

    SSL_CTX* context_ = nullptr;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

TEST(Tunnel, AnEndlessStatusLineBehindConnectIsTransport) {
    TestFiles files;
    const std::string certificate = files.path("peer.pem"), key = files.path("peer.key");
    const std::string make =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
        " -addext subjectAltName=IP:127.0.0.1 -keyout " +
        key + " -out " + certificate + " 2>/dev/null";
    ASSERT_EQ(std::system(make.c_str()), 0);
    TunnelToEndlessStatusLine peer(certificate, key);
    const auto client = Client::make(Client::Kind::Wallet, peer.serviceUrl());
    ASSERT_TRUE(client->setCaFile(certificate.c_str())) << client->lastError();
    ASSERT_TRUE(client->setProxy(peer.proxyUrl().c_str())) << client->lastError();
    bool result = true;
    EXPECT_NO_THROW(result = client->call());
    EXPECT_FALSE(result);
    EXPECT_EQ(client->lastFailure(), Failure::Transport) << client->lastError();
    EXPECT_EQ(client->lastStatus(), 0);
    EXPECT_EQ(client->lastError(), client->exceptionPrefix() +
                                       "a line of the answer's head is longer than 102400 bytes");
}

}  // namespace
}  // namespace testing
}  // namespace vantrel
