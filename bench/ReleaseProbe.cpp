// What is still allocated when the history extraction starts: the library's
// own request procedure (the static twin) is run with an extraction that
// first reads the heap in use, then extracts as the library does. Prints one
// table row: that figure against the parsed document alone and the body.
#include <malloc.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "LoopbackServer.h"
#include "Workload.h"
#include "core/ClientState.h"
#include "core/Request.h"
#include "wallet/WalletOperations.h"

namespace {

using namespace vantrel::bench;
using namespace vantrel::detail;

// Bytes handed out by malloc in every arena, mapped blocks included.
double heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
}

std::string mib(double bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", bytes / (1024.0 * 1024.0));
    return text;
}

std::string withThousands(std::size_t n) {
    std::string digits = std::to_string(n);
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) {
        digits.insert(static_cast<std::size_t>(i), ",");
    }
    return digits;
}

bool historyCall(ClientState& state, History& history, double* atExtraction) {
    history.clear();
    return perform(state, historyRequest(kToken), [&](web::json::value& document) {
        if (atExtraction != nullptr) {
            *atExtraction = heapInUse();
        }
        return extractHistory(document, history);
    });
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t elements = 100000;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--elements=", 11) == 0) {
            elements = std::stoul(argv[i] + 11);
        }
    }
    LoopbackServer server;
    serveHistory(server, "/big", elements);
    serveHistory(server, "/warm", 1000);
    ClientState* big = createState(server.baseUrl("/big").c_str());
    ClientState* warm = createState(server.baseUrl("/warm").c_str());
    History history;
    bool ok = historyCall(*warm, history, nullptr) && historyCall(*warm, history, nullptr);
    History().swap(history);

    // The parsed document alone, with its text gone.
    const double beforeParse = heapInUse();
    double documentBytes = 0.0;
    {
        web::json::value document;
        {
            const std::string body = historyBody(elements);
            document = web::json::value::parse(body);
        }
        documentBytes = heapInUse() - beforeParse;
    }

    const double beforeCall = heapInUse();
    double atExtraction = 0.0;
    ok = ok && historyCall(*big, history, &atExtraction);
    ok = ok && history.size() == elements;
    releaseState(big);
    releaseState(warm);
    if (!ok) {
        std::fprintf(stderr, "the history call failed\n");
        return 1;
    }
    if (documentBytes <= 0.0) {
        // Another allocator (a sanitizer's) answers mallinfo2 with nothing.
        std::printf(
            "| Heap in use when extraction starts | not measurable with this allocator "
            "|  |  |  |  |  |\n");
        return 0;
    }
    const double live = atExtraction - beforeCall;
    const double body = static_cast<double>(historyBodySize(elements));
    // Whatever else the exchange leaves is far smaller than one body.
    const bool released = live < documentBytes + body / 2;
    std::printf(
        "| Heap in use when extraction starts (%s elements, library) | %s | document alone %s, "
        "body %s |  |  | body and text released before extraction | %s |\n",
        withThousands(elements).c_str(), mib(live).c_str(), mib(documentBytes).c_str(),
        mib(body).c_str(), released ? "yes" : "**no**");
    return released ? 0 : 1;
}
