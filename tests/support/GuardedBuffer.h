// A caller buffer pre-filled with a marker byte, so that a test or a fuzzer
// can tell which bytes an operation wrote and which it left alone.
#ifndef VANTREL_TESTS_GUARDED_BUFFER_H
#define VANTREL_TESTS_GUARDED_BUFFER_H

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

namespace vantrel {
namespace testing {

class GuardedBuffer {
public:
    static constexpr char kMarker = '#';
    // Bytes past capacity + 1 in a buffer made for a capacity.
    static constexpr std::size_t kSlack = 64;

    explicit GuardedBuffer(std::size_t size = 64) : bytes_(size, kMarker) {}

    // A buffer for an operation given `capacity`: capacity + 1 bytes that it
    // may write and kSlack more that it must not.
    static GuardedBuffer forCapacity(int capacity) {
        GuardedBuffer buffer(static_cast<std::size_t>(capacity) + 1 + kSlack);
        buffer.capacity_ = capacity;
        return buffer;
    }

    char* data() { return &bytes_[0]; }
    int capacity() const { return capacity_; }
    // The NUL-terminated text at the start of the buffer.
    std::string text() const { return std::string(bytes_.c_str()); }
    const std::string& bytes() const { return bytes_; }
    bool untouched() const { return bytes_ == std::string(bytes_.size(), kMarker); }
    // True when every byte from `index` on still holds the marker.
    bool untouchedFrom(std::size_t index) const {
        return bytes_.find_first_not_of(kMarker, index) == std::string::npos;
    }
    bool tailIntact() const { return untouchedFrom(cap() + 1); }

    // The buffer holds `text` cut to the capacity and a NUL right after it. A
    // NUL inside the text ends what strncpy copies: the bytes from there to
    // the cut may be NUL. Past the cut: untouched, or (zeroFilled) NUL up to
    // the capacity.
    bool holds(const std::string& text, bool zeroFilled) const {
        const std::size_t n = std::min(cap(), text.size());
        bool afterNul = false;
        for (std::size_t i = 0; i < n; ++i) {
            afterNul = afterNul || text[i] == '\0';
            if (bytes_[i] != text[i] && !(afterNul && bytes_[i] == '\0')) return false;
        }
        if (bytes_[n] != '\0') return false;
        if (!zeroFilled) return untouchedFrom(n + 1);
        for (std::size_t i = n; i < cap(); ++i) {
            if (bytes_[i] != '\0') return false;
        }
        return n == cap() || bytes_[cap()] == kMarker;
    }

private:
    std::size_t cap() const { return static_cast<std::size_t>(capacity_); }

    std::string bytes_;
    int capacity_ = 0;
};

}  // namespace testing
}  // namespace vantrel

#endif
