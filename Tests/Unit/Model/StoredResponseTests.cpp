#include <gtest/gtest.h>

#include "Platform/StoreJSON.h"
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

} // namespace

TEST(StoredResponse, JSONFormRoundTripsWithWholeSecondDates) {
    StoredResponse r = sample();
    r.error = "The request timed out.";
    std::string json = write(r);
    StoredResponse back = read(json);
    EXPECT_EQ(back.sentAt, dates::fromSecondsSince1970(1700000000));
    back.sentAt = r.sentAt;
    EXPECT_EQ(back, r);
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
    wrongType.replace(wrongType.find("\"status\" : 201"), 14, "\"status\" : \"201\"");
    EXPECT_THROW(read(wrongType), StoreJSON::DecodingError);
    std::string badMethod = json;
    badMethod.replace(badMethod.find("\"POST\""), 6, "\"post\"");
    EXPECT_THROW(read(badMethod), StoreJSON::DecodingError);
    std::string extra = json;
    extra.insert(1, "\"unknown\" : 1,");
    EXPECT_NO_THROW(read(extra));
}

TEST(StoredResponse, BodyTextContentTypeAndJSONTest) {
    StoredResponse r;
    r.body = std::string("caf\xE9");
    EXPECT_EQ(r.bodyText(), "caf\xEF\xBF\xBD");
    EXPECT_FALSE(r.contentType());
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
        if (c.type) s.headers = KeyValues{KeyValue::make("x-other", "json? no"), KeyValue::make("content-type", c.type)};
        s.body = c.body;
        EXPECT_EQ(s.isJSON(), c.json) << (c.type ? c.type : "-") << " " << c.body;
    }
    StoredResponse typed;
    typed.headers = KeyValues{KeyValue::make("CONTENT-TYPE", "a", false), KeyValue::make("Content-Type", "b")};
    EXPECT_EQ(typed.contentType().value(), "a");
}

TEST(HTTPStatus, ReasonPhrases) {
    EXPECT_EQ(HTTPStatus::phrases().size(), 34u);
    EXPECT_EQ(HTTPStatus::reasonPhrase(418), "I'm a teapot");
    EXPECT_EQ(HTTPStatus::reasonPhrase(404), "Not Found");
    EXPECT_EQ(HTTPStatus::reasonPhrase(203), "Non-Authoritative Information");
    EXPECT_EQ(HTTPStatus::reasonPhrase(505), "Unsupported Version");
    EXPECT_EQ(HTTPStatus::reasonPhrase(299), "");   // success without a name: "no error"
    EXPECT_EQ(HTTPStatus::reasonPhrase(0), "");
    EXPECT_EQ(HTTPStatus::reasonPhrase(499), "Client Error");
    StoredResponse r;
    r.status = 201;
    EXPECT_EQ(r.statusText(), "Created");
}
