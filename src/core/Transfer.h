// What one transfer collects through libcurl's callbacks: the answer's head
// checked line by line as it arrives, its body kept or counted and dropped,
// and the stall rule's window.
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

std::string stallText(const Limits& limits);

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
    long long contentLength = -1;
    const char* framing = nullptr;  // what was wrong with the answer's framing

    // The stall rule: the window restarts whenever `stallBytes` have arrived
    // in it, or more of the request went out.
    bool stallOn;
    std::chrono::milliseconds stallPeriod;
    long stallBytes;
    Clock::time_point windowStart = Clock::now();
    long windowBytes = 0;
    curl_off_t sent = 0;
    bool stalled = false;

    bool peerRefusedTls = false;  // a fatal TLS alert came from the server

    void arrived(std::size_t size);
    bool readHeadLine(std::string_view line);
    static std::size_t onHeader(char* data, std::size_t, std::size_t size, void* self);
    // No exception may cross libcurl's C frames: a failed allocation stops
    // the transfer here and is thrown again once libcurl has returned.
    static std::size_t onBody(char* data, std::size_t, std::size_t size, void* self);
    static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded);
    std::size_t take(char* data, std::size_t size);
};

// libcurl gives CURLE_OUT_OF_MEMORY also for a head line past its own bound
// of 100 KiB; memory is short only when a block of that size cannot be had.
bool memoryIsShort(const Transfer& transfer);

}  // namespace detail
}  // namespace vantrel

#endif
