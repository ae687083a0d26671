/*
 * Pins the exact text the JSON writer produces, the values and errors the reader gives back, and
 * the limits the two share. Writer tests build a document call by call, with keys in ascending
 * byte order, and compare what take() returns or parse it again with Document. Reader tests start
 * from a Document, walk its Nodes and compare values, or catch the DecodingError and check its
 * kind, path and wording. The last tests cover output that leaves the writer in pieces or runs,
 * and documents large enough to need big parser buffers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "Platform/JSON/StoreJSON.h"

using namespace dovremark;
using namespace dovremark::StoreJSON;
using Kind = DecodingError::Kind;

namespace {

// Runs f and hands back a copy of the DecodingError it throws, so that a test can check several
// parts of it. Another kind of exception passes through and fails the test. If nothing is thrown,
// the failure is recorded without stopping, and a stand-by error with the detail "none" lets the
// caller's remaining checks run.
template <class F>
DecodingError decodingError(F&& f) {
    try {
        f();
    } catch (const DecodingError& e) {
        return e;
    }
    ADD_FAILURE() << "no DecodingError thrown";
    return DecodingError(Kind::dataCorrupted, "", "none");
}

} // namespace

// The layout is compared byte for byte: two spaces per level, a space on both sides of the colon,
// empty containers closed on the same line, and no newline at the end. Stored files depend on it,
// so a change in spacing counts as a change in format.
TEST(StoreJSONWriter, PrettyLayoutWithSortedKeysAndPlainSlash) {
    Writer w;
    w.beginObject();
    w.key("a");
    w.beginArray();
    w.integer(1);
    w.string("x/y");
    w.beginObject();
    w.endObject();
    w.beginArray();
    w.endArray();
    w.endArray();
    w.key("b");
    w.beginObject();
    w.key("c");
    w.null();
    w.key("d");
    w.boolean(false);
    w.endObject();
    w.key("e");
    w.number(30);
    w.endObject();
    EXPECT_EQ(w.take(),
        "{\n"
        "  \"a\" : [\n"
        "    1,\n"
        "    \"x/y\",\n"
        "    {},\n"
        "    []\n"
        "  ],\n"
        "  \"b\" : {\n"
        "    \"c\" : null,\n"
        "    \"d\" : false\n"
        "  },\n"
        "  \"e\" : 30\n"
        "}");
}

TEST(StoreJSONWriter, DeepIndentation) {
    // Levels past the short-indent fast path indent the same way.
    Writer w;
    // The n-th array opens behind 2 * (n - 1) spaces. With 40 open, the 7 stands behind 80 spaces
    // and the innermost closing bracket behind 78; the 32nd opening bracket stands behind 62.
    for (int i = 0; i < 40; ++i) w.beginArray();
    w.integer(7);
    for (int i = 0; i < 40; ++i) w.endArray();
    std::string text = w.take();
    EXPECT_NE(text.find("\n" + std::string(80, ' ') + "7\n" + std::string(78, ' ') + "]"), std::string::npos);
    EXPECT_NE(text.find("\n" + std::string(62, ' ') + "[\n"), std::string::npos);
    Document doc(text);
    EXPECT_EQ(doc.root().type(), Node::Type::array);
}

TEST(StoreJSONWriter, EscapesOnlyWhatJSONRequires) {
    Writer w;
    // Only the quote, the backslash and control characters below 0x20 are escaped. DEL (0x7F),
    // two-byte UTF-8 and the slash go out as they are.
    w.string("q\" b\\ n\n r\r t\t \x01 \x1f \x7f \xC3\xA9 /");
    EXPECT_EQ(w.take(), "\"q\\\" b\\\\ n\\n r\\r t\\t \\u0001 \\u001f \x7f \xC3\xA9 /\"");
}

TEST(StoreJSONWriter, IllFormedUTF8BecomesReplacementCharacters) {
    // Whatever bytes a text holds, the written file reads back.
    const std::string r = "\xEF\xBF\xBD";
    struct Case {
        std::string input;
        std::string read;
    };
    // One replacement character stands for the longest cut-off start of a valid sequence: E2 82
    // and F0 90 80 give one each. Bytes that cannot belong together are replaced singly, so the
    // surrogate ED A0 80 gives three and C0 AF two. The quote after C0 AF must survive and still
    // be escaped, or the text would end early.
    const Case cases[] = {
        {"caf\xC3\xA9 \xF0\x9F\x98\x80 long enough ascii", "caf\xC3\xA9 \xF0\x9F\x98\x80 long enough ascii"},
        {"a\xFF" "b", "a" + r + "b"},
        {"\xC3", r},
        {"\xE2\x82 and more text after it", r + " and more text after it"},
        {"\xED\xA0\x80", r + r + r},
        {"\xF0\x90\x80", r},
        {"\xC0\xAF\"", r + r + "\""},
    };
    for (const auto& c : cases) {
        Writer w;
        w.string(c.input);
        std::string text = w.take();
        Document doc(text);
        EXPECT_EQ(doc.root().string(), c.read) << c.input;
    }
}

TEST(StoreJSONWriter, NumbersRoundTripAndIntegralsHaveNoFraction) {
    const double values[] = {30, 30.5, 0.1, -0.0, 1e21, 1e-7, 123456789012345678.0, 5e-324,
        std::numeric_limits<double>::max()};
    for (double v : values) {
        Writer w;
        w.number(v);
        std::string text = w.take();
        Document doc(text);
        // Compared exactly, not within a tolerance: the text must carry enough digits to give back
        // the same double, from the smallest subnormal, 5e-324, to the largest finite value.
        EXPECT_EQ(doc.root().number(), v) << text;
    }
    Writer w;
    w.number(30);
    EXPECT_EQ(w.take(), "30");
    // take() leaves the writer empty and ready, so the next document starts without a comma or any
    // rest of the last one.
    w.number(2.5);
    EXPECT_EQ(w.take(), "2.5");
}

TEST(StoreJSONWriter, RefusesNonFiniteNumbersAndMisuse) {
    Writer w;
    // JSON has no form for NaN or infinity, so these are an EncodingError. The wrong orders of
    // calls below are a std::logic_error instead.
    EXPECT_THROW(w.number(std::nan("")), EncodingError);
    EXPECT_THROW(w.number(std::numeric_limits<double>::infinity()), EncodingError);

    Writer order;
    order.beginObject();
    order.key("b");
    order.integer(1);
    // Keys must strictly ascend within an object: a smaller key is refused here, an equal one just
    // below. The writer does not sort; the caller has to.
    EXPECT_THROW(order.key("a"), std::logic_error);
    Writer dup;
    dup.beginObject();
    dup.key("a");
    dup.integer(1);
    EXPECT_THROW(dup.key("a"), std::logic_error);
    Writer incomplete;
    incomplete.beginArray();
    // take() insists on a finished document, and an array is still open.
    EXPECT_THROW(incomplete.take(), std::logic_error);
    Writer keyless;
    keyless.beginObject();
    EXPECT_THROW(keyless.integer(1), std::logic_error);
}

TEST(StoreJSONWriter, ByteOrderOfKeys) {
    // Upper case sorts before lower case, and a prefix before its extensions.
    Writer w;
    w.beginObject();
    // The loop is itself the check, since key() throws on a key out of order. "B" is 0x42 and "a"
    // is 0x61, so an order that ignores case would put them the other way round.
    for (const char* k : {"B", "a", "ab", "b"}) {
        w.key(k);
        w.integer(0);
    }
    w.endObject();
    EXPECT_NO_THROW(w.take());
}

TEST(StoreJSONWriter, DatesIdsAndBytes) {
    Writer w;
    w.beginArray();
    // The 700 milliseconds are dropped, not rounded up to 09:30:01: dates are written in whole
    // seconds.
    w.date(*dates::parseISO8601("2025-03-01T09:30:00Z") + std::chrono::milliseconds(700));
    // Parsed from lower case, written in upper case.
    w.uuid(*UUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"));
    w.bytes("foobar");
    w.endArray();
    EXPECT_EQ(w.take(), "[\n  \"2025-03-01T09:30:00Z\",\n  \"E621E1F8-C36C-495A-93FC-0C247A3E6E5F\",\n  \"Zm9vYmFy\"\n]");
}

TEST(StoreJSONReader, ReadsValuesAndMembers) {
    Document doc(R"({"s":"a\/b\u00e9","t":true,"n":null,"i":-42,"d":30.0,"big":18446744073709551615,
        "arr":[1,{"x":2}],"obj":{},"id":"e621e1f8-c36c-495a-93fc-0c247a3e6e5f","when":"2025-03-01T09:30:00Z",
        "data":"Zm9v","dup":1,"dup":2})");
    Node root = doc.root();
    EXPECT_EQ(root.type(), Node::Type::object);
    EXPECT_EQ(root.required("s").string(), "a/b\xC3\xA9");
    EXPECT_TRUE(root.required("t").boolean());
    // member() gives a node for a null value, while optional() treats null like a missing key.
    EXPECT_TRUE(root.member("n")->isNull());
    EXPECT_FALSE(root.optional("n"));
    EXPECT_FALSE(root.member("missing"));
    EXPECT_EQ(root.required("i").integer(), -42);
    // 30.0 has a fraction part in the text but none in value, so it reads as an integer.
    EXPECT_EQ(root.required("d").integer(), 30);
    EXPECT_EQ(root.required("d").number(), 30.0);
    // 2^64 - 1 has no exact double; the literal on the right rounds to the same neighbour, 2^64.
    EXPECT_EQ(root.required("big").number(), 18446744073709551615.0);
    EXPECT_EQ(root.required("id").uuid().string(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(dates::iso8601(root.required("when").date()), "2025-03-01T09:30:00Z");
    EXPECT_EQ(root.required("data").bytes(), "foo");
    EXPECT_EQ(root.required("dup").integer(), 2);  // the last of a repeated key
    // Both "dup" members are counted, though a lookup by name finds only the second.
    EXPECT_EQ(root.memberCount(), 13u);
    Node arr = root.required("arr");
    EXPECT_EQ(arr.size(), 2u);
    std::vector<Node::Type> types;
    arr.forEach([&](const Node& e) { types.push_back(e.type()); });
    EXPECT_EQ(types, (std::vector<Node::Type>{Node::Type::number, Node::Type::object}));
    EXPECT_EQ(root.required("obj").memberCount(), 0u);
    std::vector<std::string> keys;
    root.forEachMember([&](std::string_view k, const Node&) { keys.emplace_back(k); });
    EXPECT_EQ(keys.front(), "s");
    EXPECT_EQ(keys.back(), "dup");

    static constexpr std::array<std::string_view, 3> wanted{"t", "dup", "absent"};
    // Looks up several names at once. Results are addressed by position in wanted, so index 1 is
    // "dup", again with its last value, and index 2 is empty because no such key exists.
    auto m = root.members(wanted);
    EXPECT_TRUE(m.required(0).boolean());
    EXPECT_EQ(m.required(1).integer(), 2);
    EXPECT_FALSE(m.member(2));
}

TEST(StoreJSONReader, ErrorsNameKindAndCodingPath) {
    Document doc(R"({"a":[{"b":"x","n":null,"f":1.5,"u":18446744073709551615,"id":"nope","d":"2025-03-01"}]})");
    Node root = doc.root();
    Node a = root.required("a");
    std::optional<Node> first;
    a.forEach([&](const Node& e) {
        auto e1 = decodingError([&] { e.required("b").boolean(); });
        EXPECT_EQ(e1.kind(), Kind::typeMismatch);
        // The path joins keys and array positions with dots; a position is spelled "Index 0".
        EXPECT_EQ(e1.codingPath(), "a.Index 0.b");
        EXPECT_EQ(e1.detail(), "Expected to decode Bool but found a string instead.");
        EXPECT_EQ(e1.description(), "Expected to decode Bool but found a string instead. Coding path: a.Index 0.b.");

        auto e2 = decodingError([&] { e.required("timeout"); });
        EXPECT_EQ(e2.kind(), Kind::keyNotFound);
        // For a missing key the path ends at the object that lacks it, and the key is named in the
        // detail.
        EXPECT_EQ(e2.codingPath(), "a.Index 0");
        EXPECT_EQ(e2.detail(),
            "No value associated with key CodingKeys(stringValue: \"timeout\", intValue: nil) (\"timeout\").");

        // Going through member() gets hold of the null node, so the error comes from string() and
        // its path includes "n". required(), further down, refuses the null itself.
        auto e3 = decodingError([&] { e.member("n")->string(); });
        EXPECT_EQ(e3.kind(), Kind::valueNotFound);
        EXPECT_EQ(e3.detail(), "Expected String value but found null instead.");
        EXPECT_EQ(e3.codingPath(), "a.Index 0.n");

        EXPECT_EQ(decodingError([&] { e.required("n"); }).kind(), Kind::valueNotFound);
        // A number of the right type whose value does not fit, here a fraction and then 2^64 - 1,
        // is corrupted data rather than a type mismatch.
        EXPECT_EQ(decodingError([&] { e.required("f").integer(); }).kind(), Kind::dataCorrupted);
        EXPECT_EQ(decodingError([&] { e.required("u").integer(); }).kind(), Kind::dataCorrupted);
        auto e4 = decodingError([&] { e.required("id").uuid(); });
        EXPECT_EQ(e4.kind(), Kind::dataCorrupted);
        EXPECT_EQ(e4.detail(), "Attempted to decode UUID from invalid UUID string.");
        EXPECT_EQ(decodingError([&] { e.required("d").date(); }).kind(), Kind::dataCorrupted);
        EXPECT_EQ(decodingError([&] { e.required("b").forEach([](const Node&) {}); }).kind(), Kind::typeMismatch);
        EXPECT_EQ(decodingError([&] { e.required("b").memberCount(); }).detail(),
            "Expected to decode Dictionary<String, Any> but found a string instead.");
    });
    EXPECT_EQ(decodingError([&] { a.required("x"); }).detail(),
        "Expected to decode Dictionary<String, Any> but found an array instead.");
}

TEST(StoreJSONReader, RefusesInvalidDocuments) {
    // Besides broken syntax this holds a byte that is never UTF-8, a number no double can hold and
    // a high surrogate without its partner.
    const char* bad[] = {"", "{", "{\"a\":1,}", "[1 2]", "{\"a\":1} x", "nul", "\"\xFF\"", "NaN", "1e400",
        "\"\\ud800\""};
    for (const char* b : bad) {
        auto e = decodingError([&] { Document doc(b); });
        EXPECT_EQ(e.kind(), Kind::dataCorrupted) << b;
        // The document as a whole is refused before there is any member to name.
        EXPECT_TRUE(e.codingPath().empty());
    }
}

TEST(StoreJSONReader, DepthLimitIs512Levels) {
    auto nested = [](std::size_t levels) {
        std::string s(levels, '[');
        s.append(levels, ']');
        return s;
    };
    EXPECT_NO_THROW(Document doc(nested(512)));
    auto e = decodingError([&] { Document doc(nested(513)); });
    EXPECT_NE(e.detail().find("512"), std::string::npos);
    // Far deeper input is refused the same way, without exhausting the stack.
    EXPECT_THROW(Document doc(nested(200000)), DecodingError);
    std::string objects;
    // Objects count toward the limit just as arrays do.
    for (int i = 0; i < 600; ++i) objects += "{\"a\":";
    objects += "1";
    objects.append(600, '}');
    EXPECT_THROW(Document doc(objects), DecodingError);

    // The writer refuses what the reader would refuse, so it never writes a file that cannot
    // be read back.
    auto write = [](std::size_t levels) {
        Writer w;
        for (std::size_t i = 0; i < levels; ++i) w.beginArray();
        for (std::size_t i = 0; i < levels; ++i) w.endArray();
        return w.take();
    };
    // Both sides stop at the same level: 512 is written and read back, and the 513th beginArray()
    // throws.
    EXPECT_NO_THROW(Document doc(write(512)));
    EXPECT_THROW(write(513), EncodingError);
    Writer objectsTooDeep;
    // Arrays and objects share one count, so an object inside 512 arrays is level 513.
    for (std::size_t i = 0; i < 512; ++i) objectsTooDeep.beginArray();
    EXPECT_THROW(objectsTooDeep.beginObject(), EncodingError);
}

TEST(StoreJSONWriter, OutputInPiecesIsTheDocumentWithTheCallersBytesBetween) {
    // The reference: the whole document in one go.
    auto whole = [] {
        Writer w;
        w.beginObject();
        w.key("a");
        w.beginArray();
        w.string("one");
        w.string("two");
        w.endArray();
        w.key("b");
        w.integer(1);
        w.endObject();
        return w.take();
    }();
    // The same with the second element put in by the caller from an earlier document.
    std::string second;
    {
        // Has to repeat the calls leading up to "two", because an element's separator and
        // indentation depend on its place. The first cut() discards the text through "one"; the
        // second returns "two" with the comma, newline and four spaces before it.
        Writer earlier;  // at the same depth and position
        earlier.beginObject();
        earlier.key("a");
        earlier.beginArray();
        earlier.string("one");
        earlier.cut();
        earlier.string("two");
        second = earlier.cut();
    }
    Writer w;
    w.beginObject();
    w.key("a");
    w.beginArray();
    EXPECT_TRUE(w.nextIsFirst());
    w.string("one");
    EXPECT_FALSE(w.nextIsFirst());
    EXPECT_EQ(w.depth(), 2u);
    // Unlike take(), cut() works with containers still open: it hands over the bytes so far and
    // the writer keeps its place.
    std::string document = w.cut();
    document += second;
    // Tells the writer that the caller has put an element into the open array; it adds no bytes.
    w.externalElement();
    w.endArray();
    EXPECT_THROW(w.externalElement(), std::logic_error);  // in an object
    document += w.cut();
    // Key order is still checked against a key that left with an earlier cut.
    EXPECT_THROW(w.key("a"), std::logic_error);
    w.key("b");
    w.integer(1);
    w.endObject();
    document += w.take();
    EXPECT_EQ(document, whole);
}

TEST(StoreJSONWriter, StreamedOutputIsTheDocumentInRuns) {
    // Bytes of every length around Base64's groups of three and past the writer's pieces, keys
    // whose order is checked after they left, runs smaller than one value.
    std::vector<std::string> values;
    // 49,152 is 3 * 16,384, so it ends on a whole Base64 group, while its neighbours leave two
    // bytes and one byte over.
    for (std::size_t n : {0, 1, 2, 3, 4, 5, 49'151, 49'152, 49'153, 200'001}) {
        std::string v(n, '\0');
        // 131 is odd, so any 256 bytes in a row hold each byte value once, and a lost, repeated or
        // misplaced piece changes the output.
        for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<char>((i * 131 + n) & 0xFF);
        values.push_back(std::move(v));
    }
    auto write = [&](Writer& w) {
        w.beginArray();
        for (const auto& v : values) {
            w.beginObject();
            w.key("a");
            w.bytes(v);
            w.key("b");
            w.string("\u00e9\n");
            w.endObject();
        }
        w.endArray();
    };
    Writer whole;
    write(whole);
    const std::string expected = whole.take();
    // The document is about 460,000 bytes, so the 1 MiB run is never filled and its text may
    // arrive with flush() alone. That is why the number of runs is checked just for the smaller
    // sizes.
    for (std::size_t runBytes : {std::size_t(1), std::size_t(100), std::size_t(1) << 20}) {
        std::string streamed;
        std::size_t runs = 0;
        Writer w;
        w.streamTo([&](std::string_view run) { streamed += run, ++runs; }, runBytes);
        write(w);
        // Hands over what is left below a full run; without it the end of the document would be
        // missing.
        w.flush();
        EXPECT_EQ(streamed, expected) << runBytes;
        if (runBytes < expected.size()) {
            EXPECT_GT(runs, 1u) << runBytes;
        }
    }
    // A key that left in a run is still the one the next key is checked against.
    Writer w;
    w.streamTo([](std::string_view) {}, 1);
    w.beginObject();
    w.key("b");
    w.bytes(values.back());
    EXPECT_THROW(w.key("a"), std::logic_error);
}

// A document large enough for the parser's up-front, huge-page-backed buffers reads like any
// other, in place and copied, and so do documents after the thread's buffers are released.
TEST(StoreJSON, LargeDocumentsAndReleasedBuffersReadTheSame) {
    auto large = [](std::size_t count, const std::string& tag) {
        std::string s = "{\"items\" : [";
        for (std::size_t i = 0; i < count; ++i) {
            if (i > 0) s += ",";
            s += "{\"n\" : " + std::to_string(i) + ", \"tag\" : \"" + tag + std::to_string(i) + "\"}";
        }
        return s + "]}";
    };
    auto check = [](const std::string& bytes, std::size_t count, const std::string& tag) {
        // Reserving makes the spare capacity at least 64 bytes. The loop reads the same text first
        // with no padding declared and then with that capacity declared.
        std::string padded = bytes;
        padded.reserve(bytes.size() + 64);
        for (std::size_t padding : {std::size_t{0}, padded.capacity() - padded.size()}) {
            Document doc(padded, padding);
            Node items = doc.root().required("items");
            // A fatal failure returns from this lambda, not from the test, so later calls of check
            // still run.
            ASSERT_EQ(items.size(), count);
            std::size_t i = 0;
            items.forEach([&](const Node& item) {
                // The first and last items are enough to show that both ends were read; size() has
                // already covered the count.
                if (i == 0 || i + 1 == count) {
                    EXPECT_EQ(item.required("n").integer(), static_cast<std::int64_t>(i));
                    EXPECT_EQ(item.required("tag").string(), tag + std::to_string(i));
                }
                ++i;
            });
        }
    };
    const std::string big = large(200000, "first-");
    // Guards the premise: a shorter generated text might not reach the large buffers at all.
    ASSERT_GE(big.size(), std::size_t{5} << 20);
    check(big, 200000, "first-");
    releaseThreadBuffers();
    // A small document between two releases must read correctly with buffers that have to be set
    // up again.
    check(R"({"items" : [{"n" : 0, "tag" : "small0"}]})", 1, "small");
    releaseThreadBuffers();
    const std::string bigger = large(300000, "second-");
    check(bigger, 300000, "second-");
    check(big, 200000, "first-");
    // Without its last two characters, "]}", the document is large and unfinished, and must be
    // refused rather than read in part.
    EXPECT_THROW(Document doc(big.substr(0, big.size() - 2)), DecodingError);
}
