// The server on a folder that it shares, that it cannot read or cannot write, and the ids it
// echoes exactly.
#include <filesystem>
#include <fstream>

#include "Support/MCPTestSupport.h"

using namespace dovremark;
using namespace dovremark::test;
using JSON = MCPServer::JSON;

namespace {

// Drives an MCP server over a store whose document can't be read or can't be written, and checks
// that what the reply says agrees with memory and disk. The tests reach workspace.json through
// file(), put a directory or broken text in its place, then compare the reply with requestCount()
// and the number of undo steps. The id test sends raw JSON-RPC text and searches the reply as
// text, since reading the numbers back through a parser could lose the very digits it is about.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeAll(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

} // namespace

class SharedFolderServerTest : public ServerFixture {
protected:
    std::string file() const { return folder_ + "/workspace.json"; }
    // Counts what the store holds in memory, not what the file holds, so a test that cares about a
    // save must read the file as well.
    std::size_t requestCount() const {
        std::size_t n = 0;
        for (const auto& c : store_->workspace().collections) n += Tree::allRequests(c.items).size();
        return n;
    }
};

TEST_F(SharedFolderServerTest, AFailedSaveAnswersAnErrorAndARetryMakesNoDuplicate) {
    // The second member of the pair is the error flag. This create must succeed: it leaves one
    // request, the undo count to compare with, and a file that can be removed below.
    ASSERT_FALSE(callTool("create_request", {{"name", "First"}, {"url", "https://example.com"}}).second);
    const std::size_t steps = store().undoStack().undoCount();
    // A folder in the document's place: the save fails, also for root.
    std::filesystem::remove(file());
    // The file has to go first, as create_directory does not replace a regular file of that name.
    std::filesystem::create_directory(file());
    auto [text, isError] = callTool("create_request", {{"name", "Second"}, {"url", "https://example.com"}});
    EXPECT_TRUE(isError);
    EXPECT_TRUE(text.starts_with("Error: Couldn't save workspace: ")) << text;
    // Had the failed "Second" stayed in memory, the count would be 2 here and 3 after the retry.
    EXPECT_EQ(requestCount(), 1u);  // the reply is the truth: nothing was added
    EXPECT_EQ(store().undoStack().undoCount(), steps);
    // A "Default" environment made on the way is taken back too.
    EXPECT_TRUE(callTool("set_variable", {{"key", "k"}, {"value", "v"}}).second);
    EXPECT_TRUE(store().workspace().environments.empty());

    // filesystem::remove deletes a directory only when it is empty, so this also fails if a save
    // left something inside.
    std::filesystem::remove(file());
    ASSERT_FALSE(callTool("create_request", {{"name", "Second"}, {"url", "https://example.com"}}).second);
    EXPECT_EQ(requestCount(), 2u);
    // Decoded from the file, because the count in memory would not show that the retry reached the
    // disk. "First" must be in it too, although the file it was saved in was deleted.
    auto saved = decodeWorkspaceDocument(readAll(file()));
    ASSERT_EQ(saved.collections.size(), 1u);
    EXPECT_EQ(Tree::allRequests(saved.collections[0].items).size(), 2u);
}

TEST_F(SharedFolderServerTest, AnUnreadableDocumentAnswersEveryToolWithTheReason) {
    const std::string broken = "{\"collections\": [ oops";
    writeAll(file(), broken);
    // Opened after the broken text is in place, so the store meets it on opening and not on a
    // later reload.
    openStore("");
    // One argument object serves all five tools, whatever arguments they take; the read error has
    // to come back in place of any complaint about them or about a connection.
    for (const char* tool : {"list_collections", "list_requests", "create_request", "send_adhoc", "oauth_token"}) {
        auto [text, isError] = callTool(tool, {{"name", "X"}, {"url", "http://127.0.0.1:9/"}});
        EXPECT_TRUE(isError) << tool;
        EXPECT_TRUE(text.starts_with("Error: Couldn't read workspace: \u201C" + file() + "\u201D")) << text;
        EXPECT_NE(text.find("kept as it is"), std::string::npos) << text;
    }
    // create_request was among the calls, and a save by it would have replaced the text the user
    // still has to mend.
    EXPECT_EQ(readAll(file()), broken);
    // The envelope still works.
    auto ping = server().handle(R"({"jsonrpc":"2.0","id":7,"method":"ping"})");
    EXPECT_EQ(*ping, R"({"id":7,"jsonrpc":"2.0","result":{}})");
    auto list = JSON::parse(*server().handle(R"({"jsonrpc":"2.0","id":8,"method":"tools/list"})"));
    // The number of tools in the table; adding or removing a tool changes it.
    EXPECT_EQ(list["result"]["tools"].size(), 17u);

    // Mended on disk: the next message takes it up.
    writeAll(file(), R"({"collections":[],"environments":[],"version":1})");
    MCPServer::JSON message{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
        {"params", {{"name", "list_collections"}, {"arguments", JSON::object()}}}};
    // handleLine() looks at the file before it answers, whereas handle() would answer from what
    // the store already holds.
    auto reply = JSON::parse(*server().handleLine(message.dump()));
    EXPECT_FALSE(reply["result"]["isError"].get<bool>()) << reply.dump();
}

TEST_F(SharedFolderServerTest, AFolderInTheWayOfTheWorkspaceFolderIsReported) {
    const std::string blocked = folder_ + "/blocked";
    writeAll(blocked, "a file, not a folder");
    // A regular file can have nothing below it, so the folder "blocked/inner" cannot be made.
    // Constructing the store still succeeds; the reason is given by the first tool call.
    WorkspaceStore store(blocked + "/inner");
    MCPServer server(store);
    MCPServer::JSON message{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"},
        {"params", {{"name", "list_requests"}, {"arguments", JSON::object()}}}};
    auto reply = JSON::parse(*server.handle(message.dump()));
    const std::string text = reply["result"]["content"][0]["text"];
    // A tool's failure is a normal result with isError set, not a JSON-RPC error object.
    EXPECT_TRUE(reply["result"]["isError"].get<bool>());
    EXPECT_TRUE(text.starts_with("Error: Couldn't read workspace: the workspace folder \u201C" + blocked + "/inner\u201D"))
        << text;
}

TEST_F(SharedFolderServerTest, NumericIdsComeBackAsWritten) {
    struct Case {
        std::string id;
    };
    // The ids are ones that a number type would alter: 12345678901234567890 is above the signed
    // 64-bit range, -9223372036854775809 is one below it, and 1e2 could come back as 100.0.
    for (const Case& c : std::vector<Case>{{"12345678901234567890"}, {"-9223372036854775809"}, {"1.0"}, {"1e2"},
             {"-0"}, {"0.1000000000000000055511151231257827"}, {"7"}, {"123456789012345678901234567890"}}) {
        for (const std::string& method : {std::string("ping"), std::string("no/such")}) {
            // The spaces around the colon are intended: the id must be found in text that is not
            // compact.
            const std::string line = R"({"jsonrpc":"2.0", "method":")" + method + R"(", "id" : )" + c.id + "}";
            auto reply = server().handle(line);
            ASSERT_TRUE(reply) << line;
            // The comma marks the end of the number. Without it, id 7 would also be found in
            // "id":70.
            EXPECT_NE(reply->find("\"id\":" + c.id + ","), std::string::npos) << *reply;
            EXPECT_TRUE(JSON::parse(*reply).is_object()) << *reply;  // still one valid JSON object
            // Members come in name order, so "id" opens a ping reply but follows the "error"
            // object in the reply to the unknown method.
            if (method == "ping") EXPECT_TRUE(reply->starts_with("{\"id\":")) << *reply;
            else EXPECT_NE(reply->find("},\"id\":" + c.id + ",\"jsonrpc\":\"2.0\"}"), std::string::npos) << *reply;
        }
    }
    // The last of repeated ids, as the reader takes it; an escaped name counts; nested ids do not.
    EXPECT_EQ(*server().handle(R"({"id":1,"method":"ping","id":99999999999999999999})"),
        R"({"id":99999999999999999999,"jsonrpc":"2.0","result":{}})");
    EXPECT_EQ(*server().handle(R"({"params":{"id":5},"\u0069d":18446744073709551616,"method":"ping"})"),
        R"({"id":18446744073709551616,"jsonrpc":"2.0","result":{}})");
    // An id of digits in quotes is a string and keeps its quotes.
    EXPECT_EQ(*server().handle(R"({"id":"12345678901234567890","method":"ping"})"),
        R"({"id":"12345678901234567890","jsonrpc":"2.0","result":{}})");
}
