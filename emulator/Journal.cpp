/*
 * Keeps a bounded queue of handled requests and lists it as JSON. One mutex guards the queue, so
 * recording, listing and clearing may happen on different threads.
 */
#include "Journal.h"

namespace vantrel::emulator {
namespace {
// The server bounds a target to its 16 KiB header already; this keeps a full journal
// small.
constexpr std::size_t kMaxMethodBytes = 32;
constexpr std::size_t kMaxPathBytes = 2048;
}  // namespace

void Journal::record(std::string_view method, std::string_view path, int status, std::string time,
                     std::string_view fault) {
    // The copies are made before the lock is taken, which keeps the locked part short.
    Entry entry{std::string(method.substr(0, kMaxMethodBytes)),
                std::string(path.substr(0, kMaxPathBytes)), status, std::move(time),
                std::string(fault)};
    std::lock_guard<std::mutex> lock(mutex_);
    // Dropping the oldest entry before adding one holds the queue at kCapacity.
    if (entries_.size() == kCapacity) {
        entries_.pop_front();
    }
    entries_.push_back(std::move(entry));
}

nlohmann::json Journal::list() const {
    nlohmann::json list = nlohmann::json::array();
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Entry& e : entries_) {
        // Status 0 is listed as null, and "fault" appears only when one was applied.
        nlohmann::json item = {
            {"method", e.method},
            {"path", e.path},
            {"status", e.status == 0 ? nlohmann::json() : nlohmann::json(e.status)},
            {"time", e.time}};
        if (!e.fault.empty()) {
            item["fault"] = e.fault;
        }
        list.push_back(std::move(item));
    }
    return list;
}

void Journal::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
}

}  // namespace vantrel::emulator
