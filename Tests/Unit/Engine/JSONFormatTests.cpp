/*
 * Checks the exact output of the JSON text formatter, the size and duration formatter, and the
 * flattener that turns a parsed value into display rows. The formatter works on raw text, so its
 * tests feed it broken input as well as good; the flattener works on a JSONValue, so its tests
 * parse first. Expected tokens and rows are mostly spelled out in full and compared with ==, which
 * makes a change of kind, spacing or row field show up. The tests near the end put the parser, the
 * formatter and the flattener through the same very deep or 64 MiB input and compare their results
 * with one another.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Engine/JSONFormat.h"

using namespace dovremark;
using Kind = JSONFormat::TokenKind;

namespace {

// The layout shared by the token tests: two spaces a level, a newline between lines and one space
// after a colon.
std::vector<JSONFormat::Token> pretty(std::string_view text) { return JSONFormat::tokens(text, "  ", "\n", " "); }

std::vector<Kind> kinds(const std::vector<JSONFormat::Token>& tokens) {
    std::vector<Kind> out;
    for (const auto& t : tokens) out.push_back(t.kind);
    return out;
}

TEST(JSONFormat, PrettyPrintsCompactText) {
    EXPECT_EQ(JSONFormat::prettyPrinted("{\"a\":1,\"b\":[1,2],\"c\":{}}", "  "),
        "{\n"
        "  \"a\": 1,\n"
        "  \"b\": [\n"
        "    1,\n"
        "    2\n"
        "  ],\n"
        "  \"c\": {}\n"
        "}");
    auto tokens = pretty("{\"a\":1,\"b\":[true]}");
    // Layout has no tokens of its own. A comma or opening bracket carries the newline and indent
    // that follow it, and a closing bracket carries those that precede it, so joining the texts in
    // order gives the laid-out document.
    std::vector<JSONFormat::Token> expected = {{"{\n  ", Kind::punctuation}, {"\"a\"", Kind::key},
        {": ", Kind::punctuation}, {"1", Kind::number}, {",\n  ", Kind::punctuation}, {"\"b\"", Kind::key},
        {": ", Kind::punctuation}, {"[\n    ", Kind::punctuation}, {"true", Kind::literal},
        {"\n  ]", Kind::punctuation}, {"\n}", Kind::punctuation}};
    EXPECT_EQ(tokens, expected);
    EXPECT_TRUE(pretty("").empty());
    EXPECT_TRUE(pretty(" \n\t\r ").empty());
    EXPECT_EQ(JSONFormat::prettyPrinted("[1,[2]]", "\t"), "[\n\t1,\n\t[\n\t\t2\n\t]\n]");
}

TEST(JSONFormat, BrokenTextIsLaidOutAsFarAsItGoes) {
    struct Case {
        std::string input;
        std::vector<JSONFormat::Token> tokens;
    };
    // The formatter never refuses text. An unterminated string runs to the end of the input and
    // stays a string. A closing bracket with nothing open leaves the depth at zero: after "]]" the
    // next "[" still indents by one level. Bytes that are not UTF-8 come out as U+FFFD, so a lone
    // \xC3 before x is replaced while the x survives. White space between two values is dropped
    // with nothing put in its place.
    const std::vector<Case> cases = {
        {"\"abc", {{"\"abc", Kind::string}}},
        {"\"a\\\"b", {{"\"a\\\"b", Kind::string}}},
        {"\"a\\", {{"\"a\\", Kind::string}}},
        {"{\"a\":[1", {{"{\n  ", Kind::punctuation}, {"\"a\"", Kind::key}, {": ", Kind::punctuation},
                          {"[\n    ", Kind::punctuation}, {"1", Kind::number}}},
        {"{\"a\"::\"b\"}", {{"{\n  ", Kind::punctuation}, {"\"a\"", Kind::key}, {": ", Kind::punctuation},
                               {": ", Kind::punctuation}, {"\"b\"", Kind::string}, {"\n}", Kind::punctuation}}},
        {"{\n\n}", {{"{}", Kind::punctuation}}},
        {"[ \t]", {{"[]", Kind::punctuation}}},
        {"{", {{"{\n  ", Kind::punctuation}}},
        {"]", {{"\n]", Kind::punctuation}}},
        {"]][1]", {{"\n]", Kind::punctuation}, {"\n]", Kind::punctuation}, {"[\n  ", Kind::punctuation},
                      {"1", Kind::number}, {"\n]", Kind::punctuation}}},
        {"{]", {{"{\n  ", Kind::punctuation}, {"\n]", Kind::punctuation}}},  // brackets need not match
        {"1,2", {{"1", Kind::number}, {",\n", Kind::punctuation}, {"2", Kind::number}}},
        {"\"\xFF\"", {{"\"\xEF\xBF\xBD\"", Kind::string}}},
        {"\xC3x", {{"\xEF\xBF\xBDx", Kind::number}}},
        {"\"a b\"  \"c\"", {{"\"a b\"", Kind::string}, {"\"c\"", Kind::string}}},
    };
    for (const Case& c : cases) EXPECT_EQ(pretty(c.input), c.tokens) << c.input;
}

TEST(JSONFormat, KeyAndStringKinds) {
    struct Case {
        std::string input;
        std::vector<Kind> kinds;
    };
    // Whether a string is a key depends on position alone. The flag is on after "{" and after a
    // comma in an object, and a colon turns it off, which is why {"a" "b"} without a colon gives
    // two keys. Among bare words, just the lowercase true, false and null are literals; everything
    // else, TRUE and undefined included, counts as a number.
    const Case cases[] = {
        {"{\"k\":\"v\",\"k2\":\"v2\"}", {Kind::punctuation, Kind::key, Kind::punctuation, Kind::string,
                                             Kind::punctuation, Kind::key, Kind::punctuation, Kind::string, Kind::punctuation}},
        {"[\"a\",\"b\"]", {Kind::punctuation, Kind::string, Kind::punctuation, Kind::string, Kind::punctuation}},
        {"{\"a\":[\"x\",\"y\"],\"b\":1}", {Kind::punctuation, Kind::key, Kind::punctuation, Kind::punctuation, Kind::string,
                                              Kind::punctuation, Kind::string, Kind::punctuation, Kind::punctuation, Kind::key,
                                              Kind::punctuation, Kind::number, Kind::punctuation}},
        // After a closing bracket the flag is off, until the next comma in an object.
        {"{\"a\":{} \"b\"}", {Kind::punctuation, Kind::key, Kind::punctuation, Kind::punctuation, Kind::string, Kind::punctuation}},
        {"{\"a\" \"b\"}", {Kind::punctuation, Kind::key, Kind::key, Kind::punctuation}},
        {"NaN - 1.2.3 undefined TRUE true false null", {Kind::number, Kind::number, Kind::number, Kind::number,
                                                           Kind::number, Kind::literal, Kind::literal, Kind::literal}},
    };
    for (const Case& c : cases) EXPECT_EQ(kinds(pretty(c.input)), c.kinds) << c.input;
}

TEST(JSONFormat, MinifiedKeepsWhiteSpaceInsideStringsOnly) {
    EXPECT_EQ(JSONFormat::minified("{ \"a b\" :\t[ 1 ,\n 2 ] ,\r\n \"c\" : { } }"), "{\"a b\":[1,2],\"c\":{}}");
    // The escaped quote must not end the string. If it did, the spaces around y would count as
    // layout and be lost.
    EXPECT_EQ(JSONFormat::minified("  \" x \\\" y \"  "), "\" x \\\" y \"");
    EXPECT_EQ(JSONFormat::minified(""), "");
}

TEST(JSONFormat, IsValidIsStrict) {
    struct Case {
        std::string text;
        bool valid;
    };
    // Unlike the formatter, isValid accepts strict JSON alone. A bare scalar is a whole document,
    // and a 30-digit number is valid although it fits no 64-bit integer. The 100,000 brackets must
    // give a plain false instead of running out of stack.
    const Case cases[] = {{"42", true}, {"\"s\"", true}, {" {\"a\":[1,2.5e3,null,true]} ", true}, {"[]", true},
        {"123456789012345678901234567890", true}, {"", false}, {"  ", false}, {"[1,]", false},
        {"{\"a\":1,}", false}, {"01", false}, {"1 2", false}, {"'a'", false}, {"\"\xFF\"", false},
        {"[1", false}, {"NaN", false}, {"\"\\q\"", false}, {std::string(100'000, '['), false}};
    // The text is cut to 40 characters so that a failure of the bracket case does not flood the
    // log.
    for (const Case& c : cases) EXPECT_EQ(JSONFormat::isValid(c.text), c.valid) << c.text.substr(0, 40);
}

TEST(JSONFormat, IsValidReadsTheWholeText) {
    using namespace std::string_literals;
    // A NUL byte is no end of the text: whatever follows the value, a NUL included, makes it
    // invalid, and a NUL is no white space or raw string content either. The first is
    // JSONTestSuite's n_multidigit_number_then_00.json.
    const std::string invalid[] = {"123\0"s, "{}\0 garbage"s, "\"a\"\0\"b\""s, "[1]\0"s, "\0"s, "\0[]"s, "[1,\0 2]"s,
        "\"a\0b\""s, "{} x"s, "[] []"s};
    // The s suffix on the literals keeps the bytes after an embedded NUL, which a plain C string
    // would lose. PrintToString makes those bytes visible in the message.
    for (const auto& text : invalid) EXPECT_FALSE(JSONFormat::isValid(text)) << testing::PrintToString(text);
    EXPECT_TRUE(JSONFormat::isValid("\"a\\u0000b\""));  // an escaped NUL inside a string is fine
    EXPECT_TRUE(JSONFormat::isValid(" [1] \r\n"));
}

TEST(JSONFormat, IndentationStopsGrowingBeyondTheReadersDepth) {
    std::string deep(600, '[');
    auto tokens = pretty(deep);
    ASSERT_EQ(tokens.size(), 600u);
    // Index 10 is the eleventh bracket, so the line after it stands at level 11: 11 * 2 = 22
    // spaces.
    EXPECT_EQ(tokens[10].text, "[\n" + std::string(22, ' '));
    // Without the cap the 600th bracket would be followed by 1200 spaces, and the output would
    // grow with the square of the depth.
    EXPECT_EQ(tokens[599].text, "[\n" + std::string(2 * JSONFormat::maxIndentDepth, ' '));
    std::string closed = JSONFormat::prettyPrinted(deep + "1" + std::string(600, ']'));
    // The cap changes white space alone; all 600 levels are still there once the layout is
    // stripped.
    EXPECT_EQ(JSONFormat::minified(closed), deep + "1" + std::string(600, ']'));
    // Below the cap the closing brackets step back out one level at a time.
    EXPECT_NE(closed.find("\n" + std::string(2 * 511, ' ') + "]"), std::string::npos);
}

TEST(ByteFormat, Durations) {
    EXPECT_EQ(ByteFormat::duration(0.25), "250 ms");
    // The unit is chosen before rounding: 0.9996 s is below one second, so it is shown in
    // milliseconds, and 999.6 rounds up to 1000.
    EXPECT_EQ(ByteFormat::duration(0.9996), "1000 ms");
    EXPECT_EQ(ByteFormat::duration(0), "0 ms");
    EXPECT_EQ(ByteFormat::duration(1), "1.00 s");
    EXPECT_EQ(ByteFormat::duration(75.5), "75.50 s");
}

TEST(ByteFormat, ByteCountsInBinaryUnits) {
    struct Case {
        std::int64_t bytes;
        std::string text;
    };
    // Units step by 1024. KB has no decimals, MB shows up to one and GB up to two, with trailing
    // zeros dropped: 1536 bytes are 1.5 KB and print as 2 KB, while 1536 * 1024 prints as 1.5 MB.
    // The sign is kept, and INT64_MAX, one byte short of 2^63, rounds to 8 EB.
    const Case cases[] = {{0, "0 bytes"}, {1, "1 byte"}, {2, "2 bytes"}, {1023, "1023 bytes"}, {1024, "1 KB"},
        {1536, "2 KB"}, {10 * 1024 + 100, "10 KB"}, {1024 * 1024, "1 MB"}, {1536 * 1024, "1.5 MB"},
        {std::int64_t(9) << 30, "9 GB"}, {(std::int64_t(9) << 30) + (std::int64_t(1) << 28), "9.25 GB"},
        {std::int64_t(3) << 40, "3 TB"}, {-2048, "-2 KB"}, {INT64_MAX, "8 EB"}};
    for (const Case& c : cases) EXPECT_EQ(ByteFormat::string(c.bytes), c.text) << c.bytes;
}

// ---- Tree rows ----

JSONRow row(std::string path, std::size_t depth, JSONRow::Kind kind, std::size_t childCount, bool comma,
    std::optional<std::string> key = std::nullopt, std::optional<std::size_t> index = std::nullopt,
    std::optional<JSONValue> value = std::nullopt, bool collapsed = false) {
    JSONRow r;
    bool closing = kind == JSONRow::Kind::closeObject || kind == JSONRow::Kind::closeArray;
    // The opening and closing rows of a container share one path, so the closing row needs a
    // suffix for an id of its own. This has to run before path is moved from on the next line.
    r.id = closing ? path + "/close" : path;
    r.path = std::move(path);
    r.depth = depth;
    r.key = std::move(key);
    r.index = index;
    r.kind = kind;
    r.value = std::move(value);
    r.childCount = childCount;
    r.hasTrailingComma = comma;
    r.collapsed = collapsed;
    return r;
}

TEST(JSONTreeFlattener, RowsOfSmallValues) {
    using K = JSONRow::Kind;
    JSONValue empty = JSONParser::parse("{}");
    // An empty container is one opening row without a closing row.
    EXPECT_EQ(JSONTreeFlattener::rows(empty), std::vector<JSONRow>{row("$", 0, K::openObject, 0, false, {}, {}, empty)});

    JSONValue pair = JSONParser::parse("[1,2]");
    // The comma flag goes to each child but the last. The closing row repeats the child count and
    // has no key, index or value.
    std::vector<JSONRow> expected = {row("$", 0, K::openArray, 2, false, {}, {}, pair),
        row("$[0]", 1, K::scalar, 0, true, {}, 0, pair.elements()[0]),
        row("$[1]", 1, K::scalar, 0, false, {}, 1, pair.elements()[1]), row("$", 0, K::closeArray, 2, false)};
    EXPECT_EQ(JSONTreeFlattener::rows(pair), expected);

    JSONValue scalar = JSONParser::parse("\"s\"");
    EXPECT_EQ(JSONTreeFlattener::rows(scalar), std::vector<JSONRow>{row("$", 0, K::scalar, 0, false, {}, {}, scalar)});
}

TEST(JSONTreeFlattener, NestedCollapsedAndEmptyContainers) {
    using K = JSONRow::Kind;
    JSONValue v = JSONParser::parse("{\"a\":{\"x\":1},\"b\":[],\"c\":[{}, [true]],\"d\":null}");
    const JSONValue& a = v.members()[0].value;
    const JSONValue& b = v.members()[1].value;
    const JSONValue& c = v.members()[2].value;
    // A container that is not the last child carries its comma on its closing row, since that is
    // where the text would have it: $.a opens with false and closes with true. An empty one such
    // as $.b has no closing row, so its single row takes the comma.
    std::vector<JSONRow> expected = {
        row("$", 0, K::openObject, 4, false, {}, {}, v),
        row("$.a", 1, K::openObject, 1, false, "a", {}, a),
        row("$.a.x", 2, K::scalar, 0, false, "x", {}, a.members()[0].value),
        row("$.a", 1, K::closeObject, 1, true),
        row("$.b", 1, K::openArray, 0, true, "b", {}, b),
        row("$.c", 1, K::openArray, 2, false, "c", {}, c),
        row("$.c[0]", 2, K::openObject, 0, true, {}, 0, c.elements()[0]),
        row("$.c[1]", 2, K::openArray, 1, false, {}, 1, c.elements()[1]),
        row("$.c[1][0]", 3, K::scalar, 0, false, {}, 0, c.elements()[1].elements()[0]),
        row("$.c[1]", 2, K::closeArray, 1, false),
        row("$.c", 1, K::closeArray, 2, true),
        row("$.d", 1, K::scalar, 0, false, "d", {}, v.members()[3].value),
        row("$", 0, K::closeObject, 4, false),
    };
    EXPECT_EQ(JSONTreeFlattener::rows(v), expected);
    // The total counts two rows for every container, even an empty one: 6 containers and 3 scalars
    // give 15, while the list above has 13 because $.b and $.c[0] take one row each.
    EXPECT_EQ(JSONTreeFlattener::totalRows(v), 15u);

    // Collapsing $.a and $.c[1]: each becomes its opening row, which takes the comma.
    auto folded = JSONTreeFlattener::rows(v, {"$.a", "$.c[1]", "$.b", "$.nothing"});
    // $.b is empty and looks the same folded, yet its row is still marked collapsed. The unknown
    // path $.nothing has no effect.
    std::vector<JSONRow> foldedExpected = {
        row("$", 0, K::openObject, 4, false, {}, {}, v),
        row("$.a", 1, K::openObject, 1, true, "a", {}, a, true),
        row("$.b", 1, K::openArray, 0, true, "b", {}, b, true),
        row("$.c", 1, K::openArray, 2, false, "c", {}, c),
        row("$.c[0]", 2, K::openObject, 0, true, {}, 0, c.elements()[0]),
        row("$.c[1]", 2, K::openArray, 1, false, {}, 1, c.elements()[1], true),
        row("$.c", 1, K::closeArray, 2, true),
        row("$.d", 1, K::scalar, 0, false, "d", {}, v.members()[3].value),
        row("$", 0, K::closeObject, 4, false),
    };
    EXPECT_EQ(folded, foldedExpected);
    // The root collapsed is a single row.
    auto root = JSONTreeFlattener::rows(v, {"$"});
    ASSERT_EQ(root.size(), 1u);
    EXPECT_TRUE(root[0].collapsed);
}

TEST(JSONTreeFlattener, KeysGoIntoPathsAsTheyAre) {
    // Keys are not escaped in paths, so ids need not be unique: the duplicate key a gives two rows
    // with the id $.a, the key "b.c" collides with c inside b, and an empty key leaves the bare
    // "$.".
    JSONValue v = JSONParser::parse("{\"a\":1,\"a\":2,\"b.c\":3,\"b\":{\"c\":4},\"\":5}");
    auto rows = JSONTreeFlattener::rows(v);
    ASSERT_EQ(rows.size(), 9u);
    EXPECT_EQ(rows[1].id, "$.a");
    EXPECT_EQ(rows[2].id, "$.a");
    EXPECT_EQ(rows[3].path, "$.b.c");
    EXPECT_EQ(rows[5].path, "$.b.c");
    EXPECT_EQ(rows[7].path, "$.");
    EXPECT_EQ(rows[7].key, "");
}

TEST(JSONTreeFlattener, ContainerPathsAndTotals) {
    JSONValue v = JSONParser::parse("{\"a\":{\"b\":[[],1]},\"c\":[],\"d\":2}");
    using Set = std::unordered_set<std::string>;
    // The second argument is the smallest depth to include, with the root at 0. Empty containers
    // are listed too; scalars are not.
    EXPECT_EQ(JSONTreeFlattener::containerPaths(v, 0), (Set{"$", "$.a", "$.a.b", "$.a.b[0]", "$.c"}));
    EXPECT_EQ(JSONTreeFlattener::containerPaths(v, 1), (Set{"$.a", "$.a.b", "$.a.b[0]", "$.c"}));
    EXPECT_EQ(JSONTreeFlattener::containerPaths(v, 3), (Set{"$.a.b[0]"}));
    EXPECT_EQ(JSONTreeFlattener::containerPaths(v, 4), Set{});
    EXPECT_EQ(JSONTreeFlattener::containerPaths(JSONParser::parse("7"), 0), Set{});
    // Collapsing everything from depth 1 leaves the root's own rows and its children's.
    EXPECT_EQ(JSONTreeFlattener::rows(v, JSONTreeFlattener::containerPaths(v, 1)).size(), 5u);

    EXPECT_EQ(JSONTreeFlattener::totalRows(JSONParser::parse("[]")), 2u);
    EXPECT_EQ(JSONTreeFlattener::totalRows(JSONParser::parse("[1,2]")), 4u);
    EXPECT_EQ(JSONTreeFlattener::totalRows(JSONParser::parse("null")), 1u);
    // Five containers at two rows each and two scalars make 12.
    EXPECT_EQ(JSONTreeFlattener::totalRows(v), 12u);
}

// ---- Hostile and very large input ----

TEST(JSONRobustness, ManyOpeningBrackets) {
    const std::string brackets(100'000, '[');
    // The error is caught inside and thrown again because EXPECT_THROW checks the type but gives
    // no access to the text.
    EXPECT_THROW(
        {
            try {
                JSONParser::parse(brackets);
            } catch (const JSONParser::ParseError& e) {
                // Offset 512 holds the 513th bracket, so 512 levels are accepted and the next one
                // is refused.
                EXPECT_EQ(e.description(), "Invalid JSON at byte 512: nesting too deep");
                throw;
            }
        },
        JSONParser::ParseError);
    std::string laidOut = JSONFormat::prettyPrinted(brackets);
    // Bounded by the indentation cap: at most 2 + 2 * 512 bytes a line.
    EXPECT_LE(laidOut.size(), brackets.size() * (2 + 2 * JSONFormat::maxIndentDepth));
    EXPECT_EQ(JSONFormat::minified(brackets), brackets);
    // With empty layout strings each bracket is still a token of its own.
    EXPECT_EQ(JSONFormat::tokens(brackets, "", "", "").size(), brackets.size());
    EXPECT_FALSE(JSONFormat::isValid(brackets));

    // The deepest value the reader gives, through every operation.
    JSONValue deepest = JSONParser::parse(std::string(512, '[') + std::string(512, ']'));
    auto rows = JSONTreeFlattener::rows(deepest);
    EXPECT_EQ(rows.size(), 1023u);  // the innermost array is empty: one row
    // The first 512 rows are the openings in order, so row 511 is the innermost array.
    EXPECT_EQ(rows[511].depth, 511u);
    EXPECT_EQ(JSONTreeFlattener::totalRows(deepest), 1024u);
    EXPECT_EQ(JSONTreeFlattener::containerPaths(deepest, 0).size(), 512u);
    // Writing and reading back must also work at the deepest level allowed.
    EXPECT_EQ(JSONParser::parse(deepest.literal()), deepest);
}

TEST(JSONRobustness, A64MiBBody) {
    // Records with long texts, numbers and nested arrays up to 64 MiB.
    std::string body = "[";
    const std::string filler(4000, 'x');
    // A record takes a little over 4000 bytes, so stopping 5000 bytes early leaves room for a last
    // one and the closing bracket. Otherwise the resize below would cut the document instead of
    // padding it.
    for (int i = 0; body.size() < (64u << 20) - 5000; ++i) {
        if (i) body += ',';
        body += "{\"id\":" + std::to_string(i) + ",\"text\":\"" + filler + "\\n\\u00e9\",\"tags\":[1,[2,{}]]}";
    }
    body += "]";
    // Trailing spaces bring the body to exactly 64 MiB and are valid after the value.
    body.resize(64u << 20, ' ');
    JSONValue v = JSONParser::parse(body);
    ASSERT_GT(v.childCount(), 16000u);
    EXPECT_EQ(v.elements()[7].members()[0].value.text(), "7");
    std::size_t count = v.childCount();

    std::string pretty = JSONFormat::prettyPrinted(body);
    EXPECT_GT(pretty.size(), body.size() / 2);
    EXPECT_EQ(JSONFormat::minified(pretty), JSONFormat::minified(body));
    EXPECT_TRUE(JSONFormat::isValid(body));

    auto rows = JSONTreeFlattener::rows(v, {});
    // A record takes 11 rows: its two brackets, id, text, the two of tags, 1, the two of the inner
    // array, 2 and the empty object. The root adds 2.
    EXPECT_EQ(rows.size(), 2 + count * 11);
    EXPECT_EQ(rows.size(), JSONTreeFlattener::totalRows(v) - count);  // each empty object is one row
    EXPECT_EQ(rows.back().id, "$/close");

    // Cut off in the middle: an error from the reader, a partial layout from the formatter.
    std::string cut = body.substr(0, body.size() / 2);
    EXPECT_THROW(JSONParser::parse(cut), JSONParser::ParseError);
    EXPECT_FALSE(JSONFormat::prettyPrinted(cut).empty());
}

} // namespace
