#include "core/Settings.h"

#include <VantrelRestApiClient/Version.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "core/RequestDescription.h"
#include "core/Text.h"

namespace vantrel {
namespace detail {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Opens a setting's file for reading, or says in `problem` why it cannot be
// read. Nothing but a regular file is read: a FIFO or a device could make
// the setting wait for ever (it is opened without waiting, then looked at).
File openFile(const std::string& path, std::string& problem) {
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0) {
        problem = errno == ENOENT || errno == ENOTDIR ? "it does not exist" : "it cannot be read";
        return File();
    }
    struct stat info {};
    if (::fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        problem = S_ISDIR(info.st_mode) ? "it is a folder" : "it is not a regular file";
        ::close(descriptor);
        return File();
    }
    std::FILE* file = ::fdopen(descriptor, "r");
    if (file == nullptr) {
        ::close(descriptor);
        problem = "it cannot be read";
    }
    return File(file);
}

// Counts the PEM certificates in a file, or -1 (with `problem`) when it
// cannot be read.
int certificatesIn(const std::string& path, std::string& problem) {
    File file = openFile(path, problem);
    if (!file) return -1;
    int count = 0;
    while (X509* certificate = PEM_read_X509(file.get(), nullptr, nullptr, nullptr)) {
        X509_free(certificate);
        ++count;
    }
    return count;
}

// OpenSSL asks this for a pass phrase; there is none, and the question
// itself tells that the key is protected by one.
int noPassPhrase(char*, int, int, void* asked) {
    *static_cast<bool*>(asked) = true;
    return -1;
}

}  // namespace

std::string defaultUserAgent() {
    return std::string("VantrelRestApiClient/") + VANTREL_REST_API_CLIENT_VERSION_STRING +
           " libcurl/" + curl_version_info(CURLVERSION_NOW)->version;
}

std::string caFileProblem(const std::string& path) {
    std::string problem;
    const int count = certificatesIn(path, problem);
    if (count < 0) return problem;
    if (count == 0) return "it holds no PEM certificate";
    return "";
}

std::string caDirectoryProblem(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return "it does not exist";
    if (!S_ISDIR(info.st_mode)) return "it is not a folder";
    return "";
}

std::string clientCertificateProblem(const std::string& certificateFile,
                                     const std::string& keyFile) {
    if (certificateFile.empty() != keyFile.empty()) {
        return "a certificate needs its key, and a key its certificate";
    }
    std::string problem;
    File certificateText = openFile(certificateFile, problem);
    if (!certificateText) return "the certificate file: " + problem;
    std::unique_ptr<X509, decltype(&X509_free)> certificate(
        PEM_read_X509(certificateText.get(), nullptr, nullptr, nullptr), &X509_free);
    if (!certificate) return "the certificate file holds no PEM certificate";
    File keyText = openFile(keyFile, problem);
    if (!keyText) return "the key file: " + problem;
    bool asked = false;
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_PrivateKey(keyText.get(), nullptr, &noPassPhrase, &asked), &EVP_PKEY_free);
    if (!key) {
        return asked ? "the key is protected by a pass phrase, which is not supported"
                     : "the key file holds no PEM private key";
    }
    if (X509_check_private_key(certificate.get(), key.get()) != 1) {
        return "the key does not belong to the certificate";
    }
    return "";
}

std::string proxyProblem(const std::string& url) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    if (!parsed) throw std::bad_alloc();
    // A line break first: libcurl would only call such a URL malformed.
    const std::string header = headerTextProblem(url);
    if (!header.empty()) return header;
    // Any scheme parses, so that one libcurl cannot fetch (socks5) is named as such.
    if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
        CURLUE_OK) {
        return "it is not a URL";
    }
    char* scheme = nullptr;
    curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0);
    const std::string schemeText = scheme == nullptr ? "" : scheme;
    curl_free(scheme);
    if (schemeText != "http" && schemeText != "https") {
        return "its scheme is not http or https";
    }
    char* path = nullptr;
    curl_url_get(parsed.get(), CURLUPART_PATH, &path, 0);
    const std::string pathText = path == nullptr ? "" : path;
    curl_free(path);
    if (!pathText.empty() && pathText != "/") return "it has a path";
    return "";
}

std::string headerTextProblem(const std::string& text) {
    const char* problem = headerValueProblem(text.data(), text.size());
    return problem == nullptr ? "" : problem;
}

std::string proxyForText(const std::string& url) {
    const std::size_t at = url.rfind('@');
    if (at == std::string::npos) return url;
    // What libcurl reads as the host decides where the user information
    // ends; a URL it cannot read loses everything between the scheme and
    // the last "@".
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    if (parsed && curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        auto part = [&](CURLUPart which) {
            char* text = nullptr;
            const bool found = curl_url_get(parsed.get(), which, &text, 0) == CURLUE_OK;
            const std::string value = found && text != nullptr ? text : "";
            curl_free(text);
            return value;
        };
        const std::string port = part(CURLUPART_PORT);
        return part(CURLUPART_SCHEME) + "://***@" + part(CURLUPART_HOST) +
               (port.empty() ? "" : ":" + port);
    }
    const std::size_t scheme = url.find("://");
    const std::size_t start = scheme == std::string::npos || scheme > at ? 0 : scheme + 3;
    return url.substr(0, start) + "***@" + url.substr(at + 1);
}

}  // namespace detail
}  // namespace vantrel
