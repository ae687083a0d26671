// The conversions the tools share: argument objects and form text to rows, bodies, per-call
// variables, secret names, and the response description.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Model/StoredResponse.h"
#include "Platform/Text/Dates.h"
#include "Server/ToolConversions.h"

using namespace dovremark;
using JSON = nlohmann::json;

// Pins how tool arguments become rows, bodies and variables, and how a stored response becomes a
// JSON description. The tests call ToolConversions directly with literal input, so they need
// neither a store nor a server and share no state. Most compare a complete list or object, so that
// an extra, missing or misplaced entry fails as well as a wrong value.
TEST(ConversionsTest, KeyValueRowsFromAnObject) {
    // The names are out of order on purpose: nlohmann::json keeps object members sorted, so the
    // rows come out as "", a, arr, b, f, o, z.
    JSON in = JSON::parse(R"({"z":true,"b":2,"a":null,"o":{"y":"a/b","x":1},"arr":[1.5,"s"],"":"empty","f":2.0})");
    auto rows = ToolConversions::kv(&in);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& r : rows) {
        got.emplace_back(r.key, r.value);
        EXPECT_TRUE(r.enabled);
    }
    // A null becomes the word "null", 2.0 loses its fraction, and a nested value becomes compact
    // JSON with its slash escaped. An empty name still gives a row.
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"", "empty"}, {"a", "null"},
                       {"arr", "[1.5,\"s\"]"}, {"b", "2"}, {"f", "2"}, {"o", R"({"x":1,"y":"a\/b"})"}, {"z", "true"}}));
    // Valid JSON that is not an object gives no rows and no exception.
    for (const char* other : {"\"text\"", "[1]", "3"}) {
        JSON v = JSON::parse(other);
        EXPECT_TRUE(ToolConversions::kv(&v).empty());
    }
    EXPECT_TRUE(ToolConversions::kv(nullptr).empty());
}

TEST(ConversionsTest, FormPairs) {
    struct Case {
        std::string text;
        std::vector<std::pair<std::string, std::string>> rows;
    };
    // Empty parts between ampersands are dropped and leading equals signs skipped; after that the
    // first equals sign divides, so "k=v=w" has the value "v=w". A plus sign stays a plus sign,
    // and a bad escape such as %zz stays as text. A lone "=" gives one empty row, empty text none.
    const Case cases[] = {
        {"a=1&&b=2", {{"a", "1"}, {"b", "2"}}},
        {"flag", {{"flag", ""}}},
        {"==k=v", {{"k", "v"}}},
        {"k=v=w", {{"k", "v=w"}}},
        {"name=J%C3%B6rg+M", {{"name", "J\u00f6rg+M"}}},
        {"bad=%zz&pct=100%", {{"bad", "%zz"}, {"pct", "100%"}}},
        {"=", {{"", ""}}},
        {"", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, std::string>> got;
        for (const auto& r : ToolConversions::formPairs(c.text)) got.emplace_back(r.key, r.value);
        EXPECT_EQ(got, c.rows) << c.text;
    }
}

TEST(ConversionsTest, MakeBody) {
    // Without a kind the text decides: leading spaces are skipped to find the bracket, yet stay in
    // raw. A leading line feed is not skipped, so the next case is plain text.
    auto b = ToolConversions::makeBody("  [1]", std::nullopt);
    EXPECT_EQ(b.kind, BodyKind::json);
    EXPECT_EQ(b.raw, "  [1]");
    EXPECT_EQ(ToolConversions::makeBody("\n{}", std::nullopt).kind, BodyKind::text);
    EXPECT_EQ(ToolConversions::makeBody("{}", std::string_view("JSON")).kind, BodyKind::json);  // unknown kind: inferred
    // Kind names are case-sensitive: "Xml" is unknown, and "plain" is then inferred to be text.
    EXPECT_EQ(ToolConversions::makeBody("plain", std::string_view("Xml")).kind, BodyKind::text);
    EXPECT_EQ(ToolConversions::makeBody("{}", std::string_view("xml")).kind, BodyKind::xml);
    auto form = ToolConversions::makeBody("a=1&b=2", std::string_view("formURLEncoded"));
    EXPECT_EQ(form.kind, BodyKind::formURLEncoded);
    // A form body lives in its rows alone; raw stays empty.
    EXPECT_EQ(form.raw, "");
    EXPECT_EQ(form.form.size(), 2u);
}

TEST(ConversionsTest, UpsertAndSecretNames) {
    // The key "k" is there twice, the first time disabled. Upsert takes the first match even so,
    // enables it, keeps its id and leaves the second row alone.
    KeyValues rows{KeyValue::make("k", "1", false), KeyValue::make("k", "2"), KeyValue::make("other", "x")};
    UUID firstID = rows[0].id;
    ToolConversions::upsert(rows, "k", "new");
    EXPECT_EQ(rows[0].id, firstID);
    EXPECT_EQ(rows[0].value, "new");
    EXPECT_TRUE(rows[0].enabled);
    EXPECT_EQ(rows[1].value, "2");
    // Keys are compared with case, so "K" matches nothing and becomes a fourth row.
    ToolConversions::upsert(rows, "K", "upper");
    EXPECT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[3].key, "K");

    // Case is ignored here, and an ending in "key" is enough, which is why "monkey" counts.
    for (const char* secret : {"Authorization", "API-KEY", "client_secret", "monkey", "ACCESS_TOKEN", "passwd", "Credentials"}) {
        EXPECT_TRUE(ToolConversions::looksSecret(secret)) << secret;
    }
    // "keyboard" contains "key" but does not end in it, so a plain substring search would fail
    // here.
    for (const char* plain : {"user", "baseUrl", "keyboard", "host"}) EXPECT_FALSE(ToolConversions::looksSecret(plain)) << plain;
}

TEST(ConversionsTest, StringifyAndCharacterPrefix) {
    EXPECT_EQ(ToolConversions::stringify(JSON(7)), "7");
    EXPECT_EQ(ToolConversions::stringify(JSON(true)), "true");
    EXPECT_EQ(ToolConversions::stringify(JSON::parse(R"({"b":1,"a":2})")), R"({"a":2,"b":1})");
    // A string comes back bare, without quotes and with its slash unescaped.
    EXPECT_EQ(ToolConversions::stringify(JSON("a/b")), "a/b");
    // Inside compact JSON a slash is escaped, in per-call variables as in header rows.
    JSON perCall = JSON::parse(R"({"obj":{"u":"a/b"},"s":"c/d"})");
    std::map<std::string, std::string> values;
    for (const auto& row : ToolConversions::perCallVariables(perCall)) values[row.key] = row.value;
    EXPECT_EQ(values, (std::map<std::string, std::string>{{"obj", R"({"u":"a\/b"})"}, {"s", "c/d"}}));
}

TEST(ResponseDescriptionTest, MembersLimitsAndBodies) {
    StoredResponse r;
    r.id = UUID::random();
    r.requestID = UUID::random();
    // The fraction is cut, not rounded: .7 still gives second 20 below.
    r.sentAt = dates::fromSecondsSince1970(1700000000.7);
    r.method = HTTPMethod::delete_;
    r.url = "https://example.com/a/b";
    r.status = 404;
    // The second "X" is disabled, so the description shows only the value "1".
    r.headers = KeyValues{KeyValue::make("Content-Type", "application/json"), KeyValue::make("X", "1"),
        KeyValue::make("X", "2", false)};
    r.body = "42";
    // 1999.6 milliseconds are reported as 1999, again cut and not rounded.
    r.duration = 1.9996;
    JSON d = ToolConversions::describe(r, 20000);
    EXPECT_EQ(d, (JSON{{"status", 404}, {"statusText", HTTPStatus::reasonPhrase(404)}, {"durationMs", 1999}, {"bytes", 2},
                     {"url", "https://example.com/a/b"}, {"method", "DELETE"}, {"sentAt", "2023-11-14T22:13:20Z"},
                     {"headers", {{"Content-Type", "application/json"}, {"X", "1"}}}, {"body", 42}}));

    // The same response is used to the end, so its JSON content type also applies to the bodies
    // below.
    r.duration = -0.5;  // a clock that went backwards
    r.error = "The network connection was lost.";
    r.body = "\u00e9t\u00e9!";  // four characters in six bytes
    // The limit counts characters, not bytes: 3 keeps the first three of four, which are five of
    // the six bytes. bodyChars and bytes still give the full size.
    d = ToolConversions::describe(r, 3);
    EXPECT_EQ(d["durationMs"], 0);
    EXPECT_EQ(d["error"], "The network connection was lost.");
    EXPECT_EQ(d["body"], "\u00e9t\u00e9");
    EXPECT_EQ(d["bodyTruncated"], true);
    EXPECT_EQ(d["bodyChars"], 4);
    EXPECT_EQ(d["bytes"], 6);

    r.body = "";
    // With an empty body nothing is cut, even at limit 0, so the truncation mark is absent.
    d = ToolConversions::describe(r, 0);
    EXPECT_EQ(d["body"], "");
    EXPECT_FALSE(d.contains("bodyTruncated"));
    // A body nested deeper than the server reads stays text, as it came.
    r.body = std::string(600, '[') + std::string(600, ']');
    // The 1200 characters are far below the limit, so it is the depth that keeps this body as
    // text.
    EXPECT_EQ(ToolConversions::describe(r, 20000)["body"], r.body);
    r.body = std::string(10, '[') + std::string(10, ']');
    EXPECT_TRUE(ToolConversions::describe(r, 20000)["body"].is_array());
    r.body = "\xff{";  // invalid UTF-8 claiming JSON stays (repaired) text
    d = ToolConversions::describe(r, 100);
    EXPECT_EQ(d["body"], "\ufffd{");
}
