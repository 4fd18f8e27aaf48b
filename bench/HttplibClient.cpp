/*
 * Makes one HTTP call per Operation through cpp-httplib and hands the answer's body to the
 * BodyReader, which fills the caller's Outputs. The constructor splits the base URL once, and call
 * puts the saved prefix before each operation's path. A transport error or a status other than 200
 * makes call return false with the reason in lastError_, while an exception from the reader passes
 * through to the caller.
 */
#include "HttplibClient.h"

#include <httplib.h>

#include <stdexcept>

namespace vantrel {
namespace bench {

namespace {

// "http://host:port/prefix" split into what httplib::Client takes and the
// prefix of every path.
std::pair<std::string, std::string> split(const std::string& url) {
    const std::size_t scheme = url.find("://");
    const std::size_t path = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    if (path == std::string::npos) return {url, ""};
    return {url.substr(0, path), url.substr(path)};
}

}  // namespace

RawHttplib::RawHttplib(const std::string& baseUrl, bool fresh, const std::string& caFile,
                       Reader reader)
    : reader_(reader) {
    const auto parts = split(baseUrl);
    client_ = std::make_unique<httplib::Client>(parts.first);
    prefix_ = parts.second;
    if (!client_->is_valid()) throw std::runtime_error("httplib refused " + baseUrl);
    client_->set_tcp_nodelay(true);
    client_->set_keep_alive(!fresh);
    client_->set_follow_location(false);
    if (!caFile.empty()) {
        client_->set_ca_cert_path(caFile);
        client_->enable_server_certificate_verification(true);
    }
}

RawHttplib::~RawHttplib() = default;

bool RawHttplib::call(const Operation& op, Outputs& out) {
    httplib::Headers headers{{"User-Agent", libraryUserAgent()}};
    const bool post = std::string(op.method) == "POST";
    for (const auto& header : op.headers) {
        // Post adds Content-Type from its own argument, so copying it here too would send the
        // header twice.
        if (!post || header.first != "Content-Type") headers.emplace(header.first, header.second);
    }
    const std::string path = prefix_ + op.path;
    httplib::Result result = post ? client_->Post(path, headers, op.body, "application/json")
                                  : client_->Get(path, headers);
    if (!result) {
        lastError_ = httplib::to_string(result.error());
        return false;
    }
    if (result->status != 200) {
        lastError_ = "status " + std::to_string(result->status);
        return false;
    }
    reader_.read(op, result->body, out);
    return true;
}

}  // namespace bench
}  // namespace vantrel
