// What one transfer collects through libcurl's callbacks: the answer's head
// checked line by line as it arrives, its body kept or counted and dropped,
// and the stall rule's window. Whoever drives the transfer (the synchronous
// loop in CurlTransport, or an event loop) calls watch() whenever it wakes
// and wakes again no later than watch() says.
#ifndef VANTREL_CORE_TRANSFER_H
#define VANTREL_CORE_TRANSFER_H

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/BodySink.h"
#include "core/Settings.h"

namespace vantrel {
namespace detail {

// The most that the header lines of one answer may take, interim answers
// included.
inline constexpr std::size_t kHeaderLimit = std::size_t{64} << 10;

// The most of a non-200 answer's body that is kept, for the error text it
// may hold; a longer body is read and dropped.
inline constexpr std::size_t kStatusBodyKeep = std::size_t{2} << 20;

extern const char* const kIncompleteHead;

inline constexpr std::size_t kRetryAfterKeep = 64;

std::string stallText(const Limits& limits);

// A connection socket as the easy handle's socket callbacks saw it open;
// `opened` tells a new socket from an earlier one that had the same number.
struct OpenSocket {
    curl_socket_t socket = CURL_SOCKET_BAD;
    unsigned long long opened = 0;
};

// What one transfer collects through libcurl's callbacks.
struct Transfer {
    using Clock = std::chrono::steady_clock;

    Transfer(CURL* handle, std::size_t bodyLimit, const Limits& limits)
        : easy(handle),
          body(bodyLimit),
          stallOn(limits.deadline.count() == 0 && limits.stallPeriod.count() > 0),
          stallPeriod(limits.stallPeriod),
          stallBytes(limits.stallBytes) {}

    CURL* easy;
    BodySink body;
    std::size_t headerBytes = 0;
    bool headersExceeded = false;
    bool started = false;  // the first piece of the final answer's body arrived
    bool keep = true;      // only a 200's body is kept; others are counted and dropped
    bool outOfMemory = false;
    std::string statusBody;  // a status other than 200: its body, when it is short
    bool statusBodyCut = false;

    // The answer's head as it arrives, one line a call: a status line starts
    // an answer (interim or final), an empty line ends its head.
    int lineStatus = 0;
    bool inHead = false;
    bool headComplete = false;  // the final answer's head ended
    bool lengthSeen = false;    // a Content-Length value came in the head
    long long contentLength = 0;
    const char* framing = nullptr;  // what was wrong with the answer's framing
    // The Retry-After value of the answer whose head came last, as sent (at
    // most kRetryAfterKeep bytes; a longer one is no value the rule reads).
    std::string retryAfter;

    // The stall rule: the window restarts whenever `stallBytes` have arrived
    // in it, or more of the request went out. Bytes are counted as the
    // socket received them (the kernel's count: status, header and
    // chunk-size lines, TLS records and all), or as libcurl handed them on
    // where the kernel does not say. The kernel is asked (a getsockopt per
    // socket) at most every lookEvery() and whenever the period may have run
    // out, never at the start: a call answered at once asks nothing. A
    // socket's bytes from before its first look count as arriving then,
    // which can only restart the window: the rule ends a call at most
    // lookEvery() after its exact time, never before.
    bool stallOn;
    std::chrono::milliseconds stallPeriod;
    long stallBytes;
    Clock::time_point windowStart = Clock::now();
    Clock::time_point lastLook = windowStart;
    long long windowBytes = 0;
    curl_off_t sent = 0;
    bool stalled = false;
    // The connection sockets open on the easy handle, each with what it had
    // received when last looked at: a kept-alive one idle beside the one in
    // use adds nothing, a new one counts from its start.
    static constexpr std::size_t kWatchedSockets = 4;
    struct Watched {
        OpenSocket socket;
        unsigned long long received = 0;
    };
    Watched watched[kWatchedSockets];
    bool socketCounts = false;  // the kernel's count is in use

    // A quarter of the period, at most 100 ms.
    std::chrono::milliseconds lookEvery() const;
    // Where the window starts: as the transfer begins. The sockets open then
    // (a kept-alive connection) are looked at first in watch().
    void startWatch();
    // Checks the stall rule at `now`, with the sockets open now and the
    // bytes of the request sent so far. Returns how long the driver may wait
    // before it must call again; sets `stalled` (and returns 0) once the
    // period ran out.
    std::chrono::milliseconds watch(Clock::time_point now, const OpenSocket* sockets,
                                    std::size_t count, curl_off_t uploaded);

    bool peerRefusedTls = false;  // a fatal TLS alert came from the server

    void arrived(std::size_t size);
    bool readHeadLine(std::string_view line);
    static std::size_t onHeader(char* data, std::size_t, std::size_t size, void* self);
    // No exception may cross libcurl's C frames: a failed allocation stops
    // the transfer here and is thrown again once libcurl has returned.
    static std::size_t onBody(char* data, std::size_t, std::size_t size, void* self);
    std::size_t take(char* data, std::size_t size);
};

// libcurl's bound on one line of an answer's head (CURL_MAX_HTTP_HEADER).
inline constexpr std::size_t kHeadLineLimit = std::size_t{100} << 10;

// libcurl (7.88; later ones say CURLE_TOO_LARGE) gives CURLE_OUT_OF_MEMORY
// also for a head line past its own bound, and nothing tells the two apart:
// memory is taken to be short only when the origin's head was complete (the
// proxy's answer to CONNECT never reaches the transfer) or when a block of
// that size cannot be had. The transport table's rows for head lines past the
// bound hold this reading to the libcurl that the tests run with.
bool memoryIsShort(const Transfer& transfer);

}  // namespace detail
}  // namespace vantrel

#endif
