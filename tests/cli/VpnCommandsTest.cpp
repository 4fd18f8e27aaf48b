// The VPN commands against the emulator.
#include <set>

#include "CliTestSupport.h"

namespace vantrel::testing {
namespace {

using nlohmann::json;

// Each region is asked for twice, once with --json and once as text, and the text is held against
// the values parsed from the JSON, so the two forms may differ in layout but not in content.
TEST_F(CliTest, CredentialsOfEveryRegionAgreeInBothOutputs) {
    // A set drops duplicates: if two regions gave the same port, it would end one short of the
    // number of regions.
    std::set<int> ports;
    for (const std::string region : kRegionNames) {
        const CliRun asJson =
            vantrel({"vpn", "credentials", region, "--token", kVpnToken, "--json"});
        ASSERT_EQ(asJson.exitStatus, 0) << region << ": " << asJson.err;
        const json object = onlyJsonObject(asJson.out);
        // Four members are region, server, port and password, which are the ones read below; an
        // extra one fails here.
        ASSERT_EQ(object.size(), 4u) << asJson.out;
        EXPECT_EQ(object.at("region"), region);
        const std::string server = object.at("server").get<std::string>();
        const int port = object.at("port").get<int>();
        const std::string password = object.at("password").get<std::string>();
        EXPECT_FALSE(server.empty());
        EXPECT_GT(port, 0);
        EXPECT_FALSE(password.empty());
        ports.insert(port);

        const CliRun readable = vantrel({"vpn", "credentials", region, "--token", kVpnToken});
        ASSERT_EQ(readable.exitStatus, 0) << region << ": " << readable.err;
        EXPECT_EQ(readableField(readable.out, "Region"), region);
        EXPECT_EQ(readableField(readable.out, "Server"), server);
        EXPECT_EQ(readableField(readable.out, "Port"), std::to_string(port));
        EXPECT_EQ(readableField(readable.out, "Password"), password);
    }
    // Each region's own answer, not one region's five times.
    EXPECT_EQ(ports.size(), std::size(kRegionNames));
}

TEST_F(CliTest, AllRegionsAtOnceGiveWhatEachRegionGives) {
    const CliRun all =
        vantrel({"vpn", "credentials", "--all-regions", "--token", kVpnToken, "--json"});
    ASSERT_EQ(all.exitStatus, 0) << all.err;
    const json regions = onlyJsonObject(all.out).at("regions");
    // Stops the test on a wrong length, because the loop runs to regions.size() and uses the same
    // index into kRegionNames, which a longer list would overrun.
    ASSERT_EQ(regions.size(), std::size(kRegionNames));
    for (std::size_t i = 0; i < regions.size(); ++i) {
        const std::string region = kRegionNames[i];
        EXPECT_EQ(regions[i].at("region"), region);
        const CliRun one = vantrel({"vpn", "credentials", region, "--token", kVpnToken, "--json"});
        ASSERT_EQ(one.exitStatus, 0) << one.err;
        // Compares whole objects, so an extra, missing or differing member shows. This relies on
        // the service giving the same credentials when asked again.
        EXPECT_EQ(regions[i], onlyJsonObject(one.out));
    }
    const CliRun readable = vantrel({"vpn", "credentials", "--all-regions", "--token", kVpnToken});
    ASSERT_EQ(readable.exitStatus, 0) << readable.err;
    // With 0 as its position, rfind looks only at the start of the text, so this asks whether the
    // table begins with its header.
    EXPECT_EQ(readable.out.rfind("REGION", 0), 0u) << readable.out;
}

// The refusal of one region must not end the run: each region has its own error line, and the exit
// status is still 1.
TEST_F(CliTest, AllRegionsReportsEachFailureAndNeedsNoRegion) {
    const CliRun refused = vantrel({"vpn", "credentials", "--all-regions", "--token", "nobody"});
    EXPECT_EQ(refused.exitStatus, 1);
    for (const std::string region : kRegionNames) {
        EXPECT_NE(refused.err.find("error: " + region +
                                   ": Cannot get server credentials. Status "
                                   "code: 401"),
                  std::string::npos)
            << refused.err;
    }
    // Status 2 is for a wrong command line, here with neither a region nor --all-regions and then
    // with both, as against 1 for a service's refusal.
    EXPECT_EQ(vantrel({"vpn", "credentials", "--token", kVpnToken}).exitStatus, 2);
    EXPECT_EQ(
        vantrel({"vpn", "credentials", "LONDON", "--all-regions", "--token", kVpnToken}).exitStatus,
        2);
}

TEST_F(CliTest, RegionNameIsMatchedWithoutRegardToCase) {
    const CliRun lower =
        vantrel({"vpn", "credentials", "usa-west", "--token", kVpnToken, "--json"});
    const CliRun upper =
        vantrel({"vpn", "credentials", "USA-WEST", "--token", kVpnToken, "--json"});
    ASSERT_EQ(lower.exitStatus, 0) << lower.err;
    ASSERT_EQ(upper.exitStatus, 0) << upper.err;
    // The region member is compared too, so its spelling must not depend on how the name was
    // typed.
    EXPECT_EQ(onlyJsonObject(lower.out), onlyJsonObject(upper.out));
}

// The map sorts by name, so the order in the answer is lost here; the test below checks order on
// the table instead.
std::map<std::string, int> countsFromJson(const CliRun& run) {
    const json regions = onlyJsonObject(run.out).at("regions");
    std::map<std::string, int> counts;
    for (const auto& item : regions.items()) counts[item.key()] = item.value().get<int>();
    return counts;
}

// Works from a baseline: the counts are read, raised here for each fetch, and compared with a
// second reading, so clients counted earlier do not matter.
TEST_F(CliTest, RegionsCountTheClientsThatFetchedCredentials) {
    // A wallet's login token is accepted by the VPN service too.
    const std::string token = login(createWallet());
    const CliRun before = vantrel({"vpn", "regions", "--token", token, "--json"});
    ASSERT_EQ(before.exitStatus, 0) << before.err;
    std::map<std::string, int> expected = countsFromJson(before);
    // Checked before the increments, since operator[] would quietly create a missing region at 0.
    ASSERT_EQ(expected.size(), std::size(kRegionNames)) << before.out;

    for (const char* region : {"LONDON", "SINGAPORE"}) {
        const CliRun run = vantrel({"vpn", "credentials", region, "--token", token});
        ASSERT_EQ(run.exitStatus, 0) << run.err;
        ++expected[region];
    }
    const CliRun after = vantrel({"vpn", "regions", "--token", token, "--json"});
    ASSERT_EQ(after.exitStatus, 0) << after.err;
    // Equality of the whole maps also shows that the regions not fetched kept their counts.
    EXPECT_EQ(countsFromJson(after), expected);

    // The table: a header, then the five regions in the service's order.
    const CliRun table = vantrel({"vpn", "regions", "--token", token});
    ASSERT_EQ(table.exitStatus, 0) << table.err;
    std::istringstream lines(table.out);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_EQ(line.rfind("REGION", 0), 0u) << line;
    for (const std::string region : kRegionNames) {
        ASSERT_TRUE(std::getline(lines, line)) << table.out;
        std::istringstream cells(line);
        std::string name;
        // A row without a second cell leaves the -1 in place, so it cannot pass for a count of 0.
        int count = -1;
        cells >> name >> count;
        EXPECT_EQ(name, region) << table.out;
        EXPECT_EQ(count, expected[region]) << table.out;
    }
    // Nothing may follow the last region, not even an empty line.
    EXPECT_FALSE(std::getline(lines, line)) << table.out;
}

}  // namespace
}  // namespace vantrel::testing
