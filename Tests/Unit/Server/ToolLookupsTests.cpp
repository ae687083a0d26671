// Look-ups of what the tools' arguments name in the store's workspace.
#include <gtest/gtest.h>

#include "Server/MCPError.h"
#include "Server/ToolLookups.h"
#include "Store/WorkspaceStore.h"
#include "Support/MCPTestSupport.h"

using namespace dovremark;
using dovremark::test::makeCollection;
using dovremark::test::ServerFixture;

// Checks that a name finds its collection by Unicode case folding and canonical equivalence, and
// that a name matching only in part throws MCPError.
class LookupTest : public ServerFixture {};

TEST_F(LookupTest, NamesCompareIgnoringCaseWithUnicodeFolding) {
    Workspace ws;
    ws.collections = CowVector<APICollection>{makeCollection("Stra\u00dfe"), makeCollection("\u212Aelvin"),
        makeCollection("Caf\u00e9"), makeCollection("Plain Name")};
    store().setWorkspace(ws);
    EXPECT_EQ(ToolLookups::findCollection(store(), "STRASSE").name, "Stra\u00dfe");
    EXPECT_EQ(ToolLookups::findCollection(store(), "kelvin").name, "\u212Aelvin");
    EXPECT_EQ(ToolLookups::findCollection(store(), "CAFE\u0301").name, "Caf\u00e9");
    EXPECT_EQ(ToolLookups::findCollection(store(), "pLAIN nAME").name, "Plain Name");
    // One letter short, one too many, or another separator: none matches.
    EXPECT_THROW(ToolLookups::findCollection(store(), "Plain Nam"), MCPError);
    EXPECT_THROW(ToolLookups::findCollection(store(), "Plain Names"), MCPError);
    EXPECT_THROW(ToolLookups::findCollection(store(), "Plain_Name"), MCPError);
}
