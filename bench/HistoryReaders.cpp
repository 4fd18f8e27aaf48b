#include "HistoryReaders.h"

#include <simdjson.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>

namespace vantrel {
namespace bench {

namespace {

bool isHistory(const Operation& op) { return std::string(op.name) == "GetTransactionsHistory"; }

void readNlohmann(const std::string& body, std::vector<Record>& history) {
    const nlohmann::json document = nlohmann::json::parse(body);
    history.clear();
    history.reserve(document.size());
    for (const nlohmann::json& element : document) {
        Record record{};
        record.id = element.at("_id").get<std::string>();
        record.walletFrom = element.at("walletFrom").get<std::string>();
        record.walletTo = element.at("walletTo").get<std::string>();
        record.amount = element.at("amount").get<double>();
        record.isExternal = element.at("isExternal").get<bool>();
        record.time = element.at("time").get<std::string>();
        record.createdAt = element.at("createdAt").get<std::string>();
        record.updatedAt = element.at("updatedAt").get<std::string>();
        history.push_back(std::move(record));
    }
}

}  // namespace

struct BodyReader::Simdjson {
    // One parser per thread for the life of the process, as a program that
    // reads many bodies keeps it: its buffers are made once, not per call.
    static simdjson::ondemand::parser& threadParser() {
        thread_local simdjson::ondemand::parser parser;
        return parser;
    }

    // The members in the order the service writes them, which On Demand
    // reads fastest; every lookup throws on a missing member or a wrong type.
    void read(std::string& body, std::vector<Record>& history) {
        const std::size_t size = body.size();
        body.reserve(size + simdjson::SIMDJSON_PADDING);
        simdjson::ondemand::document document = threadParser().iterate(
            simdjson::padded_string_view(body.data(), size, body.capacity()));
        history.clear();
        for (simdjson::ondemand::object element : document.get_array()) {
            Record record{};
            record.id = std::string_view(element["_id"]);
            record.walletFrom = std::string_view(element["walletFrom"]);
            record.walletTo = std::string_view(element["walletTo"]);
            record.amount = double(element["amount"]);
            record.isExternal = bool(element["isExternal"]);
            record.time = std::string_view(element["time"]);
            record.createdAt = std::string_view(element["createdAt"]);
            record.updatedAt = std::string_view(element["updatedAt"]);
            history.push_back(std::move(record));
        }
    }
};

const char* readerName(Reader reader) {
    switch (reader) {
        case Reader::Nlohmann:
            return "nlohmann-json";
        case Reader::Simdjson:
            return "simdjson On Demand";
        default:
            return "cpprestsdk";
    }
}

BodyReader::BodyReader(Reader reader) : reader_(reader) {
    if (reader_ == Reader::Simdjson) simdjson_ = std::make_unique<Simdjson>();
}

BodyReader::~BodyReader() = default;

void BodyReader::read(const Operation& op, std::string& body, Outputs& out) {
    if (reader_ == Reader::Cpprest) {
        op.read(web::json::value::parse(body), out);
        return;
    }
    if (!isHistory(op)) {
        // The small answers are read with cpprestsdk on every side alike.
        op.read(web::json::value::parse(body), out);
        return;
    }
    if (reader_ == Reader::Nlohmann) {
        readNlohmann(body, out.history);
    } else {
        simdjson_->read(body, out.history);
    }
}

}  // namespace bench
}  // namespace vantrel
