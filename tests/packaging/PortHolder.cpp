// Holds a TCP port on 127.0.0.1 the way an unrelated server would, so that a
// test can show that nothing reaches it: prints "holding PORT" once it
// listens, then answers each connection with a 501 (what an unrelated
// server might say) and prints "request" for it. SIGTERM stops it.
//
//   vantrel_port_holder PORT        exit status 1 when the port cannot be had
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vantrel_port_holder PORT\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<unsigned short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener < 0 ||
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 16) != 0) {
        std::fprintf(stderr, "cannot hold 127.0.0.1:%d: %s\n", port, std::strerror(errno));
        return 1;
    }
    std::printf("holding %d\n", port);
    std::fflush(stdout);
    static const char kAnswer[] =
        "HTTP/1.1 501 Not Implemented\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    for (;;) {
        const int connection = accept(listener, nullptr, nullptr);
        if (connection < 0) {
            continue;
        }
        char request[4096];
        const ssize_t received = read(connection, request, sizeof request);
        if (write(connection, kAnswer, sizeof kAnswer - 1) < 0) {
            // The client left; it is counted all the same.
        }
        std::printf("request (%zd bytes)\n", received);
        std::fflush(stdout);
        close(connection);
    }
}
