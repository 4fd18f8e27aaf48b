// Synchronous client of the VPN service.
//
// A handle is built from the service's base URL and owns one HTTP client.
// Every operation performs exactly one HTTP exchange on the calling thread
// and returns true on success; after false, LastError() says why. Errors in
// the JSON that the service sends back are not caught: they leave the
// operation as exceptions of the JSON library (web::json::json_exception,
// a std::exception) or as std::out_of_range.
//
// One handle serves one thread at a time; separate handles are independent.
#ifndef VANTREL_REST_API_CLIENT_VPN_REST_API_CLIENT_H
#define VANTREL_REST_API_CLIENT_VPN_REST_API_CLIENT_H

#include <VantrelRestApiClient/Export.h>

#include <string>
#include <utility>
#include <vector>

namespace vantrel {
namespace detail {
struct ClientState;
}
}  // namespace vantrel

class VANTREL_REST_API_CLIENT_EXPORT VpnRestApiClient {
public:
    // baseUrl: NUL-terminated UTF-8, for instance "https://vpn.example.com/api".
    // Operation paths are appended to it. Throws the HTTP library's exception
    // (a std::exception) when the URL cannot be parsed.
    VpnRestApiClient(const char* baseUrl);

    // Copies share one client and one LastError text; the shared state is
    // released when the last handle that refers to it goes.
    VpnRestApiClient(const VpnRestApiClient& other);
    VpnRestApiClient& operator=(const VpnRestApiClient& other);
    ~VpnRestApiClient();

    // The text of the last failure; empty (never null) after construction and
    // after every successful operation. Valid until the next operation on this
    // handle (or a handle sharing its state) or until the handle is destroyed.
    const char* LastError() const;

    // POST "/get_shadowsocks" with the "region" in the body and `token` as the
    // "Authorization" header. `port` is set to -1 at entry. On success the
    // server address goes into serverBuffer and the password into
    // passwordBuffer, each cut to its capacity and NUL-terminated, so each
    // buffer must hold capacity + 1 bytes. Texts keep JSON escape sequences as
    // the service serialised them. Bytes of serverBuffer past its NUL are left
    // alone; passwordBuffer is NUL-filled up to its capacity.
    bool GetServerParameters(const char* token, const char* region, char* serverBuffer,
                             int serverCapacity, int& port, char* passwordBuffer,
                             int passwordCapacity);

    // GET "/activeClients". `regions` is emptied at entry, then receives the
    // active-client counts of USA-EAST, SINGAPORE, FRANKFURT, LONDON and
    // USA-WEST, in that order.
    bool GetServerRegions(const char* token, std::vector<std::pair<std::string, int>>& regions);

private:
    vantrel::detail::ClientState* state_;
};

#endif
