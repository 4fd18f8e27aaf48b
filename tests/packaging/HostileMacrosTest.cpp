// The public headers must survive macros that callers' platforms and
// libraries commonly define, and must not need any header but the standard
// ones: nothing from the HTTP library comes in with them. This file is built
// into a program of its own, without the test framework, which the macros
// would break.
#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#define min(a, b) ((a) < (b) ? (a) : (b))
#define max(a, b) ((a) > (b) ? (a) : (b))
#define U(x) broken_u_macro
#define T broken_t_macro
#define E broken_e_macro
#define ERROR broken_error_macro
#define OK broken_ok_macro
#define GET broken_get_macro
#define POST broken_post_macro
#define DELETE broken_delete_macro
#define interface struct
#define Status int
#define Bool int
#define None 0
#define small char
#define far
#define near
#define TRUE 1
#define FALSE 0
#define web broken_web_macro
#define utility broken_utility_macro
#define pplx broken_pplx_macro

#include <VantrelRestApiClient/Exchange.h>
#include <VantrelRestApiClient/Export.h>
#include <VantrelRestApiClient/Failure.h>
#include <VantrelRestApiClient/Version.h>
#include <VantrelRestApiClient/VpnRestApiClient.h>
#include <VantrelRestApiClient/WalletRestApiClient.h>

#if defined(_CPPREST_HTTP_CLIENT_H) || defined(_CASA_JSON_H) || defined(BOOST_VERSION)
#error "a public header pulled in the HTTP library or Boost"
#endif

static_assert(sizeof(WalletRestApiClient::TransactionsHistory) > 0, "complete type");
// The macros are back in force after the headers: None and Status are X11's.
static_assert(None == 0, "the caller's None macro survives the headers");
static_assert(sizeof(Status) == sizeof(int), "the caller's Status macro survives the headers");

int main() {
    WalletRestApiClient::TransactionsHistory record{};
    return record.amount == 0.0 && !record.isExternal ? 0 : 1;
}
