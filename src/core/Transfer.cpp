#include "core/Transfer.h"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <iterator>
#include <memory>
#include <new>

namespace vantrel {
namespace detail {

namespace {

// Only `text` is folded, so `prefix` must be given in lower case.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

// The decimal number at the start of `text` after blanks; -1 when there is none.
long long leadingNumber(std::string_view text) {
    std::size_t at = text.find_first_not_of(" \t");
    long long value = -1;
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) != 0; ++at) {
        const int digit = text[at] - '0';
        // Tests before multiplying, so the value cannot overflow: 922337203685477580 followed by 8
        // would pass LLONG_MAX and gives -1.
        if (value > (LLONG_MAX - digit) / 10) return -1;
        value = (value < 0 ? 0 : value * 10) + digit;
    }
    return value;
}

// The bytes the kernel says a TCP socket received, or -1 when it does not say.
long long receivedBy(curl_socket_t socket) {
    if (socket == CURL_SOCKET_BAD) return -1;
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 ||
        size < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) {
        return -1;
    }
    return static_cast<long long>(info.tcpi_bytes_received);
}

constexpr long long kNoLength = LLONG_MIN;

// A length with its sign, blanks around it ignored: "+71" is 71 and "-3" is
// -3; kNoLength for what is no number (left to libcurl to judge).
long long signedLength(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    const std::size_t last = text.find_last_not_of(" \t\r\n");
    if (first == std::string_view::npos || last == std::string_view::npos) return kNoLength;
    text = text.substr(first, last - first + 1);
    const bool negative = text.front() == '-';
    if (text.front() == '+' || negative) text.remove_prefix(1);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return kNoLength;
    }
    const long long value = leadingNumber(text);
    if (value < 0) return LLONG_MAX;  // past any length: differs from every other
    return negative ? -value : value;
}

const char* const kConflictingLengths = "the answer has conflicting Content-Length values";
const char* const kUnaskedSwitch = "the server switched protocols (101) unasked";

}  // namespace

const char* const kIncompleteHead = "the answer ended before its header section was complete";

std::string stallText(const Limits& limits) {
    const std::string period = std::to_string(limits.stallPeriod.count()) + " ms";
    return limits.stallBytes == 1
               ? "no byte arrived for " + period
               : "fewer than " + std::to_string(limits.stallBytes) + " bytes arrived in " + period;
}

void Transfer::arrived(std::size_t size) {
    if (!stallOn || socketCounts) return;
    windowBytes += static_cast<long long>(size);
    if (windowBytes >= stallBytes) {
        windowStart = Clock::now();
        windowBytes = 0;
    }
}

std::chrono::milliseconds Transfer::lookEvery() const {
    return std::min(stallPeriod / 4, std::chrono::milliseconds(100));
}

void Transfer::startWatch() { windowStart = lastLook = Clock::now(); }

std::chrono::milliseconds Transfer::watch(Clock::time_point now, const OpenSocket* sockets,
                                          std::size_t count, curl_off_t uploaded) {
    using std::chrono::milliseconds;
    if (!stallOn) return milliseconds(1000);
    if (uploaded != sent) {
        sent = uploaded;
        windowStart = now;
        windowBytes = 0;
    }
    {
        // Until the next look is due, and the period cannot have run out.
        const milliseconds waited = std::chrono::duration_cast<milliseconds>(now - windowStart);
        const milliseconds sinceLook = std::chrono::duration_cast<milliseconds>(now - lastLook);
        if (waited < stallPeriod && sinceLook < lookEvery()) {
            return std::min(stallPeriod - waited, lookEvery() - sinceLook);
        }
    }
    lastLook = now;
    Watched seen[kWatchedSockets];
    unsigned long long arrivedNow = 0;
    for (std::size_t i = 0; i < count && i < kWatchedSockets; ++i) {
        const long long received = receivedBy(sockets[i].socket);
        if (received < 0) continue;
        socketCounts = true;
        const auto total = static_cast<unsigned long long>(received);
        unsigned long long before = 0;  // a socket not seen before counts from its start
        for (const Watched& known : watched) {
            if (known.socket.socket == sockets[i].socket &&
                known.socket.opened == sockets[i].opened) {
                before = known.received;
            }
        }
        if (total > before) arrivedNow += total - before;
        seen[i] = {sockets[i], total};
    }
    std::copy(std::begin(seen), std::end(seen), std::begin(watched));
    if (arrivedNow > 0) {
        windowBytes += static_cast<long long>(arrivedNow);
        if (windowBytes >= stallBytes) {
            windowStart = now;
            windowBytes = 0;
        }
    }
    // In whole milliseconds, so that no period, however long, overflows
    // the clock's finer count.
    const milliseconds waited = std::chrono::duration_cast<milliseconds>(now - windowStart);
    if (waited >= stallPeriod) {
        stalled = true;
        return milliseconds(0);
    }
    return stallPeriod - waited;
}

bool Transfer::readHeadLine(std::string_view line) {
    if (line.compare(0, 5, "HTTP/") == 0) {
        const std::size_t space = line.find(' ');
        lineStatus = space == std::string_view::npos
                         ? 0
                         : static_cast<int>(leadingNumber(line.substr(space)));
        if (lineStatus == 101) {
            // Nothing was asked to be upgraded: what follows is no HTTP answer.
            framing = kUnaskedSwitch;
            return false;
        }
        inHead = true;
        headComplete = false;
        lengthSeen = false;
        retryAfter.clear();
        return true;
    }
    if (!inHead) {
        return true;  // a chunked body's trailer
    }
    if (line == "\r\n" || line == "\n") {
        inHead = false;
        headComplete = lineStatus >= 200;
        return true;
    }
    if (startsWithNoCase(line, "retry-after:")) {
        const std::string_view value = line.substr(12);
        retryAfter.assign(value.substr(0, std::min(value.size(), kRetryAfterKeep + 2)));
        return true;
    }
    if (startsWithNoCase(line, "content-length:")) {
        // Every value counts, in a list ("66, 71") and with a sign ("+71")
        // alike: readers that take the first or the last would frame the
        // body differently.
        std::string_view values = line.substr(15);
        while (!values.empty()) {
            const std::size_t comma = values.find(',');
            const long long length = signedLength(values.substr(0, comma));
            if (length != kNoLength) {
                if (lengthSeen && length != contentLength) {
                    framing = kConflictingLengths;
                    return false;
                }
                lengthSeen = true;
                contentLength = length;
            }
            if (comma == std::string_view::npos) break;
            values.remove_prefix(comma + 1);
        }
    }
    return true;
}

std::size_t Transfer::onHeader(char* data, std::size_t, std::size_t size, void* self) {
    Transfer& transfer = *static_cast<Transfer*>(self);
    // headerBytes never exceeds the limit, so the subtraction cannot wrap, as adding `size` first
    // might.
    if (size > kHeaderLimit - transfer.headerBytes) {
        transfer.headersExceeded = true;
        return 0;
    }
    transfer.headerBytes += size;
    transfer.arrived(size);
    return transfer.readHeadLine(std::string_view(data, size)) ? size : 0;
}

std::size_t Transfer::onBody(char* data, std::size_t, std::size_t size, void* self) {
    Transfer& transfer = *static_cast<Transfer*>(self);
    transfer.arrived(size);
    try {
        return transfer.take(data, size);
    } catch (const std::bad_alloc&) {
        transfer.outOfMemory = true;
        return 0;
    }
}

std::size_t Transfer::take(char* data, std::size_t size) {
    if (!started) {
        started = true;
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        // By the first body piece the final status is known, so the choice made here holds for the
        // whole body.
        keep = status == 200;
        curl_off_t length = -1;
        curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (keep && length >= 0 && !body.expect(static_cast<std::size_t>(length))) {
            return 0;
        }
    }
    if (keep) {
        return body.append(data, size) ? size : 0;
    }
    // Another status's body is read to keep the connection for the next
    // call, within the same bound, and its start for what the service
    // said about the failure.
    if (!statusBodyCut) {
        if (size <= kStatusBodyKeep - statusBody.size()) {
            statusBody.append(data, size);
        } else {
            // Once one piece does not fit, later ones are not added either, or the text would have
            // a gap. The swap gives the memory back, which clear() need not do.
            statusBodyCut = true;
            std::string().swap(statusBody);
        }
    }
    return body.skip(size) ? size : 0;
}

bool memoryIsShort(const Transfer& transfer) {
    if (transfer.headComplete) return true;
    std::unique_ptr<char[]> probe(new (std::nothrow) char[kHeadLineLimit]);
    return probe == nullptr;
}

}  // namespace detail
}  // namespace vantrel
