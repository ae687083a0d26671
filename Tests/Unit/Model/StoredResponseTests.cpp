/*
 * Checks how one stored exchange, with its request, response and error text, turns into JSON and
 * back. Helpers build a record, encode it to text and decode it again; a decoding failure leaves
 * as an exception that carries a path and a sentence, and the tests compare both. A fixture file
 * fixes the layout byte for byte, so key order, spacing and number format belong to the contract.
 * Further tests cover equality and hashing, the text and JSON view of the body, and the status
 * phrases.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "Platform/JSON/StoreJSON.h"
#include "Model/StoredResponse.h"

using namespace dovremark;

namespace {

StoredResponse sample() {
    StoredResponse r;
    r.id = UUID::random();
    r.requestID = UUID::random();
    r.sentAt = dates::fromSecondsSince1970(1700000000.5);
    r.method = HTTPMethod::post;
    r.url = "https://example.com/a?b=1";
    r.requestHeaders = KeyValues{KeyValue::make("Accept", "*/*")};
    r.requestBody = "{\"x\":1}";
    r.status = 201;
    r.headers = KeyValues{KeyValue::make("Content-Type", "application/json")};
    // The length is given because the text starts with a zero byte, which would otherwise end it
    // at once. The bytes are 00 FF 7B 7D, which is not valid UTF-8.
    r.body = std::string("\x00\xff{}", 4);
    r.duration = 0.25;
    return r;
}

std::string write(const StoredResponse& r) {
    StoreJSON::Writer w;
    encode(w, r);
    return w.take();
}

StoredResponse read(const std::string& bytes) {
    StoreJSON::Document doc(bytes);
    StoreJSON::Node root = doc.root();
    return decodeStoredResponse(root);
}

// Binary mode keeps line ends as they are in the file. A file that cannot be opened gives an empty
// string, so the caller has to test for that.
std::string readFixture(const std::string& name) {
    std::ifstream in(std::string(DOVREMARK_FIXTURES) + "/history/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Dereferences the parse result unchecked, so the text must be a valid UUID.
UUID id(const char* text) { return *UUID::parse(text); }

} // namespace

// A history file as earlier versions wrote it reads into the same records and is written back
// byte for byte.
TEST(StoredResponse, HistoryFileReadsAndWritesBackTheSameBytes) {
    const std::string bytes = readFixture("history.json");
    ASSERT_FALSE(bytes.empty());
    StoreJSON::Document doc(bytes);
    std::vector<StoredResponse> records;
    doc.root().forEach([&](const StoreJSON::Node& e) { records.push_back(decodeStoredResponse(e)); });
    ASSERT_EQ(records.size(), 3u);

    const StoredResponse& sent = records[0];
    EXPECT_EQ(sent.id, id("6F1C2A4E-0B9D-4C1A-9E2F-3A5B7C9D1E01"));
    EXPECT_EQ(sent.requestID, id("0D7E3B2A-5C4F-4A8B-B1C2-D3E4F5A6B701"));
    EXPECT_EQ(sent.sentAt, *dates::parseISO8601("2026-03-01T09:30:00Z"));
    EXPECT_EQ(sent.method, HTTPMethod::post);
    EXPECT_EQ(sent.url, "https://api.example.com/v1/items?q=caf\xC3\xA9&x=/a/b");
    ASSERT_EQ(sent.requestHeaders.size(), 2u);
    EXPECT_EQ(sent.requestHeaders[1].value, "Bearer t\"k");
    EXPECT_EQ(sent.requestBody, "{\n  \"name\" : \"caf\xC3\xA9\"\n}");
    EXPECT_EQ(sent.status, 201);
    EXPECT_EQ(sent.body, "{\"id\":7,\"ok\":true}");
    // Exact comparison: the reader has to produce the same double as the compiler does for this
    // literal.
    EXPECT_EQ(sent.duration, 0.183);
    EXPECT_FALSE(sent.error);

    const StoredResponse& failed = records[1];
    EXPECT_EQ(failed.status, 0);
    EXPECT_TRUE(failed.body.empty());
    EXPECT_FALSE(failed.requestBody);
    EXPECT_EQ(failed.error, "Could not connect to the server.");

    const StoredResponse& binary = records[2];
    EXPECT_EQ(binary.method, HTTPMethod::delete_);
    EXPECT_EQ(binary.body, std::string("caf\xE9\x00\xFF", 6));
    // An optional compares equal to a text only when it holds one, so this body is present but
    // empty, unlike the absent one in the record before.
    EXPECT_EQ(binary.requestBody, "");
    EXPECT_FALSE(binary.requestHeaders[0].enabled);

    StoreJSON::Writer w;
    w.beginArray();
    for (const auto& r : records) encode(w, r);
    w.endArray();
    EXPECT_EQ(w.take(), bytes);
}

// Each bad member is reported with its path and the reader's own sentence.
TEST(StoredResponse, BadMembersAreReportedWithPathAndText) {
    // Holds ten members with valid values and no closing brace; the optional requestBody and error
    // are left out. Each case adds a comma, its member and the brace, so the appended member is
    // the one fault in the text.
    const std::string base = R"({"body":"","duration":1,"headers":[],"id":"6F1C2A4E-0B9D-4C1A-9E2F-3A5B7C9D1E02",)"
                             R"("method":"GET","requestHeaders":[],"requestID":"0D7E3B2A-5C4F-4A8B-B1C2-D3E4F5A6B701",)"
                             R"("sentAt":"2026-02-28T23:59:59Z","status":0,"url":"u")";
    struct Case {
        const char* member;  // appended: a repeated key counts over the first
        const char* path;
        const char* detail;
    } cases[] = {
        {R"("id":null)", "id", "Expected value but found null instead."},
        {R"("id":"x")", "id", "Attempted to decode UUID from invalid UUID string."},
        {R"("sentAt":null)", "sentAt", "Expected value but found null instead."},
        {R"("sentAt":5)", "sentAt", "Expected to decode String but found a number instead."},
        {R"("method":"get")", "method", "Cannot initialize HTTPMethod from invalid String value get"},
        {R"("status":1.5)", "status", "Parsed JSON number <1.5> does not fit in Int."},
        {R"("status":"1")", "status", "Expected to decode Int but found a string instead."},
        {R"("body":"%%%")", "body", "Encountered Data is not valid Base64."},
        {R"("body":null)", "body", "Expected value but found null instead."},
        {R"("duration":"1")", "duration", "Expected to decode Double but found a string instead."},
        {R"("requestBody":5)", "requestBody", "Expected to decode String but found a number instead."},
        {R"("error":[])", "error", "Expected to decode String but found an array instead."},
        {R"("headers":{})", "headers", "Expected to decode Array<Any> but found a dictionary instead."},
        {R"("headers":null)", "headers", "Expected value but found null instead."},
        {R"("headers":[{"id":"6F1C2A4E-0B9D-4C1A-9E2F-3A5B7C9D1E02","key":"k","value":null,"enabled":true}])",
            "headers.Index 0.value", "Expected String value but found null instead."},
        {R"("url":null)", "url", "Expected value but found null instead."},
    };
    for (const auto& c : cases) {
        std::string json = base + "," + c.member + "}";
        try {
            read(json);
            ADD_FAILURE() << c.member << " was read";
        } catch (const StoreJSON::DecodingError& e) {
            EXPECT_EQ(e.codingPath(), c.path) << c.member;
            EXPECT_EQ(e.detail(), c.detail) << c.member;
        }
    }
    EXPECT_FALSE(read(base + R"(,"requestBody":null,"error":null})").requestBody) << "null counts as absent";

    // These faults lie at the top level, so the path is empty. In the first, several members are
    // missing; the error names id, so the decoder must ask for it before the other missing ones.
    struct Whole {
        const char* json;
        const char* detail;
    } wholes[] = {
        {R"({"duration":1})", R"(No value associated with key CodingKeys(stringValue: "id", intValue: nil) ("id").)"},
        {"[]", "Expected to decode Dictionary<String, Any> but found an array instead."},
        {"null", "Cannot get keyed decoding container -- found null value instead."},
    };
    for (const auto& c : wholes) {
        try {
            read(c.json);
            ADD_FAILURE() << c.json << " was read";
        } catch (const StoreJSON::DecodingError& e) {
            EXPECT_EQ(e.codingPath(), "") << c.json;
            EXPECT_EQ(e.detail(), c.detail) << c.json;
        }
    }
}

// Texts compare by canonical equivalence, the body byte for byte; equal records hash alike.
TEST(StoredResponse, EqualityAndHashCoverEveryField) {
    const StoredResponse r = sample();
    StoredResponse same = r;
    same.url = r.url;
    EXPECT_EQ(same, r);
    EXPECT_EQ(hashValue(same), hashValue(r));

    StoredResponse composed = r, decomposed = r;
    composed.url = "https://example.com/caf\xC3\xA9";
    decomposed.url = "https://example.com/cafe\xCC\x81";
    composed.error = "caf\xC3\xA9";
    decomposed.error = "cafe\xCC\x81";
    EXPECT_EQ(composed, decomposed);
    EXPECT_EQ(hashValue(composed), hashValue(decomposed));
    // The same two spellings now differ: the first body has five bytes, the second six.
    composed.body = "caf\xC3\xA9";
    decomposed.body = "cafe\xCC\x81";
    EXPECT_NE(composed, decomposed) << "the body is bytes";

    // One change for each of the twelve fields; a new field needs an entry here. Each change must
    // move the sample's value: error goes from absent to present but empty, which counts as
    // different. The lambdas capture nothing, so they convert to plain function pointers.
    std::vector<void (*)(StoredResponse&)> changes{
        [](StoredResponse& x) { x.id = UUID::random(); },
        [](StoredResponse& x) { x.requestID = UUID::random(); },
        [](StoredResponse& x) { x.sentAt += std::chrono::seconds(1); },
        [](StoredResponse& x) { x.method = HTTPMethod::put; },
        [](StoredResponse& x) { x.url += "/"; },
        [](StoredResponse& x) { x.requestHeaders = KeyValues{}; },
        [](StoredResponse& x) { x.requestBody.reset(); },
        [](StoredResponse& x) { x.status = 500; },
        [](StoredResponse& x) { x.headers = KeyValues{}; },
        [](StoredResponse& x) { x.body += "x"; },
        [](StoredResponse& x) { x.duration = 0.5; },
        [](StoredResponse& x) { x.error = ""; },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        StoredResponse changed = r;
        changes[i](changed);
        EXPECT_NE(changed, r) << "change " << i;
        EXPECT_NE(hashValue(changed), hashValue(r)) << "change " << i;
    }
}

TEST(StoredResponse, JSONFormRoundTripsWithWholeSecondDates) {
    StoredResponse r = sample();
    r.error = "The request timed out.";
    std::string json = write(r);
    StoredResponse back = read(json);
    // The date is written without its fraction, so 1700000000.5 comes back as 1700000000.
    // Restoring the original time afterwards allows the rest to be compared whole.
    EXPECT_EQ(back.sentAt, dates::fromSecondsSince1970(1700000000));
    back.sentAt = r.sentAt;
    EXPECT_EQ(back, r);
    // Base64 of the four body bytes: 00 FF 7B gives AP97, and the remaining 7D gives fQ with two
    // padding signs.
    EXPECT_NE(json.find("\"body\" : \"AP97fQ==\""), std::string::npos) << json;
    EXPECT_NE(json.find("\"method\" : \"POST\""), std::string::npos);
}

TEST(StoredResponse, OptionalMembersAreLeftOutAndReadBackAbsent) {
    StoredResponse r = sample();
    r.requestBody.reset();
    std::string json = write(r);
    EXPECT_EQ(json.find("requestBody"), std::string::npos);
    EXPECT_EQ(json.find("error"), std::string::npos);
    EXPECT_EQ(json.find("null"), std::string::npos);
    StoredResponse back = read(json);
    EXPECT_FALSE(back.requestBody);
    EXPECT_FALSE(back.error);
}

TEST(StoredResponse, RequiredMembersAndTypesAreChecked) {
    std::string json = write(sample());
    auto without = [&](const std::string& key) {
        std::string s = json;
        auto at = s.find("\"" + key + "\" :");
        auto end = s.find('\n', at);
        s.erase(at, end - at + 1);
        // Keep the JSON well formed when the last member was removed.
        auto lastComma = s.rfind(",\n}");
        if (lastComma != std::string::npos) s.erase(lastComma, 1);
        return s;
    };
    for (const char* key : {"duration", "id", "status", "headers", "body", "url", "sentAt"}) {
        EXPECT_THROW(read(without(key)), StoreJSON::DecodingError) << key;
    }
    std::string wrongType = json;
    // 14 is the length of the replaced text, quotes and spaces included. The digits stay the same,
    // so the test turns on the type alone. If the writer's spacing changed, find() would come up
    // empty and replace() would throw.
    wrongType.replace(wrongType.find("\"status\" : 201"), 14, "\"status\" : \"201\"");
    EXPECT_THROW(read(wrongType), StoreJSON::DecodingError);
    std::string badMethod = json;
    badMethod.replace(badMethod.find("\"POST\""), 6, "\"post\"");
    EXPECT_THROW(read(badMethod), StoreJSON::DecodingError);
    std::string extra = json;
    // Position 1 is just after the opening brace; the trailing comma joins the new member to those
    // that follow. Unknown names are skipped, not refused.
    extra.insert(1, "\"unknown\" : 1,");
    EXPECT_NO_THROW(read(extra));
}

TEST(StoredResponse, BodyTextContentTypeAndJSONTest) {
    StoredResponse r;
    r.body = std::string("caf\xE9");
    // E9 alone is an unfinished UTF-8 sequence, so the text shows the replacement character
    // U+FFFD, encoded as EF BF BD.
    EXPECT_EQ(r.bodyText(), "caf\xEF\xBF\xBD");
    EXPECT_FALSE(r.contentType());
    // Either sign is enough: a content type naming JSON, whatever the body holds, or a body that
    // opens with a brace or bracket after blanks, even under text/plain.
    struct Case {
        const char* type;
        const char* body;
        bool json;
    } cases[] = {
        {"application/problem+json", "", true},
        {"Application/JSON; charset=utf-8", "x", true},
        {nullptr, "  [1, 2]", true},
        {nullptr, "\n{", true},
        {"text/plain", "hello", false},
        {nullptr, "", false},
        {"text/plain", " {\"a\":1}", true},
    };
    for (const auto& c : cases) {
        StoredResponse s;
        // The first row mentions json under another name, so the text/plain case with hello would
        // fail if isJSON() searched all header values. Without a type the list stays empty and the
        // body alone decides.
        if (c.type) s.headers = KeyValues{KeyValue::make("x-other", "json? no"), KeyValue::make("content-type", c.type)};
        s.body = c.body;
        EXPECT_EQ(s.isJSON(), c.json) << (c.type ? c.type : "-") << " " << c.body;
    }
    StoredResponse typed;
    // Names match without regard to case, the first match wins, and a disabled row still counts.
    typed.headers = KeyValues{KeyValue::make("CONTENT-TYPE", "a", false), KeyValue::make("Content-Type", "b")};
    EXPECT_EQ(typed.contentType().value(), "a");
}

TEST(HTTPStatus, ReasonPhrases) {
    EXPECT_EQ(HTTPStatus::phrases().size(), 34u);
    EXPECT_EQ(HTTPStatus::reasonPhrase(418), "I'm a teapot");
    EXPECT_EQ(HTTPStatus::reasonPhrase(404), "Not Found");
    EXPECT_EQ(HTTPStatus::reasonPhrase(203), "Non-Authoritative Information");
    // The table has its own wording here; the HTTP standard says HTTP Version Not Supported.
    EXPECT_EQ(HTTPStatus::reasonPhrase(505), "Unsupported Version");
    EXPECT_EQ(HTTPStatus::reasonPhrase(299), "");   // success without a name: "no error"
    EXPECT_EQ(HTTPStatus::reasonPhrase(0), "");
    // 499 falls back to a phrase for its class, whereas 299 and 0 give an empty text.
    EXPECT_EQ(HTTPStatus::reasonPhrase(499), "Client Error");
    StoredResponse r;
    r.status = 201;
    EXPECT_EQ(r.statusText(), "Created");
}
