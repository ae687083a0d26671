// MCPServer driven in-process over a temporary workspace folder: the JSON-RPC envelope, the
// tool table, and the reading and editing tools.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "Server/MCPServer.h"
#include "Server/ToolLookups.h"
#include "Server/JSONText.h"
#include "Store/WorkspaceStore.h"
#include "Support/MCPTestSupport.h"

using namespace dovremark;
using JSON = MCPServer::JSON;
using dovremark::test::makeCollection;
using dovremark::test::makeRequest;
using dovremark::test::ServerFixture;

// MARK: - Envelope

class EnvelopeTest : public ServerFixture {};

// One JSON object per line is the only accepted input. A batch array, a bare string and a number
// are well-formed JSON, yet they get the same -32700 line as broken text, with a null id because
// no id could be read.
TEST_F(EnvelopeTest, LinesThatAreNotOneObjectGetTheParseErrorLine) {
    const std::string parseError = R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})";
    // These cover a trailing comma, two objects on one line, a cut-off literal and a lone
    // surrogate escape, so a lenient parser would fail here.
    for (std::string line : {"[{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}]", "\"text\"", "42", "{", "{\"id\":1,}",
             "{\"id\":1} {\"id\":2}", "nul", "{\"a\":\"\\ud800\"}"}) {
        EXPECT_EQ(server().handle(line), parseError) << line;
    }
    // The first value never closes its 100000 brackets, so the parser has to give up without
    // recursing once per bracket and running out of stack. The second is balanced and well-formed:
    // one object around 600 arrays makes 601 levels, so only a depth limit below that can turn it
    // into a parse error.
    std::string deep(100000, '[');
    EXPECT_EQ(server().handle("{\"id\":" + deep), parseError);
    EXPECT_EQ(server().handle("{\"id\":1,\"x\":" + std::string(600, '[') + std::string(600, ']') + "}"), parseError);
}

// A line is one JSON value and nothing more: what follows it, a NUL included, makes the whole
// line unreadable, and no method or tool runs for it.
TEST_F(EnvelopeTest, ALineIsReadWhole) {
    const std::string parseError = R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})";
    using namespace std::string_literals;
    // This is a complete call that would add a collection named Z. It is used with one NUL
    // appended, to show that the tail stops the tool from running.
    const std::string create =
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"create_request","arguments":{"collection":"Z","name":"n","url":"/x"}}})";
    // The s suffix keeps the length of each literal. Without it the conversion to std::string
    // would stop at the first NUL, and the second line would become an ordinary ping. The NUL is
    // tried before, inside and after the object, and inside a string.
    const std::string lines[] = {"{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"ping\"}\0junk"s,
        "{\"id\":1,\"method\":\"ping\"}\0"s, "{\"id\":1,\"method\":\"ping\"}\0{\"id\":2}"s,
        "{\"id\":1,\"method\":\"pi\0ng\"}"s, "{\"id\":1\0,\"method\":\"ping\"}"s, "\0{\"id\":1,\"method\":\"ping\"}"s,
        "{\"id\":1,\"method\":\"ping\"} x"s, create + "\0"s};
    // The count is taken before the loop so that the comparison after it catches a create_request
    // that ran although its reply was an error.
    auto before = store().workspace().collections.size();
    for (const std::string& line : lines) EXPECT_EQ(server().handle(line), parseError) << line;
    EXPECT_EQ(store().workspace().collections.size(), before);
}

TEST_F(EnvelopeTest, NotificationsGetNoReplyAndRunNothing) {
    // No id means no reply at all, not even an error for an empty object that names no method.
    EXPECT_EQ(server().handle("{}"), std::nullopt);
    EXPECT_EQ(server().handle(R"({"method":"ping"})"), std::nullopt);
    EXPECT_EQ(server().handle(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"), std::nullopt);
    auto before = store().workspace().collections.size();
    // An explicit null id counts as no id. The call is dropped before the tool runs, so collection
    // X is not created and the count stays the same.
    EXPECT_EQ(server().handle(
                  R"({"id":null,"method":"tools/call","params":{"name":"create_request","arguments":{"collection":"X"}}})"),
        std::nullopt);
    EXPECT_EQ(store().workspace().collections.size(), before);
}

TEST_F(EnvelopeTest, IdsOfEveryTypeAreEchoedAsGiven) {
    // The id has to come back as the same text, not as a parsed and rewritten number.
    // 18446744073709551615 is 2^64 - 1, 1e400 overflows a double, 1e-400 underflows to zero, and
    // -1E+400 must keep its capital E and plus sign.
    const std::vector<std::string> ids{"0", "\"\"", "\"a/b\"", "1.5", "true", "[1,\"x\"]", "{\"a\":2,\"b\":1}", "-7",
             "18446744073709551615", "1e400", "-1E+400", "1e-400", "0.5e999", std::string(400, '9'),
             "-" + std::string(400, '9') + ".5"};
    for (const std::string& id : ids) {
        // The id is pasted in without added quotes, so string ids in the list carry their own.
        auto reply = server().handle("{\"id\":" + id + ",\"method\":\"ping\"}");
        // ASSERT leaves the test here when there is no reply; the next line would otherwise
        // dereference an empty optional.
        ASSERT_TRUE(reply) << id;
        EXPECT_EQ(*reply, "{\"id\":" + id + ",\"jsonrpc\":\"2.0\",\"result\":{}}");
    }
    // Past the range of a double too, in an error reply, and only when the id is a JSON number.
    EXPECT_EQ(server().handle(R"({"id":1e400,"method":"nope"})"),
        R"({"error":{"code":-32601,"message":"Method not found: nope"},"id":1e400,"jsonrpc":"2.0"})");
    const std::string parseError = R"({"error":{"code":-32700,"message":"Parse error"},"id":null,"jsonrpc":"2.0"})";
    // Keeping an oversized number must not loosen the grammar around it. Trailing letters, an
    // exponent without digits and a leading zero are still refused, and the last line lacks its
    // closing brace: the final parenthesis belongs to the raw string literal.
    for (std::string line : {R"({"id":1e400x,"method":"ping"})", R"({"id":1e,"method":"ping"})",
             R"({"id":01e400,"method":"ping"})", R"({"id":1e400,"method":"ping","x":1e400)"}) {
        EXPECT_EQ(server().handle(line), parseError) << line;
    }
}

TEST_F(EnvelopeTest, MethodsAndTheirErrors) {
    // Method names are compared with case, and a missing method is reported as an empty name. A
    // notification name sent with an id is just another unknown method.
    EXPECT_EQ(server().handle(R"({"id":1,"method":"PING"})"),
        R"({"error":{"code":-32601,"message":"Method not found: PING"},"id":1,"jsonrpc":"2.0"})");
    EXPECT_EQ(server().handle(R"({"id":1})"),
        R"({"error":{"code":-32601,"message":"Method not found: "},"id":1,"jsonrpc":"2.0"})");
    EXPECT_EQ(server().handle(R"({"id":1,"method":"notifications/initialized"})"),
        R"({"error":{"code":-32601,"message":"Method not found: notifications/initialized"},"id":1,"jsonrpc":"2.0"})");
    // The jsonrpc member of the input is not checked: "1.0" is served, and the reply still says
    // "2.0".
    EXPECT_EQ(server().handle(R"({"id":1,"method":"resources/list","jsonrpc":"1.0"})"),
        R"({"id":1,"jsonrpc":"2.0","result":{"resources":[]}})");
    EXPECT_EQ(server().handle(R"({"id":1,"method":"resources/templates/list"})"),
        R"({"id":1,"jsonrpc":"2.0","result":{"resourceTemplates":[]}})");
    EXPECT_EQ(server().handle(R"({"id":1,"method":"prompts/list"})"), R"({"id":1,"jsonrpc":"2.0","result":{"prompts":[]}})");

    // Two codes are kept apart. When params is absent, is an array, or holds a name that is not a
    // string, the answer is -32602. A string that matches no tool, the empty one included, gives
    // -32601 with the name repeated.
    const std::string missing = R"({"error":{"code":-32602,"message":"Missing tool name"},"id":1,"jsonrpc":"2.0"})";
    EXPECT_EQ(server().handle(R"({"id":1,"method":"tools/call"})"), missing);
    EXPECT_EQ(server().handle(R"({"id":1,"method":"tools/call","params":[{"name":"ping"}]})"), missing);
    EXPECT_EQ(server().handle(R"({"id":1,"method":"tools/call","params":{"name":5}})"), missing);
    EXPECT_EQ(server().handle(R"({"id":1,"method":"tools/call","params":{"name":"List_Collections"}})"),
        R"({"error":{"code":-32601,"message":"Unknown tool: List_Collections"},"id":1,"jsonrpc":"2.0"})");
    EXPECT_EQ(server().handle(R"({"id":1,"method":"tools/call","params":{"name":""}})"),
        R"({"error":{"code":-32601,"message":"Unknown tool: "},"id":1,"jsonrpc":"2.0"})");
}

TEST_F(EnvelopeTest, InitializeResult) {
    // The client asks for version "1999" and the server answers with the version it speaks instead
    // of echoing the request.
    auto reply = JSON::parse(*server().handle(R"({"id":"i","method":"initialize","params":{"protocolVersion":"1999"}})"));
    const JSON& r = reply["result"];
    EXPECT_EQ(r["protocolVersion"], "2025-06-18");
    EXPECT_EQ(r["capabilities"], JSON::parse(R"({"tools":{"listChanged":false}})"));
    EXPECT_EQ(r["serverInfo"], JSON::parse(R"({"name":"dovremark","version":"0.4.0"})"));
    // The text differs by platform only in the place it names. "this Mac" has 8 characters and
    // "this computer" has 13, which accounts for the difference between 429 and 434.
    const auto instructions = r["instructions"].get<std::string>();
#if defined(__APPLE__)
    EXPECT_EQ(instructions.size(), 429u);
    const std::string_view place = "Everything is stored on this Mac; changes appear";
#else
    EXPECT_EQ(instructions.size(), 434u);
    const std::string_view place = "Everything is stored on this computer; changes appear";
#endif
    EXPECT_NE(instructions.find(place), std::string::npos) << instructions;
    EXPECT_TRUE(instructions.starts_with("Dovremark is a local HTTP/API client. Requests live in collections;"));
    EXPECT_TRUE(instructions.ends_with(" in the Dovremark app immediately.")) << instructions;
}

TEST_F(EnvelopeTest, ToolFailuresAreResultsAndPrettyTextStaysOnOneLine) {
    // Arguments given as an array are treated as if none were given. A failing tool answers with a
    // normal result carrying isError, not with a JSON-RPC error object, which is kept for the
    // envelope.
    auto reply = server().handle(R"({"id":2,"method":"tools/call","params":{"name":"get_request","arguments":[1]}})");
    // The x delimiter is needed because the text contains a closing parenthesis followed by a
    // quote, which would end a plain raw string early.
    EXPECT_EQ(reply,
        R"x({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"Error: request is required (id or name)","type":"text"}],"isError":true}})x");
    // A collection is made first so that the list has an entry and its pretty-printed text spans
    // several lines. Those breaks must appear in the reply as escaped \n, because a raw line feed
    // would split one message into two.
    callTool("create_request", {{"collection", "C"}});
    auto list = server().handle(R"({"id":3,"method":"tools/call","params":{"name":"list_collections"}})");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->find('\n'), std::string::npos);
    EXPECT_NE(list->find("\\n"), std::string::npos);
}

// MARK: - Tool table

TEST(ToolTableTest, EntriesAndSchemas) {
    const JSON& tools = MCPServer::toolDefinitions();
    ASSERT_EQ(tools.size(), 17u);
    EXPECT_EQ(tools.front()["name"], "list_collections");
    EXPECT_EQ(tools.back()["name"], "oauth_token");
    std::vector<std::string> names;
    for (const auto& t : tools) {
        names.push_back(t["name"]);
        // An entry has exactly a name, a description and an inputSchema; an extra member would
        // change what clients receive from tools/list.
        EXPECT_EQ(t.size(), 3u);
    }
    // The order is part of the check, not just the set of names, so a new tool also has to be
    // added here at its place, and to the count above.
    EXPECT_EQ(names, (std::vector<std::string>{"list_collections", "list_requests", "get_request", "send_request",
                         "send_adhoc", "create_request", "update_request", "delete_request", "get_last_response",
                         "list_environments", "set_active_environment", "set_variable", "update_collection",
                         "import_curl", "generate_code", "export_postman", "oauth_token"}));
    // Returns a copy of the entry, or a null JSON value if no tool has the name, in which case the
    // comparisons below fail instead of reading past the table.
    auto find = [&](const std::string& name) {
        for (const auto& t : tools) {
            if (t["name"] == name) return t;
        }
        return JSON();
    };
    EXPECT_EQ(JSONText::encode(find("list_collections")["inputSchema"]), R"({"properties":{},"type":"object"})");
    // A tool whose arguments are all optional leaves "required" out altogether instead of giving
    // an empty array.
    for (const char* name : {"list_requests", "list_environments", "oauth_token"}) {
        EXPECT_FALSE(find(name)["inputSchema"].contains("required")) << name;
    }
    // The whole member is compared, which shows that these two have no description, while
    // send_request describes the same argument. Below, "query" does have a description, but an
    // empty one.
    EXPECT_EQ(find("send_adhoc")["inputSchema"]["properties"]["maxBodyChars"], JSON::parse(R"({"type":"integer"})"));
    EXPECT_EQ(find("get_last_response")["inputSchema"]["properties"]["maxBodyChars"], JSON::parse(R"({"type":"integer"})"));
    EXPECT_EQ(find("send_request")["inputSchema"]["properties"]["maxBodyChars"]["description"],
        "Truncate the body after this many characters (default 20000)");
    EXPECT_EQ(find("update_request")["inputSchema"]["properties"]["query"],
        JSON::parse(R"({"type":"object","description":"","additionalProperties":{"type":"string"}})"));
    EXPECT_EQ(find("create_request")["inputSchema"]["required"], JSON::parse(R"(["collection","name","url"])"));
    // size() counts UTF-8 bytes, not characters, so an arrow or a long dash in a description would
    // add three.
    EXPECT_EQ(find("send_request")["description"].get<std::string>().size(), 227u);
    EXPECT_EQ(find("oauth_token")["description"].get<std::string>().size(), 452u);
    EXPECT_EQ(find("send_adhoc")["inputSchema"]["properties"]["headers"]["description"], "Header name \u2192 value");
    EXPECT_EQ(find("set_variable")["inputSchema"]["properties"]["collection"]["description"],
        "Collection name or id \u2014 sets a collection variable instead");
    // Members are written in alphabetical order, whatever order the table was built in. The
    // recorded reply in the next test depends on this.
    std::string written = JSONText::encode(find("get_request"));
    EXPECT_LT(written.find("\"description\""), written.find("\"inputSchema\""));
    EXPECT_LT(written.find("\"inputSchema\""), written.find("\"name\""));
    EXPECT_LT(written.find("\"properties\""), written.find("\"required\""));
    EXPECT_LT(written.find("\"required\""), written.find("\"type\":\"object\""));
}

TEST_F(ServerFixture, ToolsListReplyIsTheRecordedOne) {
    // The whole reply, byte for byte, as recorded from the tool table (with its line feed).
    std::ifstream in(std::string(DOVREMARK_FIXTURES) + "/server/tools-list-reply.json", std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration. Binary mode keeps the bytes as they are on disk.
    std::string recorded((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A fixture file that cannot be opened reads as an empty string, so this stops with a clear
    // cause before the comparison.
    ASSERT_FALSE(recorded.empty());
    EXPECT_EQ(server().handle(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})").value_or("") + "\n", recorded);

    // The same result under every kind of id, each echoed as the other replies echo it.
    const std::string head = R"({"id":1,"jsonrpc":"2.0",)";
    ASSERT_TRUE(recorded.starts_with(head));
    // What is left is the reply without its first 24 bytes (head) and without the final line feed:
    // a recording of N bytes gives N - 25. Joined to another id it must match the server's reply
    // exactly.
    const std::string rest = recorded.substr(head.size(), recorded.size() - head.size() - 1);
    for (const std::string id : {R"("a/b")", "0", "-3", "1.5", "1e400", "123456789012345678901234567890", "[1]",
             "{\"k\":null}", "true", R"("")"}) {
        const std::string expected = "{\"id\":" + id + ",\"jsonrpc\":\"2.0\"," + rest;
        // The id comes last in the input here yet first in the reply, and the params array is
        // ignored.
        EXPECT_EQ(server().handle(R"({"method":"tools/list","params":[],"id":)" + id + "}"), expected) << id;
    }
    EXPECT_EQ(server().handle(R"({"id":null,"method":"tools/list"})"), std::nullopt);
}

// MARK: - Look-ups and reading tools

class ReadingTest : public ServerFixture {
protected:
    // The workspace is built so that each look-up rule has a case: nested folders, two names that
    // differ only in case, disabled rows, empty keys and a repeated key.
    void SetUp() override {
        ServerFixture::SetUp();
        // Shop: Top, Orders/Admin/Deep; Other: "Login" and "LOGIN" spread over two collections.
        Workspace ws;
        APICollection shop = makeCollection("Shop");
        // Only "host" should be listed: "token" is switched off and the second row has no key.
        shop.variables = KeyValues{KeyValue::make("token", "t", false), KeyValue::make("", "x"), KeyValue::make("host", "h")};
        shop.baseURL = "https://shop.example";
        top = makeRequest("Top", "/top");
        deep = makeRequest("Deep", "/deep");
        login1 = makeRequest("Login", "/login");
        Folder admin{UUID::random(), "Admin", CollectionItems{CollectionItem(deep)}};
        Folder orders{UUID::random(), "Orders", CollectionItems{CollectionItem(admin)}};
        shop.items = CollectionItems{CollectionItem(top), CollectionItem(orders), CollectionItem(login1)};
        APICollection other = makeCollection("Other");
        login2 = makeRequest("LOGIN", "/login2");
        other.items = CollectionItems{CollectionItem(login2), CollectionItem(makeRequest("Logout", "/out"))};
        ws.collections = CowVector<APICollection>{shop, other};
        // "host" appears twice to show which value a listing reports, and "off" is disabled so
        // that it should not appear.
        APIEnvironment dev{UUID::random(), "Dev",
            KeyValues{KeyValue::make("apiKey", "secret"), KeyValue::make("host", "a"), KeyValue::make("host", "b"),
                KeyValue::make("off", "x", false)}};
        ws.environments = CowVector<APIEnvironment>{dev};
        ws.activeEnvironmentID = UUID::random();  // names no environment
        store().setWorkspace(ws);
        shopID = shop.id;
    }
    // Ids are random on each run, so the requests are kept here for the tests to compare against.
    APIRequest top, deep, login1, login2;
    UUID shopID;
};

TEST_F(ReadingTest, FindRequestByIdNameAndUniquePart) {
    auto find = [&](const JSON& v) { return ToolLookups::findRequest(store(), &v); };
    // Returns the message of the error thrown, or "found" if the look-up succeeded. A discarded
    // JSON value stands for an absent argument and is passed as a null pointer. "found" is wrapped
    // in std::string so that both returns deduce the same type.
    auto error = [&](const JSON& v) {
        try {
            ToolLookups::findRequest(store(), v.is_discarded() ? nullptr : &v);
        } catch (const MCPServer::MCPError& e) {
            EXPECT_EQ(e.code(), -32602);
            return e.message();
        }
        return std::string("found");
    };
    // Ids and whole names match without regard to case. "Logo" is a whole name nowhere but is part
    // of "Logout" alone, so it is accepted.
    EXPECT_EQ(find(JSON(deep.id.lowercaseString())).id, deep.id);
    EXPECT_EQ(find(JSON("deep")).id, deep.id);
    EXPECT_EQ(find(JSON("Logo")).name, "Logout");  // unique part
    EXPECT_EQ(find(JSON("TOP")).id, top.id);
    // A wrong type, null, an empty string and an absent argument all count as no request given,
    // not as a failed search.
    for (const JSON& v : {JSON(5), JSON(nullptr), JSON(""), JSON(JSON::value_t::discarded)}) {
        EXPECT_EQ(error(v), "request is required (id or name)");
    }
    // Whole names that clash are reported with their ids, in workspace order: Shop comes before
    // Other, so login1 is first.
    EXPECT_EQ(error(JSON("login")),
        "2 requests are named login; use an id: " + login1.id.string() + ", " + login2.id.string());
    // "o" is part of several names, Top and Logout among them. A part that is not unique is
    // reported as no match, without a list of candidates.
    EXPECT_EQ(error(JSON("o")), "No request matches o. Use list_requests.");
    std::string unknown = UUID::random().string();
    EXPECT_EQ(error(JSON(unknown)), "No request matches " + unknown + ". Use list_requests.");
}

TEST_F(ReadingTest, ListCollectionsRequestsAndEnvironments) {
    JSON collections = JSON::parse(callTool("list_collections", JSON::object()).first);
    ASSERT_EQ(collections.size(), 2u);
    // The count of 3 includes Deep, which sits two folders down. Variables are given by name only,
    // without their values.
    EXPECT_EQ(collections[0], (JSON{{"id", shopID.string()}, {"name", "Shop"}, {"requests", 3},
                                  {"baseUrl", "https://shop.example"}, {"variables", JSON::array({"host"})},
                                  {"defaultAuth", "none"}}));

    JSON requests = JSON::parse(callTool("list_requests", JSON::object()).first);
    // Folders are walked where they stand, so Deep comes second, between Top and Login. The path
    // names the containers and leaves out the request itself.
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[0]["path"], "Shop");
    EXPECT_EQ(requests[1]["name"], "Deep");
    EXPECT_EQ(requests[1]["path"], "Shop / Orders / Admin");
    EXPECT_EQ(requests[1]["id"], deep.id.string());
    JSON onlyShop = JSON::parse(callTool("list_requests", {{"collection", shopID.lowercaseString()}}).first);
    EXPECT_EQ(onlyShop.size(), 3u);
    EXPECT_EQ(JSON::parse(callTool("list_requests", {{"collection", "oTHER"}}).first).size(), 2u);
    // An empty collection name is not the same as leaving the argument out. It is looked up,
    // fails, and leaves a gap in the message.
    EXPECT_EQ(callTool("list_requests", {{"collection", ""}}),
        std::make_pair(std::string("Error: No collection named . Use list_collections."), true));

    // Only the boolean true reveals; the string "yes" does not. The repeated "host" shows its last
    // value, "b", the disabled row is gone, and "active" is false because the workspace's active
    // id matches no environment.
    JSON masked = JSON::parse(callTool("list_environments", {{"reveal", "yes"}}).first);
    EXPECT_EQ(masked, JSON::parse(R"([{"active":false,"name":"Dev","variables":{"apiKey":"••••••","host":"b"}}])"));
    JSON revealed = JSON::parse(callTool("list_environments", {{"reveal", true}}).first);
    EXPECT_EQ(revealed[0]["variables"]["apiKey"], "secret");
}

TEST_F(ReadingTest, GetRequestDescribesTheRequest) {
    // The copy keeps the id of Deep, which is how update() replaces the stored request.
    APIRequest r = deep;
    // Of two enabled headers with the same key the first one is described, "a" here, unlike
    // environment variables, where the last wins. Rows that are disabled or have no header name
    // are left out, but the form row with an empty key is kept.
    r.headers = KeyValues{KeyValue::make("Accept", "a"), KeyValue::make("Accept", "b"), KeyValue::make("", "x"),
        KeyValue::make("Off", "x", false)};
    r.body.kind = BodyKind::multipart;
    r.body.form = KeyValues{KeyValue::make("", "e"), KeyValue::make("f", "@/x")};
    r.auth.kind = AuthKind::inherit;
    // The token must not show up: comparing the whole object below proves that auth is described
    // by its kind alone.
    r.auth.token = "hidden";
    store().update(r);
    JSON d = JSON::parse(callTool("get_request", {{"request", "Deep"}}).first);
    EXPECT_EQ(d, (JSON{{"id", deep.id.string()}, {"name", "Deep"}, {"method", "GET"}, {"url", "/deep"},
                     {"query", JSON::object()}, {"headers", {{"Accept", "a"}}}, {"auth", "inherit"},
                     {"followRedirects", true}, {"timeout", 30.0}, {"collection", "Shop"}, {"bodyKind", "multipart"},
                     {"body", {{"", "e"}, {"f", "@/x"}}}}));
    // Without a body or notes the members are absent, not null or empty.
    JSON plain = JSON::parse(callTool("get_request", {{"request", "top"}}).first);
    EXPECT_FALSE(plain.contains("bodyKind"));
    EXPECT_FALSE(plain.contains("body"));
    EXPECT_FALSE(plain.contains("notes"));
}

// MARK: - Editing tools

class EditingTest : public ServerFixture {
protected:
    void SetUp() override {
        ServerFixture::SetUp();
        Workspace ws;
        APICollection shop = makeCollection("Shop");
        // Kept as a field so that a test can find the folder by id after the workspace has been
        // stored.
        nested = Folder{UUID::random(), "Nested", {}};
        Folder outer{UUID::random(), "Outer", CollectionItems{CollectionItem(nested)}};
        APIRequest text = makeRequest("Texty", "/t");
        text.body.kind = BodyKind::text;
        text.body.raw = "old";
        APIRequest plain = makeRequest("Plain", "/p");
        plain.query = KeyValues{KeyValue::make("q", "1")};
        shop.items = CollectionItems{CollectionItem(outer), CollectionItem(text), CollectionItem(plain)};
        ws.collections = CowVector<APICollection>{shop};
        store().setWorkspace(ws);
        // This puts a workspace.json on disk before any edit; the last test removes that file.
        ASSERT_TRUE(store().saveNow());
    }
    // The look-up wants a pointer to a JSON value. The temporary unique_ptr lives until the end of
    // the full expression, so the value is still there while findRequest reads it. A name without
    // a match throws.
    APIRequest saved(const std::string& name) { return ToolLookups::findRequest(store(), std::make_unique<JSON>(name).get()); }
    Folder nested;
};

TEST_F(EditingTest, CreateRequestDefaultsAndFolders) {
    // With no arguments at all the request still lands somewhere: a new "Agent" collection is
    // appended, which is why back() finds it.
    auto [text, isError] = callTool("create_request", JSON::object());
    ASSERT_FALSE(isError) << text;
    JSON answer = JSON::parse(text);
    EXPECT_EQ(answer["collection"], "Agent");
    EXPECT_EQ(answer["name"], "New Request");
    auto agent = store().workspace().collections.back();
    EXPECT_EQ(agent.name, "Agent");
    EXPECT_EQ(agent.icon, "square.stack.3d.up.fill");
    EXPECT_EQ(agent.color, "indigo");
    const APIRequest* r = agent.items[0].request();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->method, HTTPMethod::get);
    EXPECT_EQ(r->auth.kind, AuthKind::inherit);
    EXPECT_TRUE(r->followRedirects);
    EXPECT_EQ(r->timeout, 30);
    // The first quote in the answer is also where "collection" starts, so it is the first member.
    EXPECT_EQ(text.find("\"collection\""), text.find('"'));  // members sorted: collection, id, name

    // The folder is found by name at any depth and in any case, here inside Outer. Without a
    // bodyKind, a body that looks like JSON is stored as JSON. An empty bearerToken is still a
    // given one: it selects bearer with an empty token instead of inherit.
    callTool("create_request", {{"collection", "shop"}, {"folder", "NESTED"}, {"name", "InNested"}, {"method", "patch"},
                                   {"body", "{\"a\":1}"}, {"bearerToken", ""}});
    APIRequest inNested = saved("InNested");
    EXPECT_EQ(inNested.method, HTTPMethod::patch);
    EXPECT_EQ(inNested.body.kind, BodyKind::json);
    EXPECT_EQ(inNested.auth.kind, AuthKind::bearer);
    EXPECT_EQ(inNested.auth.token, "");
    auto folder = store().folder(nested.id);
    ASSERT_TRUE(folder);
    EXPECT_TRUE(Tree::containsRequest(folder->second.items, inNested.id));

    // An unknown folder is created at the end of the collection's top level, and an unknown method
    // falls back to GET. The text a=1&b=2 is split into two form rows.
    callTool("create_request", {{"collection", "Shop"}, {"folder", "Fresh"}, {"name", "InFresh"}, {"method", "BREW"},
                                   {"body", "a=1&b=2"}, {"bodyKind", "formURLEncoded"}});
    APIRequest inFresh = saved("InFresh");
    EXPECT_EQ(inFresh.method, HTTPMethod::get);
    EXPECT_EQ(inFresh.body.form.size(), 2u);
    auto shop = ToolLookups::findCollection(store(), "Shop");
    ASSERT_TRUE(shop.items.back().isFolder());
    EXPECT_EQ(shop.items.back().name(), "Fresh");
    EXPECT_EQ(shop.items.back().folder()->items[0].id(), inFresh.id);

    // Saved at once: a second store on the folder sees the change.
    WorkspaceStore other(folder_);
    EXPECT_EQ(other.workspace().collections.size(), 2u);
}

TEST_F(EditingTest, UpdateRequestChangesOnlyWhatIsGiven) {
    // An unknown method leaves the old one, but an empty name is taken as given. The request can
    // then no longer be found as "Plain", so it is read by position: Outer, Texty, Plain.
    callTool("update_request", {{"request", "Plain"}, {"method", "nope"}, {"name", ""}});
    auto r = store().workspace().collections[0].items[2].request();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->name, "");
    EXPECT_EQ(r->method, HTTPMethod::get);
    EXPECT_EQ(r->query.size(), 1u);  // no "query" member: rows stay

    // A change replaces the stored request: keep its id, not a pointer into the old workspace.
    const UUID requestID = r->id;
    std::string id = requestID.string();
    // A null query is a given one and clears the rows, in contrast to leaving the member out.
    callTool("update_request", {{"request", id}, {"query", nullptr}});
    EXPECT_TRUE(store().request(requestID)->query.empty());
    // Rows follow the sorted order of the JSON keys, not the order written, so "a" comes before
    // "z". The number 2 is stored as the text "2".
    callTool("update_request", {{"request", id}, {"query", {{"z", "1"}, {"a", 2}}}});
    auto q = store().request(requestID)->query;
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0].key, "a");
    EXPECT_EQ(q[0].value, "2");

    // Body: the current kind stays; "none" clears; a kind without a body changes nothing.
    callTool("update_request", {{"request", "Texty"}, {"body", "{\"looks\":\"json\"}"}});
    EXPECT_EQ(saved("Texty").body.kind, BodyKind::text);
    EXPECT_EQ(saved("Texty").body.raw, "{\"looks\":\"json\"}");
    callTool("update_request", {{"request", "Texty"}, {"bodyKind", "xml"}});
    EXPECT_EQ(saved("Texty").body.kind, BodyKind::text);
    // "none" wins over the body sent with it: the stored body is back to its default and the
    // answer has no body member.
    auto [text, isError] = callTool("update_request", {{"request", "Texty"}, {"bodyKind", "none"}, {"body", "x"}});
    EXPECT_FALSE(isError);
    EXPECT_EQ(saved("Texty").body, RequestBody{});
    EXPECT_FALSE(JSON::parse(text).contains("body"));
    // An update never guesses a kind as create_request does. After "none" the text "{}" is stored
    // while the kind stays none.
    callTool("update_request", {{"request", "Texty"}, {"body", "{}"}});
    EXPECT_EQ(saved("Texty").body.kind, BodyKind::none);
    EXPECT_EQ(saved("Texty").body.raw, "{}");
}

TEST_F(EditingTest, DeleteRequestTakesAnIdOrAWholeNameOnly) {
    APIRequest texty = saved("Texty");
    // The four ways of naming nothing must all fail before any request is touched.
    const JSON unnamed[] = {JSON::object(), JSON{{"request", 5}}, JSON{{"request", ""}}, JSON{{"request", nullptr}}};
    for (const JSON& arguments : unnamed) {
        EXPECT_EQ(callTool("delete_request", arguments),
            std::make_pair(std::string("Error: request is required (id or name)"), true)) << arguments;
    }
    // A part of one name finds the request for reading, but deleting says why it refuses.
    EXPECT_EQ(callTool("delete_request", {{"request", "Text"}}),
        std::make_pair(std::string("Error: No request is named Text; deleting needs the exact name or the id. "
                                   "Use list_requests."), true));
    EXPECT_EQ(callTool("delete_request", {{"request", "Nothing like it"}}),
        std::make_pair(std::string("Error: No request matches Nothing like it. Use list_requests."), true));
    // Checked between the refusals and the real deletion, to show that none of the calls above
    // removed the request.
    EXPECT_TRUE(store().request(texty.id));
    // A whole name matches in any case, and the answer gives the stored spelling and the id.
    EXPECT_EQ(callTool("delete_request", {{"request", "TEXTY"}}),
        std::make_pair("Deleted Texty (" + texty.id.string() + ")", false));
    EXPECT_FALSE(store().request(texty.id));
    APIRequest plain = saved("Plain");
    EXPECT_EQ(callTool("delete_request", {{"request", plain.id.lowercaseString()}}).first,
        "Deleted Plain (" + plain.id.string() + ")");
}

TEST_F(EditingTest, EnvironmentsAndVariables) {
    // Leaving out the environment is how the active one is cleared; it is not an error.
    EXPECT_EQ(callTool("set_active_environment", JSON::object()).first, "Active environment cleared.");
    // No active environment: one "Default" is made and stays the one used, also when the
    // workspace names an active id that no environment has.
    Workspace ws = store().workspace();
    ws.activeEnvironmentID = UUID::random();
    store().setWorkspace(ws);
    EXPECT_EQ(callTool("set_variable", {{"key", "k"}, {"value", "v"}}).first, "Set k in environment Default");
    // The second call has to reuse the Default made by the first, giving one environment with two
    // variables. An empty value is valid; only a missing one is refused below.
    EXPECT_EQ(callTool("set_variable", {{"key", "k2"}, {"value", ""}}).first, "Set k2 in environment Default");
    ASSERT_EQ(store().workspace().environments.size(), 1u);
    EXPECT_EQ(store().activeEnvironment()->variables.size(), 2u);

    EXPECT_EQ(callTool("set_active_environment", {{"environment", "DEFAULT"}}).first, "Active environment: Default");
    EXPECT_EQ(callTool("set_active_environment", {{"environment", "Prod"}}),
        std::make_pair(std::string("Error: No environment named Prod"), true));
    EXPECT_EQ(callTool("set_variable", {{"key", "k"}}),
        std::make_pair(std::string("Error: key and value are required"), true));
    // A named environment has to exist already. Only a call without a name creates Default.
    EXPECT_EQ(callTool("set_variable", {{"key", "k"}, {"value", "v"}, {"environment", "Prod"}}).first,
        "Error: No environment named Prod");
    // The collection takes precedence: the unknown Prod would be an error if it were looked at,
    // yet the call succeeds.
    EXPECT_EQ(callTool("set_variable", {{"key", "h"}, {"value", "1"}, {"collection", "shop"}, {"environment", "Prod"}})
                  .first,
        "Set h on collection Shop");
    EXPECT_EQ(ToolLookups::findCollection(store(), "Shop").variables[0].key, "h");
    // An empty key is accepted and leaves two spaces in the message. Default is still active after
    // the failed switch to Prod.
    EXPECT_EQ(callTool("set_variable", {{"key", "", }, {"value", "e"}}).first, "Set  in environment Default");
}

TEST_F(EditingTest, UpdateCollection) {
    // An empty name is ignored and "Shop" stays, unlike update_request, which stores it. An empty
    // baseUrl does count and clears the address, as the second call shows.
    JSON answer = JSON::parse(callTool("update_collection", {{"collection", "Shop"}, {"name", ""}, {"baseUrl", "https://x.example"}, {"notes", "n"}}).first);
    EXPECT_EQ(answer["name"], "Shop");
    EXPECT_EQ(answer["baseUrl"], "https://x.example");
    EXPECT_EQ(ToolLookups::findCollection(store(), "Shop").notes, "n");
    callTool("update_collection", {{"collection", "Shop"}, {"baseUrl", ""}, {"name", "Store"}});
    EXPECT_EQ(ToolLookups::findCollection(store(), "Store").baseURL, "");
    EXPECT_EQ(callTool("update_collection", JSON::object()).first, "Error: No collection named . Use list_collections.");
}

TEST_F(EditingTest, AChangeThatCannotBeSavedIsAnError) {
    // A directory in the place of workspace.json makes the save fail. The file must go first,
    // because create_directory cannot replace it.
    std::filesystem::remove(folder_ + "/workspace.json");
    std::filesystem::create_directory(folder_ + "/workspace.json");
    // The tool must report the failed write instead of answering as if the request had been
    // stored. Only the start of the message is compared, so the reason after it may vary.
    auto [text, isError] = callTool("create_request", {{"collection", "Shop"}, {"name", "Lost"}});
    EXPECT_TRUE(isError);
    EXPECT_TRUE(text.starts_with("Error: Couldn't save workspace: ")) << text;
}
