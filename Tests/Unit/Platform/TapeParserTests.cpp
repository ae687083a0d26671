// The small-document parser: what it takes it lays out exactly as simdjson does, and what only
// simdjson can judge it leaves to it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Model/Models.h"
#include "Platform/JSON/StoreJSON.h"
#include "Platform/System/Files.h"
#include "Store/SampleWorkspace.h"
#include "Support/SimdjsonTape.h"

using namespace dovremark;

namespace {

constexpr std::size_t depth = StoreJSON::maxDepth;

std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

void expectTakenAlike(const std::string& bytes) {
    bool taken = false;
    EXPECT_EQ(test::tapeDifference(bytes, depth, taken), "") << bytes;
    EXPECT_TRUE(taken) << "left to simdjson: " << bytes;
}

} // namespace

TEST(TapeParser, TakesWellFormedJSONAndLaysItOutAsSimdjsonDoes) {
    const std::vector<std::string> cases = {
        // every kind of value, at the root and inside containers
        "0", "-0", "7", "-12", "123456789012345678", "-123456789012345678", "true", "false", "null",
        "\"\"", "\"text\"", "1.5", "-0.0", "0e0", "1E5", "1e+5", "2.5e-3", "1.7976931348623157e308",
        "2.2250738585072014e-308", "0.1", "3.141592653589793238462643383279", "1234567890123456789012.5",
        "[]", "{}", "[[]]", "[{}]", "{\"a\":{}}", "[1,2,3]", "{\"a\":1,\"b\":[true,false,null]}",
        // spacing everywhere JSON allows it
        " \t\r\n[ 1 , 2 ]\n", "{ \"a\" : [ ] , \"b\" : { } }",
        // repeated keys stay, in order
        "{\"a\":1,\"a\":2}",
        // escapes, UTF-8 and escaped code points on all plane edges
        R"("\" \\ \/ \b \f \n \r \t")", R"("\u0000\u001f\u007f\u0080\u07ff\u0800\uffff")", R"("\uD83D\uDE00 \ud800\udc00 \uDBFF\uDFFF")",
        "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF\x7F\"",
        // long strings, with what ends a run of plain bytes at each position of a word
        "\"0123456789abcdef\\\"0123456\\\\789\\n01234567\xC3\xA9x\xE2\x82\xAC" "0123456\"",
        "[\"01234567\",\"012345678\",\"0123456\",\"0123456789abcde\\u00e9\"]",
        // strings as keys, empty keys
        "{\"\":\"\",\"\xC3\xA9\":\"\\n\"}",
        nested(depth), std::string(depth - 1, '[') + "0" + std::string(depth - 1, ']')};
    for (const auto& c : cases) expectTakenAlike(c);
}

TEST(TapeParser, TakesTheFilesTheStoreWrites) {
    const std::string fixtures = DOVREMARK_FIXTURES;
    for (const char* name : {"history/history.json", "legacy/workspace.json", "model/workspace.json",
             "model/workspace.written.json", "oauth2/oauth-tokens.json", "server/tools-list-reply.json"}) {
        SCOPED_TRACE(name);
        auto bytes = Files::read(fixtures + "/" + name);
        ASSERT_TRUE(bytes);
        expectTakenAlike(bytes->bytes);
    }
    expectTakenAlike(encodeWorkspaceDocument(SampleWorkspace::workspace()));
}

TEST(TapeParser, LeavesToSimdjsonWhatOnlyItJudges) {
    const std::vector<std::string> cases = {
        // not JSON
        "", " ", "[", "]", "[1,]", "{\"a\"}", "{\"a\":}", "{\"a\":1,}", "{1:2}", "[1 2]", "01", "-", "1.", ".5",
        "1e", "+1", "tru", "truex", "nul", "[1]x", "\"open", "\"a\nb\"", "\"\\x\"", "\"\\u12\"", "\"\\u12G4\"",
        "'a'", "\xEF\xBB\xBF{}", std::string("[1]\0", 4), std::string("[\0]", 3), "\"\xC3\"", "\"01234567890\x01\"", "\"0123456789\x1f abc\"", "\"0123456789\x80\"", "\"0123456789",
        "\"\xC0\xAF\"", "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"",
        // JSON that simdjson reads or refuses by its own rules
        "1234567890123456789", "-9223372036854775808", "18446744073709551615", "99999999999999999999",
        "1e400", "-1e400", "1e-400", "5e-324", "2.2250738585072011e-308",
        R"("\ud800")", R"("\udc00")", R"("\ud800\u0041")", R"("\ud800x")",
        nested(depth + 1), std::string(depth, '[') + "0" + std::string(depth, ']')};
    for (const auto& c : cases) {
        bool taken = true;
        EXPECT_EQ(test::tapeDifference(c, depth, taken), "") << testing::PrintToString(c);
        EXPECT_FALSE(taken) << testing::PrintToString(c);
    }
}

// The store's reader gives the same values and the same errors whichever parser read the bytes.
TEST(TapeParser, TheStoreReaderReadsBothAlike) {
    StoreJSON::Document small(R"({"n":-3,"d":0.25,"s":"\u00e9","a":[null]})");
    auto root = small.root();
    EXPECT_EQ(root.required("n").integer(), -3);
    EXPECT_EQ(root.required("d").number(), 0.25);
    EXPECT_EQ(root.required("s").string(), "\xC3\xA9");
    EXPECT_EQ(root.required("a").size(), 1u);
    EXPECT_EQ(root.memberCount(), 4u);

    // A refusal names simdjson's reason, as before.
    try {
        StoreJSON::Document bad(R"({"a":1,})");
        FAIL() << "a trailing comma parsed";
    } catch (const StoreJSON::DecodingError& e) {
        EXPECT_EQ(e.kind(), StoreJSON::DecodingError::Kind::dataCorrupted);
        EXPECT_GT(e.detail().size(), std::string("The given data was not valid JSON. ").size());
    }
}
