// Each handle trusts what it was given: its own CA file or folder, else
// the SSL_CERT_FILE and SSL_CERT_DIR of the moment it was made, else the
// system's store. Two nginx peers, each with a self-signed certificate of
// its own, and several handles in one process.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "NginxPeer.h"
#include "TlsSupport.h"

namespace vantrel {
namespace testing {
namespace {

class PerHandleCa : public ::testing::Test {
protected:
    // keepAlive 0: nginx closes after each answer, so that every call makes
    // its trust decision on a new connection.
    static NginxOptions options(std::chrono::seconds keepAlive) {
        NginxOptions options;
        options.answers = serviceAnswers();
        options.keepAlive = keepAlive;
        return options;
    }

    static void expectTlsFailure(Client& client) {
        EXPECT_FALSE(client.call());
        EXPECT_EQ(client.lastFailure(), Failure::Tls) << client.lastError();
        EXPECT_EQ(client.lastStatus(), 0);
        EXPECT_EQ(client.lastError().rfind(client.exceptionPrefix(), 0), 0u) << client.lastError();
    }

    // Neither variable from the machine running the tests.
    ScopedVariable noFile_{"SSL_CERT_FILE", std::nullopt};
    ScopedVariable noFolder_{"SSL_CERT_DIR", std::nullopt};
    TestFiles files_;
    NginxPeer a_{options(std::chrono::seconds(0))};
    NginxPeer b_{options(std::chrono::seconds(0))};
};

TEST_F(PerHandleCa, EachHandleReachesTheServerItTrustsAndNoOther) {
    struct Handle {
        const char* name;
        std::unique_ptr<Client> client;
        bool trusted;
    };
    // One class trusts a, the other b.
    Handle handles[] = {
        {"trusting a, on a", Client::make(Client::Kind::Vpn, a_.httpsUrl()), true},
        {"trusting a, on b", Client::make(Client::Kind::Vpn, b_.httpsUrl()), false},
        {"trusting b, on b", Client::make(Client::Kind::Wallet, b_.httpsUrl()), true},
        {"trusting b, on a", Client::make(Client::Kind::Wallet, a_.httpsUrl()), false},
    };
    ASSERT_TRUE(handles[0].client->setCaFile(a_.certificate().c_str()));
    ASSERT_TRUE(handles[1].client->setCaFile(a_.certificate().c_str()));
    ASSERT_TRUE(handles[2].client->setCaFile(b_.certificate().c_str()));
    ASSERT_TRUE(handles[3].client->setCaFile(b_.certificate().c_str()));
    for (int round = 1; round <= 2; ++round) {
        for (Handle& handle : handles) {
            SCOPED_TRACE(std::string(handle.name) + ", round " + std::to_string(round));
            if (handle.trusted) {
                EXPECT_TRUE(handle.client->call()) << handle.client->lastError();
            } else {
                expectTlsFailure(*handle.client);
                EXPECT_NE(handle.client->lastError().find("SSL certificate problem"),
                          std::string::npos)
                    << handle.client->lastError();
            }
        }
    }
    // A refused handshake never reaches nginx's access log.
    ASSERT_TRUE(waitUntil([&] { return a_.requests().size() >= 2 && b_.requests().size() >= 2; }));
    EXPECT_EQ(a_.requests()[0].uri, "/activeClients");
    EXPECT_EQ(b_.requests()[0].uri, "/wallet");
}

TEST_F(PerHandleCa, TheEnvironmentDoesNotChangeAHandleWithItsOwnCa) {
    const auto own = Client::make(Client::Kind::Wallet, a_.httpsUrl());
    ASSERT_TRUE(own->setCaFile(a_.certificate().c_str()));
    const auto none = Client::make(Client::Kind::Wallet, a_.httpsUrl());
    EXPECT_TRUE(own->call()) << own->lastError();

    files_.hashedFolder("b", {b_.certificate()});
    ScopedVariable file("SSL_CERT_FILE", b_.certificate());
    ScopedVariable folder("SSL_CERT_DIR", files_.path("b"));
    EXPECT_TRUE(own->call()) << own->lastError();
    // A handle made before the variables named a's certificate does not
    // read them now.
    ScopedVariable fileOfA("SSL_CERT_FILE", a_.certificate());
    expectTlsFailure(*none);
    EXPECT_TRUE(own->call()) << own->lastError();
}

struct Variable {
    const char* name;
    bool folder;  // names a hashed folder holding a's certificate, or the file itself
};

void PrintTo(const Variable& variable, std::ostream* out) { *out << variable.name; }

class DefaultStore : public PerHandleCa, public ::testing::WithParamInterface<Variable> {};

TEST_P(DefaultStore, AHandleKeepsWhatTheEnvironmentNamedWhenItWasMade) {
    const Variable& variable = GetParam();
    const std::string store =
        variable.folder ? files_.hashedFolder("a", {a_.certificate()}) : a_.certificate();
    auto set = std::make_unique<ScopedVariable>(variable.name, store);
    const auto made = Client::make(Client::Kind::Wallet, a_.httpsUrl());
    set.reset();

    EXPECT_TRUE(made->call()) << made->lastError();
    EXPECT_TRUE(made->call()) << made->lastError();
    // Another CA, then the default again: the store named when it was made.
    ASSERT_TRUE(made->setCaFile(b_.certificate().c_str()));
    expectTlsFailure(*made);
    ASSERT_TRUE(made->setCaFile(nullptr));
    EXPECT_TRUE(made->call()) << made->lastError();

    // Made without the variable: the system's store, which knows neither peer.
    const auto later = Client::make(Client::Kind::Wallet, a_.httpsUrl());
    expectTlsFailure(*later);
}

INSTANTIATE_TEST_SUITE_P(Variables, DefaultStore,
                         ::testing::Values(Variable{"SSL_CERT_FILE", false},
                                           Variable{"SSL_CERT_DIR", true}),
                         [](const ::testing::TestParamInfo<Variable>& info) {
                             return std::string(info.param.folder ? "Folder" : "File");
                         });

// A handle's own file or folder takes the place of the whole default store,
// the variables' file and folder alike, not of one half of it.
TEST_F(PerHandleCa, AHandlesOwnCaReplacesTheDefaultFileAndFolder) {
    files_.hashedFolder("a", {a_.certificate()});
    files_.hashedFolder("b", {b_.certificate()});
    {
        SCOPED_TRACE("the folder a, the file b");
        ScopedVariable folder("SSL_CERT_DIR", files_.path("a"));
        const auto ownFile = Client::make(Client::Kind::Wallet, a_.httpsUrl());
        ASSERT_TRUE(ownFile->setCaFile(b_.certificate().c_str()));
        expectTlsFailure(*ownFile);
    }
    {
        SCOPED_TRACE("the file a, the folder b");
        ScopedVariable file("SSL_CERT_FILE", a_.certificate());
        const auto ownFolder = Client::make(Client::Kind::Wallet, a_.httpsUrl());
        ASSERT_TRUE(ownFolder->setCaDirectory(files_.path("b").c_str()));
        expectTlsFailure(*ownFolder);
        // Its own folder is enough on its own.
        ASSERT_TRUE(ownFolder->setCaDirectory(files_.path("a").c_str()));
        EXPECT_TRUE(ownFolder->call()) << ownFolder->lastError();
    }
}

// A kept-alive connection or a TLS session made under one CA does not carry
// a call over to a server that the next CA does not vouch for.
TEST(CaChange, TakesEffectOnTheNextCall) {
    ScopedVariable noFile("SSL_CERT_FILE", std::nullopt);
    ScopedVariable noFolder("SSL_CERT_DIR", std::nullopt);
    NginxOptions options;
    options.answers = serviceAnswers();
    NginxPeer a(options);
    NginxPeer b(options);
    const auto wallet = Client::make(Client::Kind::Wallet, a.httpsUrl());
    ASSERT_TRUE(wallet->setCaFile(a.certificate().c_str()));
    EXPECT_TRUE(wallet->call()) << wallet->lastError();
    ASSERT_TRUE(wallet->setCaFile(b.certificate().c_str()));
    EXPECT_FALSE(wallet->call());
    EXPECT_EQ(wallet->lastFailure(), Failure::Tls) << wallet->lastError();
    ASSERT_TRUE(wallet->setCaFile(a.certificate().c_str()));
    EXPECT_TRUE(wallet->call()) << wallet->lastError();
}

}  // namespace
}  // namespace testing
}  // namespace vantrel
