#include "core/Transport.h"

namespace vantrel {
namespace detail {

namespace {

std::chrono::milliseconds atLeastZero(std::chrono::milliseconds limit) {
    return limit.count() > 0 ? limit : std::chrono::milliseconds(0);
}

}  // namespace

void Transport::setTimeout(std::chrono::milliseconds whole) {
    std::lock_guard<std::mutex> lock(limitsMutex_);
    limits_.deadline = atLeastZero(whole);
}

void Transport::setConnectTimeout(std::chrono::milliseconds connect) {
    std::lock_guard<std::mutex> lock(limitsMutex_);
    limits_.connect = connect.count() > 0 ? connect : Limits().connect;
}

void Transport::setStallRule(long bytes, std::chrono::milliseconds period) {
    std::lock_guard<std::mutex> lock(limitsMutex_);
    limits_.stallBytes = bytes > 0 ? bytes : 1;
    limits_.stallPeriod = atLeastZero(period);
}

Limits Transport::limits() const {
    std::lock_guard<std::mutex> lock(limitsMutex_);
    return limits_;
}

}  // namespace detail
}  // namespace vantrel
