#include "core/HttpTransport.h"

#include <cstring>

#include "core/BoundedBody.h"

namespace vantrel {
namespace detail {

namespace {

using utility::conversions::to_string_t;

web::uri checkedUri(const std::string& baseUrl) {
    web::uri uri(to_string_t(baseUrl));
    // The parser takes any digits; the HTTP library would then connect to
    // the port modulo 65536 while naming the given one in "Host".
    if (uri.port() > 65535) {
        throw web::uri_exception("the port " + std::to_string(uri.port()) + " is past 65535");
    }
    return uri;
}

web::http::client::http_client_config clientConfig() {
    web::http::client::http_client_config config;
    // Redirects would carry "Authorization" to whatever host "Location" names;
    // a 3xx answer is reported like any other status but 200 instead.
    config.set_max_redirects(0);
    return config;
}

utility::string_t nativeText(const CallerText& text) {
    return to_string_t(std::string(text.data, text.size));
}

web::http::http_request buildRequest(const RequestDescription& request) {
    web::http::http_request message(request.method == Method::Get ? web::http::methods::GET
                                                                  : web::http::methods::POST);
    for (const Header& header : request.headers) {
        message.headers().add(to_string_t(header.name), nativeText(header.value));
    }
    message.set_request_uri(web::uri(to_string_t(request.path)));
    if (!request.body.empty()) {
        web::json::value body;
        for (const BodyMember& member : request.body) {
            body[to_string_t(member.key)] = web::json::value::string(nativeText(member.value));
        }
        message.set_body(body);
    }
    return message;
}

// One exchange on `client`, waited for once: the continuation asks for the
// complete body, which the HTTP library writes into a BoundedBody. A status
// other than 200 wins over a body that failed to arrive.
Answer send(web::http::client::http_client& client, const RequestDescription& request) {
    web::http::http_request message = buildRequest(request);
    auto body = std::make_shared<BoundedBody>(request.bodyLimit);
    message.set_response_stream(
        concurrency::streams::streambuf<std::uint8_t>(body).create_ostream());
    Answer answer;
    try {
        client.request(message)
            .then([&answer](web::http::http_response response) {
                answer.status = response.status_code();
                return response.content_ready();
            })
            .get();
    } catch (...) {
        if (answer.status != 0 && answer.status != web::http::status_codes::OK) {
            return answer;
        }
        if (body->exceeded()) {
            throw TransportFailure(BodyLimitExceeded(request.bodyLimit).what());
        }
        throw;
    }
    answer.body = body->take();
    return answer;
}

// Only the transport's own exception becomes a failure; anything else passes.
Answer sendOrFail(web::http::client::http_client& client, const RequestDescription& request) {
    try {
        return send(client, request);
    } catch (const web::http::http_exception& error) {
        throw TransportFailure(error.what());
    }
}

// The HTTP library's texts for a request that it could not finish writing:
// the service cannot have acted on a request it never received whole.
bool notWritten(const web::http::http_exception& error) {
    return std::strcmp(error.what(), "Failed to write request body") == 0 ||
           std::strcmp(error.what(), "Failed to write request headers") == 0;
}

}  // namespace

HttpTransport::HttpTransport(const std::string& baseUrl)
    : baseUri_(checkedUri(baseUrl)), config_(clientConfig()), client_(baseUri_, config_) {}

Answer HttpTransport::exchange(const RequestDescription& request) {
    if (request.connection == Connection::OfItsOwn) {
        // A client of its own has no kept-alive connection to reuse, and the
        // HTTP library re-sends only on a reused one.
        web::http::client::http_client once(baseUri_, config_);
        return sendOrFail(once, request);
    }
    try {
        return send(client_, request);
    } catch (const web::http::http_exception& error) {
        if (!notWritten(error)) {
            throw TransportFailure(error.what());
        }
    }
    // A service closes idle kept-alive connections whenever it likes; a
    // request that met such a connection never reached the service. Once
    // more, on a new connection.
    web::http::client::http_client fresh(baseUri_, config_);
    return sendOrFail(fresh, request);
}

}  // namespace detail
}  // namespace vantrel
