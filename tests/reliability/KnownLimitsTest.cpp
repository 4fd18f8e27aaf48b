// Known limits of the HTTP library, shown as they behave today, so that the
// README's list notices when an upgrade changes them.
#include <VantrelRestApiClient/WalletRestApiClient.h>
#include <gtest/gtest.h>

#include "ScriptedServer.h"

namespace vantrel {
namespace testing {
namespace {

TEST(KnownLimits, AnInterimHundredContinueIsReportedAsTheStatus) {
    ScriptedServer server;
    const std::string body = R"({"address":"a","balance":1,"earningBalance":2})";
    server.enqueue(Reply::raw("HTTP/1.1 100 Continue\r\n\r\n" + Reply::json(body).bytes, false));
    WalletRestApiClient client(server.baseUrl().c_str());
    double balance = 0, earning = 0;
    EXPECT_FALSE(client.GetWalletStatus("t", balance, earning));
    EXPECT_STREQ(client.LastError(), "Cannot get the wallet status. Status code: 100");
}

TEST(KnownLimits, AnIpv6LiteralBaseUrlCannotBeResolved) {
    WalletRestApiClient client("http://[::1]:1");
    double balance = 0, earning = 0;
    EXPECT_FALSE(client.GetWalletStatus("t", balance, earning));
    EXPECT_STREQ(client.LastError(),
                 "Exception by getting the wallet status. Message: Error resolving address");
}

}  // namespace
}  // namespace testing
}  // namespace vantrel
