/*
 * Pins down how JSON texts are read, held and written back. Most tests send a text through
 * JSONParser::parse, then inspect the resulting JSONValue tree, compare it, or write it out again
 * with serialize, literal or quote. Malformed texts are checked by the byte offset and message of
 * the ParseError they raise. The last tests turn from syntax to storage: copies that outlive their
 * document, copies dropped on several threads, and trees built in code far deeper than the reader
 * accepts.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Engine/JSONValue.h"

using namespace dovremark;

namespace {

struct ErrorCase {
    std::string input;
    std::int64_t offset;
    std::string message;
    // gtest finds this by argument lookup and prints a failing parameter as its escaped input
    // alone, so control and non-ASCII bytes stay readable in the log.
    friend void PrintTo(const ErrorCase& c, std::ostream* os) { *os << testing::PrintToString(c.input); }
};

class ParseErrors : public testing::TestWithParam<ErrorCase> {};

TEST_P(ParseErrors, ReportTheOffsetAndMessage) {
    // An exception of another type is not caught here and fails the test through gtest.
    const ErrorCase& c = GetParam();
    try {
        JSONParser::parse(c.input);
        FAIL() << "no error for " << c.input;
    } catch (const JSONParser::ParseError& e) {
        EXPECT_EQ(e.offset(), c.offset) << c.input;
        EXPECT_EQ(e.message(), c.message) << c.input;
        EXPECT_EQ(e.description(), "Invalid JSON at byte " + std::to_string(c.offset) + ": " + c.message);
    }
}

INSTANTIATE_TEST_SUITE_P(JSONParser, ParseErrors,
    testing::Values(ErrorCase{"", 0, "unexpected end"}, ErrorCase{" \t\r\n", 4, "unexpected end"},
        ErrorCase{"1 2", 2, "trailing characters"}, ErrorCase{"x", 0, "unexpected character"},
        ErrorCase{"\xEF\xBB\xBF{}", 0, "unexpected character"}, ErrorCase{"\f1", 0, "unexpected character"},
        ErrorCase{"\"\\u12", 3, "bad \\u escape"}, ErrorCase{"\"\\u12\"    ", 3, "bad \\u escape"},
        ErrorCase{"\"\\u+041\"", 3, "bad \\u escape"}, ErrorCase{"\"\\uD83D\\uZZZZ\"", 9, "bad \\u escape"},
        ErrorCase{"\"\\uD83D\\u12\"", 9, "bad \\u escape"},
        ErrorCase{"\"abc", 4, "unterminated string"}, ErrorCase{"\"ab\\", 4, "unterminated string"},
        ErrorCase{"\"ab\\\"", 5, "unterminated string"},
        ErrorCase{"[1,]", 3, "unexpected character"}, ErrorCase{"{\"a\":1,}", 7, "expected key"},
        ErrorCase{"\"\xC3\xA9\" x", 5, "trailing characters"}, ErrorCase{"tru", 0, "expected true"},
        ErrorCase{"[nul]", 1, "expected null"}, ErrorCase{"[1, falsy]", 4, "expected false"},
        ErrorCase{"{", 1, "expected key"}, ErrorCase{"{1:2}", 1, "expected key"},
        ErrorCase{"{\"a\"", 4, "expected ':'"}, ErrorCase{"{\"a\" 1", 5, "expected ':'"},
        ErrorCase{"{\"a\":", 5, "unexpected end"}, ErrorCase{"{\"a\":1", 6, "unterminated object"},
        ErrorCase{"{\"a\":1 2}", 7, "expected ',' or '}'"}, ErrorCase{"{\"a\":1]", 6, "expected ',' or '}'"},
        ErrorCase{"[", 1, "unexpected end"}, ErrorCase{"[1", 2, "unterminated array"},
        ErrorCase{"[1 2]", 3, "expected ',' or ']'"}, ErrorCase{"[1}", 2, "expected ',' or ']'"},
        ErrorCase{"[1,", 3, "unexpected end"}, ErrorCase{"[[[]", 4, "unterminated array"},
        ErrorCase{"{\"a\":{\"b\":[1,2,{\"c\" 3}]}}", 20, "expected ':'"}));

TEST(JSONParser, RefusesNestingDeeperThan512AtTheContainerThatGoesTooDeep) {
    // 512 levels is the last accepted depth; childCount looks only at the outermost array, which
    // holds one element.
    std::string ok = std::string(512, '[') + std::string(512, ']');
    EXPECT_EQ(JSONParser::parse(ok).childCount(), 1u);

    struct Case {
        std::string input;
        std::int64_t offset;
    };
    std::string objects;
    // Each opening is 5 bytes, so the 513th brace, the first one too deep, stands at 512 * 5 =
    // 2560.
    for (int i = 0; i < 513; ++i) objects += "{\"k\":";
    // None of these inputs is ever closed, yet the error is about depth, so the limit has to be
    // applied as a container opens. In the last case the first bracket is level 1 and the run
    // starting at byte 601 begins at level 2; level 513 is therefore the 512th bracket of that
    // run, at 601 + 511.
    const Case cases[] = {{std::string(513, '['), 512}, {std::string(100'000, '['), 512},
        {objects, 512 * 5}, {"[" + std::string(600, ' ') + std::string(600, '['), 601 + 511}};
    for (const Case& c : cases) {
        try {
            JSONParser::parse(c.input);
            ADD_FAILURE() << "accepted " << c.input.size() << " bytes";
        } catch (const JSONParser::ParseError& e) {
            EXPECT_EQ(e.message(), "nesting too deep");
            EXPECT_EQ(e.offset(), c.offset);
        }
    }
    // An earlier problem is reported first.
    try {
        // The first inner bracket already breaks the array syntax at byte 3, long before the
        // brackets could reach the depth limit.
        JSONParser::parse("[1 " + std::string(1000, '['));
        ADD_FAILURE();
    } catch (const JSONParser::ParseError& e) {
        EXPECT_EQ(e.message(), "expected ',' or ']'");
    }
}

TEST(JSONParser, LenientEscapesAndStrings) {
    struct Case {
        std::string input;
        std::string text;
    };
    // An unknown escape loses its backslash and keeps its letter. A surrogate pair becomes one
    // four-byte character, while a half without its partner becomes U+FFFD. A truncated sequence
    // such as E2 82 gives a single U+FFFD, and the escape after it is still read. Some literals
    // are split in two because a C++ hex escape would otherwise swallow a following letter such as
    // a.
    const Case cases[] = {
        {"\"\\q\"", "q"},
        {"\"\\/\"", "/"},
        {"\"\\\"\\\\\"", "\"\\"},
        {"\"\\b\\f\\n\\r\\t\"", "\b\f\n\r\t"},
        {"\"a\tb\nc\"", "a\tb\nc"},  // raw control characters are kept
        {"\"\\uD83D\\uDE00\"", "\xF0\x9F\x98\x80"},
        {"\"\\ud83d\\ude00!\"", "\xF0\x9F\x98\x80!"},
        {"\"\\uD83Dx\"", "\xEF\xBF\xBDx"},
        {"\"\\uDE00\"", "\xEF\xBF\xBD"},
        {"\"\\uD83D\\u0041\"", "\xEF\xBF\xBD" "A"},            // the second escape is read on its own
        {"\"\\uD83D\\uD83D\\uDE00\"", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        {"\"\\u00e9\\u00C9\"", "\xC3\xA9\xC3\x89"},
        {std::string("\"\\u0000\"", 8), std::string(1, '\0')},
        {"\"\xFF" "a\"", "\xEF\xBF\xBD" "a"},                    // ill-formed UTF-8 is replaced
        {"\"\xC3\"", "\xEF\xBF\xBD"},
        {"\"\xE2\x82\\n\"", "\xEF\xBF\xBD\n"},
        {"\"\xC3\xA9\"", "\xC3\xA9"},
        {"  \"\"  ", ""},
    };
    for (const Case& c : cases) {
        JSONValue v = JSONParser::parse(c.input);
        ASSERT_TRUE(v.isString()) << c.input;
        EXPECT_EQ(v.text(), c.text) << c.input;
    }
    // A key is read as a string too.
    JSONValue o = JSONParser::parse("{\"\\u0041\\q\xFF\":1}");
    EXPECT_EQ(o.members()[0].key, "Aq\xEF\xBF\xBD");
}

TEST(JSONParser, NumbersAreKeptAsTheirText) {
    // The reader takes a run of digits, signs, points and e or E without checking its grammar, so
    // even a lone minus sign is a number. Nothing is converted, which is why thirty digits survive
    // without rounding.
    for (std::string text : {"-", "1.2.3", "+5", ".5", "1e", "01", "1e5", "1.0", "-0", "E", "123456789012345678901234567890"}) {
        JSONValue v = JSONParser::parse(text);
        ASSERT_TRUE(v.isNumber()) << text;
        EXPECT_EQ(v.text(), text);
        EXPECT_EQ(v.literal(), text);
    }
    JSONValue list = JSONParser::parse("[1.0,1,1e5]");
    // Numbers compare by their text, so 1.0 and 1 differ although their values are the same.
    EXPECT_NE(list.elements()[0], list.elements()[1]);
    EXPECT_EQ(JSONParser::serialize(list), "[\n  1.0,\n  1,\n  1e5\n]");
    // A number run stops at the first other byte.
    EXPECT_THROW(JSONParser::parse("12abc"), JSONParser::ParseError);
    EXPECT_EQ(JSONParser::parse("[12,-3]").elements()[1].text(), "-3");
}

TEST(JSONParser, ReadsEveryKindAtTheTopAndInside) {
    EXPECT_TRUE(JSONParser::parse("true").boolValue());
    EXPECT_TRUE(JSONParser::parse(" false ").isBool());
    EXPECT_FALSE(JSONParser::parse("false").boolValue());
    EXPECT_TRUE(JSONParser::parse("null").isNull());
    EXPECT_TRUE(JSONParser::parse("{ }").isObject());
    EXPECT_TRUE(JSONParser::parse("[\n]").isArray());
    // White space is put around every kind of token here, including inside empty containers.
    JSONValue v = JSONParser::parse(" {\"a\" : [ 1 , true , null , \"s\" , { } , [ ] ] , \"b\":{\"c\":false}} ");
    ASSERT_EQ(v.childCount(), 2u);
    EXPECT_EQ(v.members()[0].key, "a");
    const JSONValue& a = v.members()[0].value;
    ASSERT_EQ(a.childCount(), 6u);
    EXPECT_EQ(a.elements()[0].text(), "1");
    EXPECT_TRUE(a.elements()[1].boolValue());
    EXPECT_TRUE(a.elements()[2].isNull());
    EXPECT_EQ(a.elements()[3].text(), "s");
    EXPECT_TRUE(a.elements()[4].isObject());
    EXPECT_EQ(a.elements()[4].childCount(), 0u);
    EXPECT_TRUE(a.elements()[5].isArray());
    EXPECT_TRUE(v.members()[1].value.members()[0].value.isBool());
    EXPECT_TRUE(v.isContainer());
    EXPECT_FALSE(a.elements()[3].isContainer());
    // Asking a string for its child count gives zero instead of an error.
    EXPECT_EQ(a.elements()[3].childCount(), 0u);
}

TEST(JSONParser, DuplicateKeysAndOrderSurviveAWriteAndARead) {
    std::string text = "{\"b\":1,\"a\":2,\"b\":3}";
    JSONValue v = JSONParser::parse(text);
    // Members form a list in document order, not a map, so the second b neither replaces the first
    // nor moves next to it.
    ASSERT_EQ(v.childCount(), 3u);
    EXPECT_EQ(v.members()[0].key, "b");
    EXPECT_EQ(v.members()[2].value.text(), "3");
    std::string written = JSONParser::serialize(v);
    EXPECT_EQ(written, "{\n  \"b\": 1,\n  \"a\": 2,\n  \"b\": 3\n}");
    EXPECT_EQ(JSONParser::parse(written), v);
}

TEST(JSONParser, SerializeLaysOutByLevel) {
    JSONValue v = JSONParser::parse("{\"a\":[1,2]}");
    EXPECT_EQ(JSONParser::serialize(v, "  ", 0), "{\n  \"a\": [\n    1,\n    2\n  ]\n}");
    // The level sets the depth of the surrounding text. At level 1 the members get two tabs, the
    // array elements three and the closing brace one; the opening brace gets none, because the
    // caller has already placed it on its line.
    EXPECT_EQ(JSONParser::serialize(v, "\t", 1), "{\n\t\t\"a\": [\n\t\t\t1,\n\t\t\t2\n\t\t]\n\t}");
    EXPECT_EQ(JSONParser::serialize(JSONParser::parse("{}"), "  ", 3), "{}");
    EXPECT_EQ(JSONParser::serialize(JSONParser::parse("[]"), "  ", 3), "[]");
    EXPECT_EQ(JSONParser::serialize(JSONParser::parse("\"x\\ny\""), "  ", 5), "\"x\\ny\"");
    // An empty indent removes only the indentation. Line breaks stay, and empty containers remain
    // on one line.
    EXPECT_EQ(JSONParser::serialize(JSONParser::parse("[[],{},[[]]]"), "", 0), "[\n[],\n{},\n[\n[]\n]\n]");
    EXPECT_EQ(v.literal(), JSONParser::serialize(v, "  ", 0));
    EXPECT_EQ(JSONParser::parse("true").literal(), "true");
    EXPECT_EQ(JSONParser::parse("null").literal(), "null");
    EXPECT_EQ(JSONParser::parse("\"a/b\"").literal(), "\"a/b\"");
}

TEST(JSONParser, Quote) {
    struct Case {
        std::string text;
        std::string quoted;
    };
    const Case cases[] = {
        {"\"\b\xC3\xA9", "\"\\\"\\u0008\xC3\xA9\""},
        {"a\\b/c", "\"a\\\\b/c\""},
        {"\n\r\t\f\x1F\x7F", "\"\\n\\r\\t\\u000c\\u001f\x7F\""},
        {std::string(1, '\0'), "\"\\u0000\""},
        {"", "\"\""},
        {"plain text longer than eight bytes \xF0\x9F\x98\x80 and on", "\"plain text longer than eight bytes \xF0\x9F\x98\x80 and on\""},
    };
    for (const Case& c : cases) EXPECT_EQ(JSONParser::quote(c.text), c.quoted);
}

TEST(JSONValue, Equality) {
    auto p = [](const char* s) { return JSONParser::parse(s); };
    EXPECT_EQ(p("{\"a\":[1,{\"b\":null}]}"), p("{ \"a\" : [ 1 , { \"b\" : null } ] }"));
    EXPECT_NE(p("{\"a\":1,\"b\":2}"), p("{\"b\":2,\"a\":1}"));  // order matters
    EXPECT_NE(p("{\"a\":1}"), p("{\"a\":1,\"a\":1}"));          // duplicates matter
    EXPECT_NE(p("1"), p("1.0"));
    EXPECT_NE(p("1"), p("\"1\""));
    EXPECT_NE(p("[1,2]"), p("[1,3]"));
    EXPECT_NE(p("[[1]]"), p("[[1,2]]"));
    EXPECT_NE(p("true"), p("false"));
    // A default-constructed value is null.
    EXPECT_EQ(p("null"), JSONValue());
    // Canonically equivalent texts are equal, in keys and in strings.
    EXPECT_EQ(p("{\"\\u00e9\":\"\\u00e9\"}"), p("{\"e\\u0301\":\"e\\u0301\"}"));
    EXPECT_NE(p("\"e\""), p("\"E\""));
    // A copy has to equal its source through nested containers as well.
    JSONValue v = p("[1,[2]]");
    JSONValue copy = v;
    EXPECT_EQ(v, copy);
}

TEST(JSONValue, FactoriesAndCopiesKeepTheirStorage) {
    JSONValue taken;
    JSONValue inner;
    {
        JSONValue document = JSONParser::parse("{\"items\":[{\"name\":\"a long name that is not short\"}],\"n\":5}");
        // Copies a value from two levels down, so it must keep its part of the tree alive without
        // the root.
        taken = document.members()[0].value.elements()[0];
        inner = document;
    }
    // The document is gone; the copies keep its storage.
    EXPECT_EQ(taken.members()[0].key, "name");
    EXPECT_EQ(taken.members()[0].value.text(), "a long name that is not short");
    EXPECT_EQ(inner.members()[1].value.text(), "5");

    JSONValue built = JSONValue::object({{"first", taken}, {"list", JSONValue::array({JSONValue::number("1"),
                                                                    JSONValue::string("two"), JSONValue::boolean(true), JSONValue::null()})}});
    // Clearing the sources proves that the built tree holds its own share of what was put into it.
    taken = JSONValue();
    inner = JSONValue();
    EXPECT_EQ(JSONParser::serialize(built),
        "{\n  \"first\": {\n    \"name\": \"a long name that is not short\"\n  },\n  \"list\": [\n    1,\n    \"two\",\n"
        "    true,\n    null\n  ]\n}");
    EXPECT_EQ(built, JSONParser::parse(JSONParser::serialize(built)));

    // Assigning a value its own child.
    JSONValue chain = JSONParser::parse("[[[\"deep\"]]]");
    // The source lies inside the storage the target is about to let go, so the assignment must
    // secure the child before releasing the old content. Two steps turn [[["deep"]]] into
    // ["deep"].
    chain = chain.elements()[0];
    chain = chain.elements()[0];
    EXPECT_EQ(chain.literal(), "[\n  \"deep\"\n]");
    JSONValue moved = std::move(chain);
    EXPECT_EQ(moved.elements()[0].text(), "deep");
    // An empty string stays a string and does not collapse to null.
    EXPECT_TRUE(JSONValue::string("").isString());
    EXPECT_EQ(JSONValue::string("").text(), "");
    EXPECT_EQ(JSONValue::object({}).literal(), "{}");
}

TEST(JSONValue, CopiesMayBeDroppedOnOtherThreads) {
    JSONValue document = JSONParser::parse("[{\"a\":[1,2,3]},{\"b\":\"text that needs storage\"}]");
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // Each thread owns its own copy through the capture, so shared storage is taken and
        // released by eight threads at once.
        threads.emplace_back([copy = document] {
            for (int i = 0; i < 2000; ++i) {
                JSONValue member = copy.elements()[static_cast<std::size_t>(i % 2)];
                JSONValue wrapped = JSONValue::array({member, copy});
                // abort ends the whole test program at once, so a wrong count cannot go unnoticed
                // in a worker thread.
                if (wrapped.childCount() != 2) std::abort();
            }
        });
    }
    // Joining comes first so that the check below runs when no worker is using the storage;
    // destroying a joinable thread would also terminate the program.
    for (auto& t : threads) t.join();
    EXPECT_EQ(document.elements()[1].members()[0].value.text(), "text that needs storage");
}

TEST(JSONValue, DeepValuesAreDestroyedComparedAndWrittenWithoutRecursion) {
    // The deepest document the reader accepts.
    std::string deepest = std::string(512, '[') + "\"x\"" + std::string(512, ']');
    JSONValue a = JSONParser::parse(deepest);
    JSONValue b = JSONParser::parse(deepest);
    EXPECT_EQ(a, b);
    EXPECT_EQ(JSONParser::parse(JSONParser::serialize(a, " ")), a);

    // Values built in code can go far deeper than any document.
    auto build = [](int depth, const char* leaf) {
        JSONValue v = JSONValue::string(leaf);
        // Even steps wrap the value in an object and odd steps in an array, giving depth / 2 of
        // each.
        for (int i = 0; i < depth; ++i) v = i % 2 ? JSONValue::array({v}) : JSONValue::object({{"k", v}});
        return v;
    };
    // At this depth, code that used one stack frame per level would be likely to overflow the
    // stack.
    constexpr int depth = 300'000;
    JSONValue x = build(depth, "leaf");
    // Built separately from x, so equality has to be found by walking both trees.
    JSONValue y = build(depth, "leaf");
    JSONValue z = build(depth, "other");
    EXPECT_EQ(x, y);
    // The only difference is the innermost string, so the comparison must reach the bottom.
    EXPECT_NE(x, z);
    std::string text = JSONParser::serialize(x, "", 0);
    // The quoted leaf takes 6 bytes. Each container adds two brackets and two line breaks, and
    // each object also adds 5 bytes for "k": and its space: 6 + 1,200,000 + 750,000 = 1,950,006.
    EXPECT_EQ(text.size(), 6u + depth * 4u + (depth / 2) * 5u);
    EXPECT_THROW(JSONParser::parse(text), JSONParser::ParseError);  // too deep to read back
    // Dropping the trees by assignment makes the deep destruction happen inside the test body.
    x = JSONValue();
    y = JSONValue();
    z = JSONValue();
}

} // namespace
