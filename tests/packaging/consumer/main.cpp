// A caller of the installed library: it sees only the public headers.
#include <VantrelRestApiClient/VpnRestApiClient.h>
#include <VantrelRestApiClient/WalletRestApiClient.h>

#include <cstdio>
#include <cstring>

int main() {
    // Port 1 on loopback refuses: the call must fail cleanly with a text.
    WalletRestApiClient wallet("http://127.0.0.1:1");
    char id[64], password[64];
    if (wallet.CreateWallet(id, 63, password, 63)) return 1;
    if (std::strncmp(wallet.LastError(), "Exception by creating wallet. Message: ", 39) != 0) {
        std::fprintf(stderr, "unexpected LastError: %s\n", wallet.LastError());
        return 1;
    }
    VpnRestApiClient vpn("http://127.0.0.1:1");
    std::printf("consumer ok: %s\n", wallet.LastError());
    return vpn.LastError()[0] == '\0' ? 0 : 1;
}
