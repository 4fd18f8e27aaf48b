// A caller buffer pre-filled with a marker byte, so that a test can tell
// which bytes an operation wrote and which it left alone.
#ifndef VANTREL_TESTS_GUARDED_BUFFER_H
#define VANTREL_TESTS_GUARDED_BUFFER_H

#include <cstddef>
#include <cstring>
#include <string>

namespace vantrel {
namespace testing {

class GuardedBuffer {
public:
    static constexpr char kMarker = '#';

    explicit GuardedBuffer(std::size_t size = 64) : bytes_(size, kMarker) {}

    char* data() { return &bytes_[0]; }
    // The NUL-terminated text at the start of the buffer.
    std::string text() const { return std::string(bytes_.c_str()); }
    const std::string& bytes() const { return bytes_; }
    bool untouched() const { return bytes_ == std::string(bytes_.size(), kMarker); }
    // True when every byte from `index` on still holds the marker.
    bool untouchedFrom(std::size_t index) const {
        return bytes_.find_first_not_of(kMarker, index) == std::string::npos;
    }

private:
    std::string bytes_;
};

}  // namespace testing
}  // namespace vantrel

#endif
