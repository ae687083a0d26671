// The Postman export validated against the published v2.1.0 schema by ajv (from the end-to-end
// peers).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Interchange/PostmanFormat.h"
#include "Support/Peers.h"
#include "Support/PostmanExportSample.h"
#include "Support/TemporaryFolder.h"

using namespace dovremark;
using test::sampleCollection;

// One node run gets the schema and all three exports. Its exit status decides the test, and what
// it prints serves as the failure message.
TEST(PostmanExport, ValidatesAgainstThePublishedSchema) {
    namespace fs = std::filesystem;
    fs::path source(DOVREMARK_SOURCE_DIR);
    fs::path schema = source / "Tests" / "Fixtures" / "schemas" / "postman-collection-v2.1.0.schema.json";
    fs::path script = source / "Tests" / "EndToEnd" / "validate-postman.mjs";
    ASSERT_TRUE(test::npmPeerInstalled("ajv"));
    ASSERT_TRUE(fs::exists(schema)) << schema;
    test::TemporaryFolder folder("postman-export");
    fs::path dir(folder.path());
    // The temporary stream is closed at the end of its statement, so the file is complete on disk
    // before its path goes into the node command.
    auto write = [&](const std::string& name, const APICollection& col) {
        auto path = dir / name;
        std::ofstream(path) << PostmanFormat::exportCollection(col);
        return path;
    };
    auto full = write("full.json", sampleCollection());
    auto inherit = sampleCollection();
    // Differs from the first export only in the auth kind of the collection itself.
    inherit.auth.kind = AuthKind::inherit;
    auto second = write("inherit.json", inherit);
    // Only the id is set; everything else exports from its default.
    APICollection empty;
    empty.id = UUID::random();
    auto third = write("empty.json", empty);
    auto output = dir / "out.txt";
    // 2>&1 follows the redirection to the file, so error output ends up in the report too.
    std::string command = "node '" + script.string() + "' '" + schema.string() + "' '" + full.string() + "' '" +
        second.string() + "' '" + third.string() + "' >'" + output.string() + "' 2>&1";
    int status = std::system(command.c_str());
    std::ifstream in(output);
    std::string report((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(status, 0) << report;
}
