// GetTransactionsHistory: one record per array element in the service's
// order, and which records a broken element leaves behind.
#include <VantrelRestApiClient/WalletRestApiClient.h>
#include <cpprest/json.h>
#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "ScriptedServer.h"

namespace vantrel {
namespace testing {
namespace {

using Record = WalletRestApiClient::TransactionsHistory;
using History = std::vector<Record>;

// Every member of a record on one line, so that a mismatch shows which.
std::string describe(const Record& r) {
    std::ostringstream out;
    // Seventeen significant digits are enough to tell any two different doubles apart, so amounts
    // that differ only in the last bit still give different text. The bool prints as 0 or 1.
    out << std::setprecision(17) << "id=" << r.id << " from=" << r.walletFrom
        << " to=" << r.walletTo << " amount=" << r.amount << " external=" << r.isExternal
        << " time=" << r.time << " created=" << r.createdAt << " updated=" << r.updatedAt;
    return out.str();
}

// Comparing the resulting lists checks the number and order of records as well as their members,
// and a failed comparison prints readable lines.
std::vector<std::string> describe(const History& history) {
    std::vector<std::string> lines;
    for (const Record& r : history) lines.push_back(describe(r));
    return lines;
}

// The JSON element of a plain record: `n` goes into every text.
std::string element(int n) {
    // For n = 1 this gives _id "t1", walletFrom "f1", walletTo "w1", amount 1.5 and isExternal
    // true; for n = 2 the amount is 2.5 and isExternal false. The amount is made by putting ".5"
    // after the digits, which equals n + 0.5 only while n is not negative.
    const std::string s = std::to_string(n);
    return R"({"_id":"t)" + s + R"(","walletFrom":"f)" + s + R"(","walletTo":"w)" + s +
           R"(","amount":)" + s + R"(.5,"isExternal":)" + (n % 2 ? "true" : "false") +
           R"(,"time":"h)" + s + R"(","createdAt":"c)" + s + R"(","updatedAt":"u)" + s + R"("})";
}

// The record that element(n) must be read as. The two are kept in step by hand: a changed prefix,
// amount or parity rule in one needs the same change in the other. The values are positional, so
// they follow the member order of Record.
Record record(int n) {
    const std::string s = std::to_string(n);
    return {"t" + s, "f" + s, "w" + s, n + 0.5, n % 2 == 1, "h" + s, "c" + s, "u" + s};
}

class TransactionsHistoryTest : public ::testing::Test {
protected:
    // Must stay above the client, because members are initialized in declaration order and the
    // client's initializer calls baseUrl() on it.
    ScriptedServer server;
    WalletRestApiClient client{server.baseUrl().c_str()};
    History history{record(900), record(901)};  // stale records from an earlier call
};

TEST_F(TransactionsHistoryTest, ReadsEveryMemberOfEachElementInOrder) {
    server.enqueue(Reply::json(
        R"([{"_id":"a\"1","walletFrom":"from-1","walletTo":"to-1","amount":250,)"
        R"("isExternal":true,"time":"2024-01-02T03:04:05Z","createdAt":"c1","updatedAt":"u1"},)"
        R"({"updatedAt":"u2","note":"ignored","createdAt":"c2","time":"caf\u00e9",)"
        R"("isExternal":false,"amount":-0.125,"walletTo":"","walletFrom":"a\/b","_id":"2",)"
        R"("extra":{"nested":[1,2]}}])"));
    ASSERT_TRUE(client.GetTransactionsHistory("tok", history));
    EXPECT_STREQ(client.LastError(), "");
    const History expected{
        {"a\"1", "from-1", "to-1", 250.0, true, "2024-01-02T03:04:05Z", "c1", "u1"},
        {"2", "a/b", "", -0.125, false, "caf\xC3\xA9", "c2", "u2"},
    };
    EXPECT_EQ(describe(history), describe(expected));
}

TEST_F(TransactionsHistoryTest, EmptyArrayGivesAnEmptyHistory) {
    // No elements is a success, and the two stale records from the fixture must still be gone.
    server.enqueue(Reply::json("[]"));
    ASSERT_TRUE(client.GetTransactionsHistory("tok", history));
    EXPECT_TRUE(history.empty());
}

// A status or a document that is no array leaves no record for any
// operation (RequestProcedureTest); these are the arrays that are not the
// document itself.
TEST_F(TransactionsHistoryTest, FailuresBeforeTheArrayLeaveNoStaleRecords) {
    // Each object holds one well-formed element, so a client that walked the values of an object
    // would leave a record behind or return true.
    const struct {
        const char* name;
        Reply reply;
        const char* lastError;
    } cases[] = {
        {"array inside an object", Reply::json(R"({"items":[)" + element(1) + "]}"),
         "Incoming JSON parsing failed: the answer is not an array"},
        {"object with index keys", Reply::json(R"({"0":)" + element(1) + "}"),
         "Incoming JSON parsing failed: the answer is not an array"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Filled again for each case, since the call before has emptied it and the check for stale
        // records would then prove nothing.
        history = {record(900), record(901)};
        server.enqueue(c.reply);
        EXPECT_FALSE(client.GetTransactionsHistory("tok", history));
        EXPECT_STREQ(client.LastError(), c.lastError);
        EXPECT_TRUE(history.empty()) << history.size() << " records left";
    }
}

// The walk stops at the first element that cannot be read; the records of
// the elements before it stay, in order.
TEST_F(TransactionsHistoryTest, BrokenElementEndsWithTheJsonExceptionKeepingTheRecordsBefore) {
    const std::string noUpdatedAt =
        R"({"_id":"x","walletFrom":"f","walletTo":"w","amount":1,"isExternal":true,)"
        R"("time":"h","createdAt":"c"})";
    // `kept` counts the elements before the broken one. Those are element(0), element(1) and so
    // on, so kept = 2 expects record(0) and record(1). Several cases put a good element after the
    // broken one, which would show up as an extra record if the walk went on.
    const struct {
        const char* name;
        std::string body;
        int kept;
    } cases[] = {
        {"second lacks updatedAt", "[" + element(0) + "," + noUpdatedAt + "," + element(2) + "]",
         1},
        {"first is a number", "[5," + element(1) + "]", 0},
        {"first is null", "[null," + element(1) + "]", 0},
        {"second is a string", "[" + element(0) + ",\"t1\"]", 1},
        {"third is an array", "[" + element(0) + "," + element(1) + ",[" + element(2) + "]]", 2},
        {"amount as a string",
         "[" + element(0) + "," + element(1) +
             R"(,{"_id":"x","walletFrom":"f","walletTo":"w","amount":"1","isExternal":true,)"
             R"("time":"h","createdAt":"c","updatedAt":"u"}])",
         2},
        {"isExternal as 1",
         "[" + element(0) +
             R"(,{"_id":"x","walletFrom":"f","walletTo":"w","amount":1,"isExternal":1,)"
             R"("time":"h","createdAt":"c","updatedAt":"u"}])",
         1},
        {"_id as a number",
         R"([{"_id":7,"walletFrom":"f","walletTo":"w","amount":1,"isExternal":true,)"
         R"("time":"h","createdAt":"c","updatedAt":"u"}])",
         0},
        {"amount null",
         "[" + element(0) +
             R"(,{"_id":"x","walletFrom":"f","walletTo":"w","amount":null,"isExternal":true,)"
             R"("time":"h","createdAt":"c","updatedAt":"u"}])",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        history = {record(900), record(901)};
        server.enqueue(Reply::json(c.body));
        // A broken element reaches the caller as an exception, not as a false result, and the
        // error text stays empty.
        EXPECT_THROW(client.GetTransactionsHistory("tok", history), web::json::json_exception);
        EXPECT_STREQ(client.LastError(), "");
        History expected;
        for (int i = 0; i < c.kept; ++i) expected.push_back(record(i));
        EXPECT_EQ(describe(history), describe(expected));
    }
}

TEST_F(TransactionsHistoryTest, LargeHistoryComesBackWholeAndInOrder) {
    constexpr int kCount = 100000;
    std::string body = "[";
    for (int i = 0; i < kCount; ++i) {
        if (i > 0) body += ',';
        body += element(i);
    }
    body += ']';
    server.enqueue(Reply::json(body));
    ASSERT_TRUE(client.GetTransactionsHistory("tok", history));
    // An ASSERT, because the indexing below would run out of bounds on a shorter history.
    ASSERT_EQ(history.size(), static_cast<std::size_t>(kCount));
    // Both ends and some places between are compared; a lost, doubled or moved record would shift
    // the numbers. The last, i = 99999, must have id "t99999" and amount 99999.5.
    for (int i : {0, 1, 2, 4999, 50000, 77777, kCount - 2, kCount - 1}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(describe(history[static_cast<std::size_t>(i)]), describe(record(i)));
    }
}

}  // namespace
}  // namespace testing
}  // namespace vantrel
