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

// {"fault", "method", "path", "status", "time"}, the members in the order a JSON object
// of them is written in, as text: a tree allocates as it is destroyed, which ends the
// process when memory has run out.
std::string Journal::list() const {
    const auto quoted = [](const std::string& text) {
        return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    std::string list = "[";
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Entry& e : entries_) {
        if (list.size() > 1) {
            list += ',';
        }
        list += '{';
        if (!e.fault.empty()) {
            list += "\"fault\":" + quoted(e.fault) + ',';
        }
        list += "\"method\":" + quoted(e.method);
        list += ",\"path\":" + quoted(e.path);
        list += ",\"status\":" + (e.status == 0 ? std::string("null") : std::to_string(e.status));
        list += ",\"time\":" + quoted(e.time) + '}';
    }
    list += ']';
    return list;
}

void Journal::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
}

}  // namespace vantrel::emulator
