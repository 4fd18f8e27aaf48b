/*
 * Replaces the shared settings snapshot under a lock; a reader keeps the one it already holds.
 */
#include "core/Transport.h"

namespace vantrel {
namespace detail {

void Transport::change(const std::function<void(Settings&)>& edit) {
    std::lock_guard<std::mutex> lock(settingsMutex_);
    auto changed = std::make_shared<Settings>(*settings_);
    // An edit that throws leaves the snapshot and its version unchanged.
    edit(*changed);
    ++changed->version;
    version_.store(changed->version, std::memory_order_release);
    settings_ = std::move(changed);
}

std::shared_ptr<const Settings> Transport::settings() const {
    std::lock_guard<std::mutex> lock(settingsMutex_);
    return settings_;
}

}  // namespace detail
}  // namespace vantrel
