// The emulator serves the services' document it was built with, byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "BeastHttpClient.h"
#include "EmulatorProcess.h"

namespace vantrel::testing {
namespace {

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(ServedDocument, IsTheServicesDocumentAsYaml) {
    const std::string document = fileText(VANTREL_SERVICES_DOCUMENT);
    ASSERT_FALSE(document.empty());
    EmulatorProcess emulator;
    BeastHttpClient http(emulator.baseUrl());
    const HttpResponse answer = http.get("/_emulator/openapi.yaml");
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.header("Content-Type"), "application/yaml");
    EXPECT_EQ(answer.body, document) << "rebuild the emulator after changing the document";
    // A control endpoint: no token, and the journal of service requests stays empty.
    EXPECT_EQ(http.get("/_emulator/requests").body, "[]");
}

}  // namespace
}  // namespace vantrel::testing
