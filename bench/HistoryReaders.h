// How a caller without the library would read a history body with the JSON
// libraries people pick for speed: nlohmann-json (what a cpp-httplib program
// would most likely use) and simdjson's On Demand API, each the plain code
// that library's documentation shows, into the library's records.
#ifndef VANTREL_BENCH_HISTORY_READERS_H
#define VANTREL_BENCH_HISTORY_READERS_H

#include <memory>
#include <string>
#include <vector>

#include "Operations.h"

namespace vantrel {
namespace bench {

enum class Reader {
    Cpprest,   // web::json::value::parse, then the operation's own reader
    Nlohmann,  // nlohmann::json::parse (history only)
    Simdjson,  // simdjson On Demand, one parser reused (history only)
};

const char* readerName(Reader reader);

// One thread's reader of bodies.
class BodyReader {
public:
    explicit BodyReader(Reader reader);
    ~BodyReader();
    BodyReader(const BodyReader&) = delete;
    BodyReader& operator=(const BodyReader&) = delete;

    // `body` may get simdjson's padding appended. Throws on a body that the
    // reader cannot read.
    void read(const Operation& op, std::string& body, Outputs& out);

private:
    struct Simdjson;
    Reader reader_;
    std::unique_ptr<Simdjson> simdjson_;
};

}  // namespace bench
}  // namespace vantrel

#endif
