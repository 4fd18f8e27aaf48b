#include "core/BodySink.h"

#include <algorithm>

#include "core/Transport.h"

namespace vantrel {
namespace detail {

std::string bodyLimitText(std::size_t limit) {
    return "the response body exceeds " + std::to_string(limit) + " bytes";
}

bool BodySink::expect(std::size_t length) {
    if (length > limit_) {
        exceeded_ = true;
        return false;
    }
    announced_ = length + kReadSlack;
    if (bytes_.capacity() < std::min(announced_, kFirstRoom)) {
        grow(std::min(announced_, kFirstRoom));
    }
    return true;
}

bool BodySink::fits(std::size_t size) {
    if (exceeded_ || size > limit_ - bytes_.size() - skipped_) {
        exceeded_ = true;
    }
    return !exceeded_;
}

bool BodySink::skip(std::size_t size) {
    if (!fits(size)) {
        return false;
    }
    skipped_ += size;
    return true;
}

bool BodySink::append(const char* data, std::size_t size) {
    if (!fits(size)) {
        return false;
    }
    const std::size_t needed = bytes_.size() + size;
    if (needed > bytes_.capacity()) {
        // Powers of two, so that the last step before a power-of-two bound
        // holds half of it: at most 1.5 times the bound while the room moves.
        // The room follows the bytes that came, never a claim alone: an
        // announced length is believed once a sixteenth of it has arrived
        // (the room then goes straight to it, so that the move costs an
        // eighth of the body at most), and stops the doubling before that.
        std::size_t room = kFirstRoom;
        while (room < needed || room <= bytes_.capacity()) {
            room *= 2;
        }
        if (announced_ >= needed) {
            room = needed >= announced_ / kBelievedPart ? announced_ : std::min(room, announced_);
        }
        grow(std::min(limit_, room));
    }
    bytes_.append(data, size);
    return true;
}

// Growing a string in place may give it up to twice its old room, whatever
// was asked (libstdc++ rounds a smaller step up to doubling), which would
// take it past the bound; a new, empty string gets exactly the room asked.
void BodySink::grow(std::size_t capacity) {
    std::string room;
    room.reserve(capacity);
    room.append(bytes_);
    bytes_.swap(room);
}

std::string BodySink::take() {
    if (exceeded_) {
        throw TransportFailure(Failure::BodyTooLarge, bodyLimitText(limit_));
    }
    return std::move(bytes_);
}

}  // namespace detail
}  // namespace vantrel
