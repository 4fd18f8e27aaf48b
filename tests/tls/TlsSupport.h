// What the TLS and proxy tests share: either handle class behind one face,
// certificates made with OpenSSL in a temporary folder, an environment
// variable set for one test, and waiting for a state to show.
#ifndef VANTREL_TESTS_TLS_SUPPORT_H
#define VANTREL_TESTS_TLS_SUPPORT_H

#include <VantrelRestApiClient/Exchange.h>
#include <VantrelRestApiClient/Failure.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantrel {
namespace testing {

// The answers that nginx and the scripted server give to Client::call().
std::map<std::string, std::string> serviceAnswers();

// One handle of either class, so that a case runs on both.
class Client {
public:
    enum class Kind { Vpn, Wallet };
    static std::unique_ptr<Client> make(Kind kind, const std::string& baseUrl);
    virtual ~Client() = default;

    virtual bool setCaFile(const char* path) = 0;
    virtual bool setCaDirectory(const char* path) = 0;
    virtual bool setClientCertificate(const char* certificate, const char* key) = 0;
    virtual bool setProxy(const char* url) = 0;
    virtual bool setUserAgent(const char* userAgent) = 0;
    // From now on keeps every exchange that the handle's observer is told of.
    virtual void recordExchanges() = 0;
    const std::vector<Exchange>& exchanges() const { return exchanges_; }

    // One GET that serviceAnswers() answers: GetServerRegions or GetWalletStatus.
    virtual bool call() = 0;
    virtual std::string path() const = 0;
    // The start of every transport failure's text: "Exception by ... Message: ".
    virtual std::string exceptionPrefix() const = 0;
    virtual std::string statusPrefix() const = 0;

    virtual std::string lastError() const = 0;
    virtual Failure lastFailure() const = 0;
    virtual int lastStatus() const = 0;

protected:
    std::vector<Exchange> exchanges_;
};

const char* kindName(Client::Kind kind);

// Sets (or, with no value, removes) an environment variable until the end
// of the scope.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const std::optional<std::string>& value);
    ~ScopedVariable();
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    std::string name_;
    std::optional<std::string> saved_;
};

// Polls `state` until it holds; false when it still does not after a bound
// far past anything a loaded machine needs.
bool waitUntil(const std::function<bool()>& state);

// A temporary folder of certificates and keys made with the openssl tool
// (EC keys: quick to make), removed at the end.
class TestFiles {
public:
    TestFiles();
    ~TestFiles();
    TestFiles(const TestFiles&) = delete;
    TestFiles& operator=(const TestFiles&) = delete;

    std::string dir() const { return dir_.string(); }
    std::string path(const std::string& name) const;
    // NAME.pem, a self-signed CA, and its key NAME.key.
    void makeCa(const std::string& name);
    // NAME.pem, a client certificate signed by the CA CA.pem, and NAME.key.
    void makeClient(const std::string& name, const std::string& ca);
    // OUT: the key KEY protected by the pass phrase "x".
    void lockKey(const std::string& key, const std::string& out);
    void write(const std::string& name, const std::string& text);
    // NAME/, a folder prepared with openssl rehash holding these PEM files.
    std::string hashedFolder(const std::string& name, const std::vector<std::string>& files);

private:
    void run(const std::string& command);
    std::filesystem::path dir_;
};

}  // namespace testing
}  // namespace vantrel

#endif
