// The server's input side: framing bytes into lines, the per-line policy (reload, UTF-8 repair,
// trimming, blank lines), the loop over a descriptor, and the tool table that tools/list, the
// command line's tool list and the dispatch all read.
#include <gtest/gtest.h>

#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "Platform/System/Files.h"
#include "Server/MCPServer.h"
#include "Server/MCPToolTable.h"
#include "Server/MessageLoop.h"
#include "Support/MCPTestSupport.h"

using namespace dovremark;
using JSON = MCPServer::JSON;
using dovremark::test::ServerFixture;

namespace {

// One framer takes all the pieces in turn, so an unfinished line carries over from one to the
// next. The lines are copied into strings, as a view need not outlast the callback.
std::vector<std::string> frame(const std::vector<std::string>& pieces, bool finish = true) {
    std::vector<std::string> lines;
    LineFramer framer;
    auto collect = [&](std::string_view line) { lines.emplace_back(line); };
    for (const auto& piece : pieces) framer.append(piece, collect);
    if (finish) framer.finish(collect);
    return lines;
}

} // namespace

TEST(LineFramerTest, CutsAtLineFeedsWhateverThePieces) {
    struct Case {
        std::vector<std::string> pieces;
        std::vector<std::string> lines;
    };
    // In the second case "abc" comes out at the line feed in the third piece and "d" only at the
    // end of input. In the third, a carriage return ends one piece and its line feed starts the
    // next, so the framer cannot judge the return when it arrives. A lone line feed gives an empty
    // line, but the end of input with nothing pending gives none.
    const Case cases[] = {
        {{"a\nb\n"}, {"a", "b"}},
        {{"a", "b", "c\n", "d"}, {"abc", "d"}},
        {{"a\r\n", "b\r", "\n"}, {"a", "b"}},
        {{"\n", "\r\n", "\n"}, {"", "", ""}},
        {{"a\rb\n"}, {"a\rb"}},          // a carriage return inside the line stays
        {{"a\r\r\n"}, {"a\r"}},          // only the one before the line feed is the line end
        {{"last\r"}, {"last"}},          // the final line without a line feed
        {{"x\n", "tail"}, {"x", "tail"}},
        {{""}, {}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(frame(c.pieces), c.lines) << ::testing::PrintToString(c.pieces);
    }
    // Without the end of input, an unfinished line is held back.
    EXPECT_EQ(frame({"a\nb"}, false), std::vector<std::string>{"a"});
}

TEST(LineFramerTest, ALongLineInManyPiecesArrivesWhole) {
    // 1000 pieces of 100 bytes hold no line feed, so nothing may come out until the last piece;
    // then one line of 100000 bytes does.
    std::vector<std::string> pieces(1000, std::string(100, 'x'));
    pieces.push_back("\n");
    auto lines = frame(pieces);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], std::string(100000, 'x'));
}

class LinePolicyTest : public ServerFixture {};

TEST_F(LinePolicyTest, BlankLinesGetNoReplyAndSpacesAroundAMessageAreTrimmed) {
    // The last line is a no-break space, two bytes in UTF-8, so blank means more than ASCII
    // spaces. No reply is nullopt, not an empty string, which the loop would have to tell apart.
    for (std::string line : {"", " ", "\t \t", "\xC2\xA0"}) {
        EXPECT_EQ(server().handleLine(line), std::nullopt) << ::testing::PrintToString(line);
    }
    const std::string pong = R"({"id":1,"jsonrpc":"2.0","result":{}})";
    EXPECT_EQ(server().handleLine(" \t{\"id\":1,\"method\":\"ping\"}\t "), pong);
    // Line breaks are not trimmed: a form feed around the message makes it unreadable.
    EXPECT_EQ(server().handleLine("\f{\"id\":1,\"method\":\"ping\"}"),
        R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})");
}

TEST_F(LinePolicyTest, IllFormedUTF8IsRepairedBeforeParsing) {
    // 0xFF occurs nowhere in UTF-8 and becomes U+FFFD, the bytes EF BF BD. The literal is split
    // because "b" would otherwise be read as another digit of the hex escape.
    EXPECT_EQ(server().handleLine("{\"id\":\"a\xFF" "b\",\"method\":\"ping\"}"),
        "{\"id\":\"a\xEF\xBF\xBD" "b\",\"jsonrpc\":\"2.0\",\"result\":{}}");
    // 0xC3 announces a second byte, but a quote follows. The repair must replace the lead byte
    // alone: with the quote swallowed, the string would not end and the line would not parse.
    EXPECT_EQ(server().handleLine("{\"id\":\"\xC3\",\"method\":\"ping\"}"),
        "{\"id\":\"\xEF\xBF\xBD\",\"jsonrpc\":\"2.0\",\"result\":{}}");
}

TEST_F(LinePolicyTest, EachLineSeesAChangeMadeOnDiskBeforeIt) {
    auto names = [&] {
        auto [text, isError] = callTool("list_collections", JSON::object());
        EXPECT_FALSE(isError);
        std::vector<std::string> found;
        for (const auto& c : JSON::parse(text)) found.push_back(c["name"]);
        return found;
    };
    EXPECT_TRUE(names().empty());
    Workspace outside;
    outside.collections = CowVector<APICollection>({test::makeCollection("From Outside")});
    Files::writeAtomically(folder_ + "/workspace.json", encodeWorkspaceDocument(outside));
    // handle() answers from what the store holds; handleLine() looks at the file first.
    EXPECT_TRUE(names().empty());
    auto reply = server().handleLine(
        R"({"id":1,"method":"tools/call","params":{"name":"list_collections","arguments":{}}})");
    ASSERT_TRUE(reply);
    auto text = JSON::parse(*reply)["result"]["content"][0]["text"].get<std::string>();
    // The tool's text is itself JSON, held as a string inside the reply, so it is parsed a second
    // time.
    EXPECT_EQ(JSON::parse(text)[0]["name"], "From Outside");
}

TEST_F(LinePolicyTest, AnUnreadableFileOnDiskStillLetsTheLineBeAnswered) {
    Files::writeAtomically(folder_ + "/workspace.json", "{ not json");
    // ping needs nothing from the document, so a reload that fails must not keep the line from its
    // answer.
    EXPECT_EQ(server().handleLine(R"({"id":7,"method":"ping"})"), R"({"id":7,"jsonrpc":"2.0","result":{}})");
}

TEST_F(LinePolicyTest, TheLoopAnswersEachLineOfADescriptorInOrder) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Six lines, three replies. The empty line and the one of spaces are dropped, and the ping
    // without an id is a notification, which gets no answer. The last line has no line feed and is
    // answered at the end of input.
    const std::string input = "{\"id\":1,\"method\":\"ping\"}\r\n\n   \n{\"method\":\"ping\"}\nnot json\n{\"id\":2,\"method\":\"ping\"}";
    // The input is small enough for the pipe to hold before anyone reads. Closing the writing end
    // afterwards gives the loop its end of input; without that it would wait for more.
    ASSERT_EQ(::write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(fds[1]);
    std::vector<std::string> replies;
    runMessageLoop(fds[0], server(), [&](std::string_view reply) { replies.emplace_back(reply); });
    ::close(fds[0]);
    const std::vector<std::string> expected = {
        R"({"id":1,"jsonrpc":"2.0","result":{}})",
        R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})",
        R"({"id":2,"jsonrpc":"2.0","result":{}})",
    };
    EXPECT_EQ(replies, expected);
}

// MARK: - Tool table

TEST(ToolTableTest, ListDispatchAndNamesComeFromOneTable) {
    const auto& tools = MCPToolTable::tools();
    const auto& definitions = MCPServer::toolDefinitions();
    ASSERT_EQ(definitions.size(), tools.size());
    std::set<std::string> names;
    for (std::size_t i = 0; i < tools.size(); ++i) {
        EXPECT_TRUE(names.insert(tools[i].name).second) << tools[i].name;
        EXPECT_NE(tools[i].handler, nullptr) << tools[i].name;
        EXPECT_EQ(definitions[i]["name"], tools[i].name);
        EXPECT_EQ(definitions[i]["description"], tools[i].description);
        // Each schema text is one object in the writer's own form: compact, members in name order.
        auto schema = JSONText::parse(tools[i].inputSchema);
        ASSERT_TRUE(schema && schema->is_object()) << tools[i].name;
        EXPECT_EQ(JSONText::encode(*schema), tools[i].inputSchema) << tools[i].name;
        EXPECT_EQ(definitions[i]["inputSchema"], *schema);
        EXPECT_EQ(definitions[i].size(), 3u);
        EXPECT_EQ(MCPToolTable::find(tools[i].name), &tools[i]);
    }
    EXPECT_EQ(MCPToolTable::find("List_Collections"), nullptr);
    EXPECT_EQ(MCPToolTable::find(""), nullptr);
}
