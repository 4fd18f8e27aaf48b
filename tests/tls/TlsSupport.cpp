/*
 * Lets one test body drive either REST handle, and gives it a changed environment, throwaway
 * certificates and a bounded wait. Client::make() picks a ClientOf instance, which forwards
 * settings and error getters to the handle it owns, while call(), path() and the message prefixes
 * are specialized for each handle. path() and the values call() expects must agree with
 * serviceAnswers(). TestFiles runs openssl through run() in one temporary folder, so a CA has to
 * be made before the client certificate it signs.
 */
#include "TlsSupport.h"

#include <VantrelRestApiClient/VpnRestApiClient.h>
#include <VantrelRestApiClient/WalletRestApiClient.h>
#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vantrel {
namespace testing {

namespace fs = std::filesystem;

namespace {

const char* const kToken = "token-123";

template <class Handle>
class ClientOf : public Client {
public:
    explicit ClientOf(const std::string& baseUrl) : handle_(baseUrl.c_str()) {}

    bool setCaFile(const char* path) override { return handle_.SetCaFile(path); }
    bool setCaDirectory(const char* path) override { return handle_.SetCaDirectory(path); }
    bool setClientCertificate(const char* certificate, const char* key) override {
        return handle_.SetClientCertificate(certificate, key);
    }
    bool setProxy(const char* url) override { return handle_.SetProxy(url); }
    bool setUserAgent(const char* userAgent) override { return handle_.SetUserAgent(userAgent); }
    void recordExchanges() override {
        // The observer keeps a bare pointer to this object, so the object must not move; make()
        // puts it on the heap. handle_ is destroyed before the base's exchanges_, so the list
        // outlives the handle that fills it.
        handle_.SetObserver([this](const Exchange& exchange) { exchanges_.push_back(exchange); });
    }

    bool call() override;
    std::string path() const override;
    std::string exceptionPrefix() const override;
    std::string statusPrefix() const override;

    std::string lastError() const override { return handle_.LastError(); }
    Failure lastFailure() const override { return handle_.LastFailure(); }
    int lastStatus() const override { return handle_.LastStatusCode(); }

private:
    Handle handle_;
};

// These full specializations stand above make(), since the language wants them declared before a
// use that would instantiate the template.
template <>
bool ClientOf<VpnRestApiClient>::call() {
    std::vector<std::pair<std::string, int>> regions;
    // USA-EAST has the value 1 in serviceAnswers(), so this needs all five regions and that value
    // in front.
    return handle_.GetServerRegions(kToken, regions) && regions.size() == 5 &&
           regions[0].second == 1;
}
template <>
std::string ClientOf<VpnRestApiClient>::path() const {
    return "/activeClients";
}
template <>
std::string ClientOf<VpnRestApiClient>::exceptionPrefix() const {
    return "Exception by getting regions list. Message: ";
}
template <>
std::string ClientOf<VpnRestApiClient>::statusPrefix() const {
    return "Cannot get regions list. Status code: ";
}

template <>
bool ClientOf<WalletRestApiClient>::call() {
    double balance = 0.0;
    double earning = 0.0;
    return handle_.GetWalletStatus(kToken, balance, earning) && balance == 1.0;
}
template <>
std::string ClientOf<WalletRestApiClient>::path() const {
    return "/wallet";
}
template <>
std::string ClientOf<WalletRestApiClient>::exceptionPrefix() const {
    return "Exception by getting the wallet status. Message: ";
}
template <>
std::string ClientOf<WalletRestApiClient>::statusPrefix() const {
    return "Cannot get the wallet status. Status code: ";
}

}  // namespace

std::map<std::string, std::string> serviceAnswers() {
    return {
        {"/activeClients", R"({"USA-EAST":1,"SINGAPORE":2,"FRANKFURT":3,"LONDON":4,"USA-WEST":5})"},
        {"/wallet", R"({"address":"a","balance":1,"earningBalance":2})"},
    };
}

std::unique_ptr<Client> Client::make(Kind kind, const std::string& baseUrl) {
    if (kind == Kind::Vpn) return std::make_unique<ClientOf<VpnRestApiClient>>(baseUrl);
    return std::make_unique<ClientOf<WalletRestApiClient>>(baseUrl);
}

const char* kindName(Client::Kind kind) { return kind == Client::Kind::Vpn ? "Vpn" : "Wallet"; }

ScopedVariable::ScopedVariable(const char* name, const std::optional<std::string>& value)
    : name_(name) {
    // Copied at once, because setenv may invalidate the pointer from getenv. An unset variable
    // leaves saved_ empty, which the destructor tells apart from one set to an empty text.
    if (const char* old = std::getenv(name)) saved_ = old;
    if (value) {
        ::setenv(name, value->c_str(), 1);
    } else {
        ::unsetenv(name);
    }
}

ScopedVariable::~ScopedVariable() {
    if (saved_) {
        ::setenv(name_.c_str(), saved_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

bool waitUntil(const std::function<bool()>& state) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The state is asked before the clock, so one that already holds returns true at once, and one
    // that shows during the last sleep still counts.
    while (!state()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

TestFiles::TestFiles() {
    char pattern[] = "/tmp/vantrel-tls-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
}

TestFiles::~TestFiles() {
    std::error_code ignored;
    // The error_code form reports filesystem errors without throwing, as an exception leaving a
    // destructor would end the program.
    fs::remove_all(dir_, ignored);
}

std::string TestFiles::path(const std::string& name) const { return (dir_ / name).string(); }

void TestFiles::run(const std::string& command) {
    const std::string log = path("openssl.log");
    // The inner parentheses put cd and the whole command, even a chain joined with &&, under one
    // redirection, so the log has the output of each step. Names reach the shell unquoted: use
    // plain words.
    if (std::system(("(cd " + dir_.string() + " && " + command + ") >" + log + " 2>&1").c_str()) !=
        0) {
        std::ifstream text(log);
        std::ostringstream said;
        said << text.rdbuf();
        throw std::runtime_error("failed: " + command + "\n" + said.str());
    }
}

void TestFiles::makeCa(const std::string& name) {
    run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1"
        " -subj '/CN=Test CA " +
        name + "' -addext basicConstraints=critical,CA:TRUE" +
        " -addext keyUsage=critical,keyCertSign,cRLSign -keyout " + name + ".key -out " + name +
        ".pem");
}

void TestFiles::makeClient(const std::string& name, const std::string& ca) {
    write("client.ext", "basicConstraints=CA:FALSE\nextendedKeyUsage=clientAuth\n");
    // The second command signs the request that the first one writes, and && skips it when the
    // first failed.
    run("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=" +
        name + "' -keyout " + name + ".key -out " + name + ".csr && openssl x509 -req -in " + name +
        ".csr -CA " + ca + ".pem -CAkey " + ca + ".key -set_serial 2 -days 1 -extfile" +
        " client.ext -out " + name + ".pem");
}

void TestFiles::lockKey(const std::string& key, const std::string& out) {
    run("openssl pkey -in " + key + " -aes256 -passout pass:x -out " + out);
}

void TestFiles::write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name) << text;
}

std::string TestFiles::hashedFolder(const std::string& name,
                                    const std::vector<std::string>& files) {
    fs::create_directory(dir_ / name);
    for (const std::string& file : files) {
        // An absolute name is used as it is, any other is looked up in dir_. Copying throws when
        // two sources share a file name.
        const fs::path source = fs::path(file).is_absolute() ? fs::path(file) : dir_ / file;
        fs::copy_file(source, dir_ / name / source.filename());
    }
    // Has to follow the copying, since rehash links only the files it finds in the folder.
    run("openssl rehash " + name);
    return path(name);
}

}  // namespace testing
}  // namespace vantrel
