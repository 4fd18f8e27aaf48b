// Mutual TLS with Debian's nginx (ssl_verify_client on): nginx finishes the
// handshake whatever the client sends and answers a request that came
// without a certificate its CA signed with a 400 of its own, which the
// library reports as the status it is.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "NginxPeer.h"
#include "TlsSupport.h"

namespace vantrel {
namespace testing {
namespace {

class MutualTls : public ::testing::Test {
protected:
    MutualTls() {
        files_.makeCa("ca");
        files_.makeClient("client", "ca");
        files_.makeCa("foreign");
        files_.makeClient("stranger", "foreign");
        NginxOptions options;
        options.answers = serviceAnswers();
        options.clientCa = files_.path("ca.pem");
        nginx_ = std::make_unique<NginxPeer>(options);
    }

    std::unique_ptr<Client> client() {
        auto made = Client::make(Client::Kind::Wallet, nginx_->httpsUrl());
        EXPECT_TRUE(made->setCaFile(nginx_->certificate().c_str())) << made->lastError();
        return made;
    }

    bool present(Client& client, const std::string& name) {
        return client.setClientCertificate(files_.path(name + ".pem").c_str(),
                                           files_.path(name + ".key").c_str());
    }

    // nginx's record of the nth request (from 1), once it has written it.
    NginxRequest request(std::size_t nth) {
        EXPECT_TRUE(waitUntil([&] { return nginx_->requests().size() >= nth; }));
        const auto requests = nginx_->requests();
        return requests.size() >= nth ? requests[nth - 1] : NginxRequest{};
    }

    // After a TLS handshake that completed: the observer says so.
    void expectRefusedByNginx(Client& client) {
        client.recordExchanges();
        EXPECT_FALSE(client.call());
        EXPECT_EQ(client.lastFailure(), Failure::Status);
        EXPECT_EQ(client.lastStatus(), 400);
        EXPECT_EQ(client.lastError(), client.statusPrefix() + "400");
        ASSERT_FALSE(client.exchanges().empty());
        EXPECT_EQ(client.exchanges().back().status, 400);
        EXPECT_GT(client.exchanges().back().tlsHandshake.count(), 0);
    }

    TestFiles files_;
    std::unique_ptr<NginxPeer> nginx_;
};

TEST_F(MutualTls, ACallWithoutACertificateGetsNginxs400) {
    const auto wallet = client();
    expectRefusedByNginx(*wallet);
    const NginxRequest seen = request(1);
    EXPECT_EQ(seen.status, 400);
    EXPECT_EQ(seen.clientVerify, "NONE");
}

TEST_F(MutualTls, ACertificateThatTheCaSignedIsLetIn) {
    const auto wallet = client();
    ASSERT_TRUE(present(*wallet, "client")) << wallet->lastError();
    EXPECT_TRUE(wallet->call()) << wallet->lastError();
    const NginxRequest seen = request(1);
    EXPECT_EQ(seen.uri, "/wallet");
    EXPECT_EQ(seen.status, 200);
    EXPECT_EQ(seen.clientVerify, "SUCCESS");
}

TEST_F(MutualTls, ACertificateThatAnotherCaSignedGetsNginxs400) {
    const auto wallet = client();
    ASSERT_TRUE(present(*wallet, "stranger")) << wallet->lastError();
    expectRefusedByNginx(*wallet);
    const NginxRequest seen = request(1);
    EXPECT_EQ(seen.status, 400);
    EXPECT_EQ(seen.clientVerify.rfind("FAILED:", 0), 0u) << seen.clientVerify;
}

// The connection and TLS session made with a certificate do not serve a
// call after it is taken away, nor the other way round.
TEST_F(MutualTls, TakingTheCertificateAwayTakesEffectOnTheNextCall) {
    const auto wallet = client();
    ASSERT_TRUE(present(*wallet, "client"));
    EXPECT_TRUE(wallet->call()) << wallet->lastError();
    ASSERT_TRUE(wallet->setClientCertificate(nullptr, nullptr)) << wallet->lastError();
    expectRefusedByNginx(*wallet);
    ASSERT_TRUE(present(*wallet, "client"));
    EXPECT_TRUE(wallet->call()) << wallet->lastError();
    ASSERT_TRUE(wallet->setClientCertificate("", ""));
    expectRefusedByNginx(*wallet);

    const std::vector<std::string> verified = {"SUCCESS", "NONE", "SUCCESS", "NONE"};
    for (std::size_t i = 0; i < verified.size(); ++i) {
        EXPECT_EQ(request(i + 1).clientVerify, verified[i]) << "request " << i + 1;
    }
}

}  // namespace
}  // namespace testing
}  // namespace vantrel
