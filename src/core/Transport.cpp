#include "core/Transport.h"

#include <thread>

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

std::shared_ptr<CallStopper> Transport::start(std::unique_ptr<StartedExchange> exchange) {
    // A canned transport has no timer: it waits here, as a synchronous call does.
    std::this_thread::sleep_until(exchange->notBefore);
    Ending ending;
    try {
        ending.answer =
            this->exchange(*exchange->request, exchange->wantFacts ? &ending.facts : nullptr);
    } catch (const TransportFailure& failure) {
        ending.failure = failure;
    }
    exchange->done(ending);
    return nullptr;
}

void Transport::post(std::function<void()> work) { work(); }

std::shared_ptr<const Settings> Transport::settings() const {
    std::lock_guard<std::mutex> lock(settingsMutex_);
    return settings_;
}

}  // namespace detail
}  // namespace vantrel
