#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace vantrel::emulator {

// The last requests the services handled, for an application's tests to check what it
// called: method, path, status, time and the fault applied, never a header or a body.
class Journal {
public:
    static constexpr std::size_t kCapacity = 1000;

    // status 0: no answer was sent (a dropped connection). fault empty: none.
    void record(std::string_view method, std::string_view path, int status, std::string time,
                std::string_view fault);
    // A JSON list, oldest first.
    std::string list() const;
    void clear();

private:
    struct Entry {
        std::string method;
        std::string path;
        int status = 0;
        std::string time;
        std::string fault;
    };

    mutable std::mutex mutex_;
    std::deque<Entry> entries_;
};

}  // namespace vantrel::emulator
