// Where an answer's body is collected: one string that never grows past the
// request's bound, whatever the peer sends or claims.
#ifndef VANTREL_CORE_BODY_SINK_H
#define VANTREL_CORE_BODY_SINK_H

#include <cstddef>
#include <string>

namespace vantrel {
namespace detail {

// Room kept past an announced length, so that a reader that pads the body
// for a vectorised parse (simdjson wants 64 bytes) does not copy it whole.
inline constexpr std::size_t kReadSlack = 64;

// The room a body starts with, announced or not.
inline constexpr std::size_t kFirstRoom = std::size_t{16} << 10;

// An announced length is made room for once this part of it (1/16) has
// arrived: the room never passes 16 times the bytes received (and
// kFirstRoom), whatever a peer claims.
inline constexpr std::size_t kBelievedPart = 16;

class BodySink {
public:
    explicit BodySink(std::size_t limit) : limit_(limit) {}

    // Takes note of the length the peer announced, so that the room, which
    // grows only as bytes arrive (see kBelievedPart), ends at that length
    // plus kReadSlack rather than past it; an announced length past the
    // bound is refused before a byte of it is read. Only kFirstRoom is set
    // aside before the first byte.
    bool expect(std::size_t length);
    // Appends a piece; refuses (and keeps nothing of) a piece that would take
    // the body past the bound.
    bool append(const char* data, std::size_t size);
    // Counts a piece against the bound without keeping it (the body of an
    // answer that is read only to keep its connection).
    bool skip(std::size_t size);

    bool exceeded() const { return exceeded_; }
    // The collected bytes; throws TransportFailure (BodyTooLarge) when the
    // bound was passed.
    std::string take();

private:
    void grow(std::size_t capacity);

    bool fits(std::size_t size);

    std::size_t limit_;
    std::size_t announced_ = 0;  // with kReadSlack; 0: no length announced
    std::size_t skipped_ = 0;
    std::string bytes_;
    bool exceeded_ = false;
};

// "the response body exceeds N bytes"
std::string bodyLimitText(std::size_t limit);

}  // namespace detail
}  // namespace vantrel

#endif
