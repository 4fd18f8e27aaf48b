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

class BodySink {
public:
    explicit BodySink(std::size_t limit) : limit_(limit) {}

    // Makes room for a body whose length the peer announced; an announced
    // length past the bound is refused before a byte of it is read.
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
    std::size_t skipped_ = 0;
    std::string bytes_;
    bool exceeded_ = false;
};

// "the response body exceeds N bytes"
std::string bodyLimitText(std::size_t limit);

}  // namespace detail
}  // namespace vantrel

#endif
