/*
 * Collects a response body, written a byte or a block at a time, into one string of bounded size.
 * Both kinds of write go through append, which stores a piece whole or not at all; a refusal
 * becomes a task that fails with BodyLimitExceeded.
 */
#include "core/BoundedBody.h"

#include <algorithm>

namespace vantrel {
namespace detail {

BodyLimitExceeded::BodyLimitExceeded(std::size_t limit)
    : std::runtime_error("the response body exceeds " + std::to_string(limit) + " bytes") {}

BoundedBody::BoundedBody(std::size_t limit)
    : streambuf_state_manager<std::uint8_t>(std::ios_base::out), limit_(limit) {}

bool BoundedBody::append(const std::uint8_t* ptr, std::size_t count) {
    // bytes_ never outgrows limit_, so this subtraction cannot wrap, whereas adding a huge count
    // to the size could. With a bound of 10 and 8 bytes held, 2 more fit and 3 are refused.
    if (count > limit_ - bytes_.size()) {
        exceeded_ = true;
        return false;
    }
    const std::size_t needed = bytes_.size() + count;
    if (needed > bytes_.capacity()) {
        // Grow by doubling, but never past the bound: the string never holds
        // more than the bound, whatever the peer sends.
        bytes_.reserve(std::min(limit_, std::max(needed, 2 * bytes_.capacity())));
    }
    bytes_.append(reinterpret_cast<const char*>(ptr), count);
    return true;
}

pplx::task<BoundedBody::int_type> BoundedBody::_putc(std::uint8_t ch) {
    if (!append(&ch, 1)) {
        return pplx::task_from_exception<int_type>(BodyLimitExceeded(limit_));
    }
    return pplx::task_from_result<int_type>(ch);
}

pplx::task<std::size_t> BoundedBody::_putn(const std::uint8_t* ptr, std::size_t count) {
    if (!append(ptr, count)) {
        return pplx::task_from_exception<std::size_t>(BodyLimitExceeded(limit_));
    }
    return pplx::task_from_result(count);
}

}  // namespace detail
}  // namespace vantrel
