// A setting is checked when it is set: a refused one returns false, says why
// in LastError() (never with a proxy's user information), names the kind
// InvalidArgument and changes nothing. The handle's CA, client certificate,
// User-Agent and "no proxy" are set before; the next call against an nginx
// that wants that client certificate shows that each still holds.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "LoopbackPorts.h"
#include "NginxPeer.h"
#include "TlsSupport.h"

namespace vantrel {
namespace testing {
namespace {

enum class Setting { CaFile, CaDirectory, ClientCertificate, Proxy, UserAgent };

struct Refusal {
    const char* name;
    Setting setting;
    // "{dir}" is the test's folder of certificates, "{dead}" a port where
    // nothing listens, "{long}" 8193 bytes.
    const char* first;
    const char* second;  // the key of a client certificate
    const char* lastError;
    const char* secret = nullptr;  // never in LastError()
};

void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }

const Refusal kRefusals[] = {
    {"CaFileMissing", Setting::CaFile, "{dir}/missing.pem", nullptr,
     R"(Invalid CA file "{dir}/missing.pem": it does not exist)"},
    {"CaFileIsAFolder", Setting::CaFile, "{dir}", nullptr,
     R"(Invalid CA file "{dir}": it is a folder)"},
    {"CaFileWithoutCertificate", Setting::CaFile, "{dir}/client.key", nullptr,
     R"(Invalid CA file "{dir}/client.key": it holds no PEM certificate)"},
    // Nothing but a regular file is read: a FIFO would make the setting wait
    // for a writer for ever.
    {"CaFileIsAFifo", Setting::CaFile, "{dir}/fifo.pem", nullptr,
     R"(Invalid CA file "{dir}/fifo.pem": it is not a regular file)"},
    {"CaFileIsADevice", Setting::CaFile, "/dev/zero", nullptr,
     R"(Invalid CA file "/dev/zero": it is not a regular file)"},
    {"CertificateIsAFifo", Setting::ClientCertificate, "{dir}/fifo.pem", "{dir}/client.key",
     R"(Invalid client certificate "{dir}/fifo.pem" with key "{dir}/client.key": the certificate file: it is not a regular file)"},
    {"KeyIsAFifo", Setting::ClientCertificate, "{dir}/client.pem", "{dir}/fifo.pem",
     R"(Invalid client certificate "{dir}/client.pem" with key "{dir}/fifo.pem": the key file: it is not a regular file)"},
    {"CaFolderMissing", Setting::CaDirectory, "{dir}/missing", nullptr,
     R"(Invalid CA folder "{dir}/missing": it does not exist)"},
    {"CaFolderIsAFile", Setting::CaDirectory, "{dir}/ca.pem", nullptr,
     R"(Invalid CA folder "{dir}/ca.pem": it is not a folder)"},
    {"CertificateWithoutKey", Setting::ClientCertificate, "{dir}/client.pem", nullptr,
     R"(Invalid client certificate "{dir}/client.pem" with key "": a certificate needs its key, and a key its certificate)"},
    {"KeyWithoutCertificate", Setting::ClientCertificate, "", "{dir}/client.key",
     R"(Invalid client certificate "" with key "{dir}/client.key": a certificate needs its key, and a key its certificate)"},
    {"KeyOfAnotherCertificate", Setting::ClientCertificate, "{dir}/client.pem", "{dir}/other.key",
     R"(Invalid client certificate "{dir}/client.pem" with key "{dir}/other.key": the key does not belong to the certificate)"},
    {"KeyWithPassPhrase", Setting::ClientCertificate, "{dir}/client.pem", "{dir}/locked.key",
     R"(Invalid client certificate "{dir}/client.pem" with key "{dir}/locked.key": the key is protected by a pass phrase, which is not supported)"},
    {"CertificateMissing", Setting::ClientCertificate, "{dir}/missing.pem", "{dir}/client.key",
     R"(Invalid client certificate "{dir}/missing.pem" with key "{dir}/client.key": the certificate file: it does not exist)"},
    {"CertificateIsAFolder", Setting::ClientCertificate, "{dir}", "{dir}/client.key",
     R"(Invalid client certificate "{dir}" with key "{dir}/client.key": the certificate file: it is a folder)"},
    {"KeyFileHoldsACertificate", Setting::ClientCertificate, "{dir}/client.pem", "{dir}/client.pem",
     R"(Invalid client certificate "{dir}/client.pem" with key "{dir}/client.pem": the key file holds no PEM private key)"},
    {"ProxySocks", Setting::Proxy, "socks5://127.0.0.1:{dead}", nullptr,
     R"(Invalid proxy "socks5://127.0.0.1:{dead}": its scheme is not http or https)"},
    {"ProxySocksWithPassword", Setting::Proxy, "socks5://user:secret@127.0.0.1:{dead}", nullptr,
     R"(Invalid proxy "socks5://***@127.0.0.1:{dead}": its scheme is not http or https)", "secret"},
    {"ProxyWithPath", Setting::Proxy, "http://127.0.0.1:{dead}/path", nullptr,
     R"(Invalid proxy "http://127.0.0.1:{dead}/path": it has a path)"},
    // The password's own '@': nothing of it is shown, up to the last '@'.
    {"ProxyWithAnAtInThePassword", Setting::Proxy, "http://user:se@cret@127.0.0.1:{dead}", nullptr,
     R"(Invalid proxy "http://***@127.0.0.1:{dead}": it is not a URL)", "cret"},
    {"ProxyWithPathAndPassword", Setting::Proxy, "http://user:secret@127.0.0.1:{dead}/path",
     nullptr, R"(Invalid proxy "http://***@127.0.0.1:{dead}": it has a path)", "secret"},
    {"ProxyWithLineBreak", Setting::Proxy, "http://user:secret@127.0.0.1:{dead}\nX: 1", nullptr,
     "Invalid proxy \"http://***@127.0.0.1:{dead}\\x0aX: 1\": it contains a line break", "secret"},
    {"ProxyNotAUrl", Setting::Proxy, "127.0.0.1 {dead}", nullptr,
     R"(Invalid proxy "127.0.0.1 {dead}": it is not a URL)"},
    {"UserAgentWithLineBreak", Setting::UserAgent, "agent\r\nX-Injected: 1", nullptr,
     "Invalid User-Agent: it contains a line break"},
    {"UserAgentTooLong", Setting::UserAgent, "{long}", nullptr,
     "Invalid User-Agent: it is longer than 8192 bytes"},
};

std::string replaced(std::string text, const std::string& dir, const std::string& dead) {
    if (text == "{long}") return std::string(8193, 'a');
    for (const auto& [mark, value] : {std::pair{std::string("{dir}"), dir}, {"{dead}", dead}}) {
        for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
            text.replace(at, mark.size(), value);
            at += value.size();
        }
    }
    return text;
}

class SettingRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(SettingRefusal, SaysWhyAndChangesNothing) {
    const Refusal& refusal = GetParam();
    TestFiles files;
    files.makeCa("ca");
    files.makeClient("client", "ca");
    files.makeClient("other", "ca");
    files.lockKey("client.key", "locked.key");
    ASSERT_EQ(::mkfifo(files.path("fifo.pem").c_str(), 0600), 0);
    NginxOptions options;
    options.answers = serviceAnswers();
    options.clientCa = files.path("ca.pem");
    NginxPeer nginx(options);

    const std::string dir = files.dir();
    const ReservedPort unreachable;
    const std::string dead = std::to_string(unreachable.port());
    const auto value = [&](const char* text) {
        return text == nullptr ? std::string() : replaced(text, dir, dead);
    };
    const std::string first = value(refusal.first);
    const std::string second = value(refusal.second);
    std::size_t requests = 0;
    for (const Client::Kind kind : {Client::Kind::Vpn, Client::Kind::Wallet}) {
        SCOPED_TRACE(kindName(kind));
        const auto client = Client::make(kind, nginx.httpsUrl());
        ASSERT_TRUE(client->setCaFile(nginx.certificate().c_str())) << client->lastError();
        ASSERT_TRUE(client->setClientCertificate(files.path("client.pem").c_str(),
                                                 files.path("client.key").c_str()))
            << client->lastError();
        ASSERT_TRUE(client->setUserAgent("before/1")) << client->lastError();
        ASSERT_TRUE(client->call()) << client->lastError();

        bool accepted = true;
        switch (refusal.setting) {
            case Setting::CaFile:
                accepted = client->setCaFile(first.c_str());
                break;
            case Setting::CaDirectory:
                accepted = client->setCaDirectory(first.c_str());
                break;
            case Setting::ClientCertificate:
                accepted = client->setClientCertificate(refusal.first ? first.c_str() : nullptr,
                                                        refusal.second ? second.c_str() : nullptr);
                break;
            case Setting::Proxy:
                accepted = client->setProxy(first.c_str());
                break;
            case Setting::UserAgent:
                accepted = client->setUserAgent(first.c_str());
                break;
        }
        EXPECT_FALSE(accepted);
        EXPECT_EQ(client->lastError(), value(refusal.lastError));
        EXPECT_EQ(client->lastFailure(), Failure::InvalidArgument);
        EXPECT_EQ(client->lastStatus(), 0);
        if (refusal.secret != nullptr) {
            EXPECT_EQ(client->lastError().find(refusal.secret), std::string::npos);
        }

        // A setting that is accepted empties the refusal's text, as an operation does.
        EXPECT_TRUE(client->setUserAgent("before/1"));
        EXPECT_EQ(client->lastError(), "");
        EXPECT_EQ(client->lastFailure(), Failure::None);

        EXPECT_TRUE(client->call()) << client->lastError();
        EXPECT_EQ(client->lastFailure(), Failure::None);
        requests += 2;
        ASSERT_TRUE(waitUntil([&] { return nginx.requests().size() >= requests; }));
        const NginxRequest last = nginx.requests().back();
        EXPECT_EQ(last.uri, client->path());
        EXPECT_EQ(last.status, 200);
        EXPECT_EQ(last.clientVerify, "SUCCESS");
        EXPECT_EQ(last.userAgent, "before/1");
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, SettingRefusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace testing
}  // namespace vantrel
