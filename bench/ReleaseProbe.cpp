// The peak heap of one history call of the shipped operation, over loopback:
// every allocation of this program goes through the counting operator new
// below. Prints one table row: that peak against the body, the parsed
// document and the records, and whether it stays below what a fetch that
// keeps the body text next to the document and the records would hold.
#include <cpprest/json.h>
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "LoopbackServer.h"
#include "Workload.h"
#include "core/ClientState.h"
#include "wallet/WalletOperations.h"

namespace {

std::atomic<long long> heapInUse{0};
std::atomic<long long> heapPeak{0};

void* counted(std::size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    const long long now = heapInUse.fetch_add(static_cast<long long>(malloc_usable_size(block))) +
                          static_cast<long long>(malloc_usable_size(block));
    long long peak = heapPeak.load();
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
    }
    return block;
}

void uncounted(void* block) {
    if (block == nullptr) return;
    heapInUse.fetch_sub(static_cast<long long>(malloc_usable_size(block)));
    std::free(block);
}

// The heap in use now, and the peak from now on measured against it.
long long resetPeak() {
    const long long now = heapInUse.load();
    heapPeak.store(now);
    return now;
}

std::string mib(long long bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

std::string withThousands(std::size_t n) {
    std::string digits = std::to_string(n);
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) {
        digits.insert(static_cast<std::size_t>(i), ",");
    }
    return digits;
}

}  // namespace

void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void operator delete(void* block) noexcept { uncounted(block); }
void operator delete[](void* block) noexcept { uncounted(block); }
void operator delete(void* block, std::size_t) noexcept { uncounted(block); }
void operator delete[](void* block, std::size_t) noexcept { uncounted(block); }

int main(int argc, char** argv) {
    using namespace vantrel::bench;
    using namespace vantrel::detail;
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
    bool ok = getTransactionsHistory(*warm, kToken, history) &&
              getTransactionsHistory(*warm, kToken, history);
    History().swap(history);

    // The parsed document alone, with its text gone.
    long long documentBytes = 0;
    {
        const long long before = resetPeak();
        web::json::value document;
        {
            const std::string body = historyBody(elements);
            document = web::json::value::parse(body);
        }
        documentBytes = heapInUse.load() - before;
    }

    const long long before = resetPeak();
    ok = ok && getTransactionsHistory(*big, kToken, history);
    const long long peak = heapPeak.load() - before;
    const long long records = heapInUse.load() - before;
    ok = ok && history.size() == elements;
    releaseState(big);
    releaseState(warm);
    if (!ok) {
        std::fprintf(stderr, "the history call failed\n");
        return 1;
    }
    const long long body = static_cast<long long>(historyBodySize(elements));
    const bool below = peak < body + documentBytes + records;
    std::printf(
        "| Peak heap of one history call (%s elements, library) | %s | body %s, document %s, "
        "records %s |  |  | below body + document + records | %s |\n",
        withThousands(elements).c_str(), mib(peak).c_str(), mib(body).c_str(),
        mib(documentBytes).c_str(), mib(records).c_str(), below ? "yes" : "**no**");
    return below ? 0 : 1;
}
