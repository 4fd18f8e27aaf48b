/*
 * Takes in one answer through libcurl's callbacks and ends the transfer early when the answer
 * breaks a rule. Header lines drive a small state machine that follows the status line, the end of
 * the head and Content-Length; body pieces go to the sink for a 200 and are otherwise counted,
 * with a short copy kept. Both kinds of arrival feed the stall window, which the progress callback
 * checks against the clock. A callback can stop libcurl only through its return value, so fields
 * such as `stalled` and `framing` carry the reason.
 */
#include "core/Transfer.h"

#include <cctype>
#include <climits>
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
    if (!stallOn) return;
    windowBytes += static_cast<long>(size);
    if (windowBytes >= stallBytes) {
        windowStart = Clock::now();
        windowBytes = 0;
    }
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
        // Each status line starts afresh, so a length seen in an interim answer cannot conflict
        // with the final one's.
        inHead = true;
        headComplete = false;
        contentLength = -1;
        return true;
    }
    if (!inHead) {
        return true;  // a chunked body's trailer
    }
    if (line == "\r\n" || line == "\n") {
        inHead = false;
        // The empty line after a 100 ends only an interim head; the final answer's is still to
        // come.
        headComplete = lineStatus >= 200;
        return true;
    }
    if (startsWithNoCase(line, "content-length:")) {
        const long long length = leadingNumber(line.substr(15));
        // A repeated equal length passes, while 5 followed by 7 stops the transfer. A value
        // without a leading number gives -1 and is passed over here.
        if (length >= 0 && contentLength >= 0 && length != contentLength) {
            framing = kConflictingLengths;
            return false;
        }
        if (length >= 0) contentLength = length;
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

int Transfer::onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
    Transfer& transfer = *static_cast<Transfer*>(self);
    const Clock::time_point now = Clock::now();
    // Upload progress restarts the window, so a long request still going out does not count as a
    // stall.
    if (uploaded != transfer.sent) {
        transfer.sent = uploaded;
        transfer.windowStart = now;
        transfer.windowBytes = 0;
    }
    if (now - transfer.windowStart >= transfer.stallPeriod) {
        transfer.stalled = true;
        return 1;
    }
    return 0;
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
    // With the head complete, an overlong head line can no longer be the cause.
    if (transfer.headComplete) return true;
    std::unique_ptr<char[]> probe(new (std::nothrow) char[std::size_t{100} << 10]);
    return probe == nullptr;
}

}  // namespace detail
}  // namespace vantrel
