// The request rendering with its masks, the line diff and its limit, the summary, and the
// revisions of one request across stored versions.
#include <cmath>
#include <functional>
#include <limits>

#include "Store/RequestRevisions.h"
#include "Support/StoreTestSupport.h"

using namespace dovremark;
using namespace dovremark::storetest;
using LineKind = RequestDiff::Line::Kind;

namespace {

// The rendered lines of one field, found by its name in what describe returns. A name that is not
// there throws, so a mistyped or renamed field fails the test instead of passing as an empty list.
std::vector<std::string> rendered(const APIRequest& r, const std::string& field) {
    for (auto& [name, lines] : RequestDiff::describe(r))
        if (name == field) return lines;
    throw std::runtime_error("no such field");
}

using Lines = std::vector<std::string>;
// The mask is four bullets (U+2022) whatever the length of the secret, so the expected lines below
// give no hint of how long it was.
const std::string dots = "\u2022\u2022\u2022\u2022";

} // namespace

TEST(RequestDiff, RendersNineFieldsInOrder) {
    APIRequest r = makeRequest("Login", "https://x/login");
    r.notes = "line one\r\nline two\n";
    std::vector<std::string> fieldNames;
    for (auto& [name, lines] : RequestDiff::describe(r)) fieldNames.push_back(name);
    EXPECT_EQ(fieldNames, (Lines{"Name", "Method", "URL", "Params", "Headers", "Body", "Auth", "Docs", "Settings"}));
    EXPECT_EQ(rendered(r, "Method"), Lines{"GET"});
    // Notes are split at the line feed alone: the carriage return stays at the end of the first
    // line, and the closing line feed yields a last, empty line.
    EXPECT_EQ(rendered(r, "Docs"), (Lines{"line one\r", "line two", ""}));
    EXPECT_EQ(rendered(r, "Body"), Lines{"None"});
    EXPECT_EQ(rendered(r, "Auth"), Lines{"Inherit from Collection"});
    EXPECT_EQ(rendered(r, "Settings"), (Lines{"Follow redirects: on", "Timeout: 30 s"}));
    // Empty notes render as no lines at all, not as one empty line.
    r.notes.clear();
    EXPECT_TRUE(rendered(r, "Docs").empty());
}

TEST(RequestDiff, RowsAndBodies) {
    APIRequest r = makeRequest("R");
    // A row is left out only when key and value are both empty, whether it is switched on or not.
    // A row with just a value stays, and a disabled row is marked with two spaces and "(off)".
    r.headers = KeyValues{KeyValue{UUID::random(), "Accept", "text/plain", false}, KeyValue{UUID::random(), "", "", true},
        KeyValue{UUID::random(), "", "", false}, KeyValue{UUID::random(), "", "only value", true}};
    EXPECT_EQ(rendered(r, "Headers"), (Lines{"Accept: text/plain  (off)", ": only value"}));

    struct Case {
        BodyKind kind;
        std::string raw;
        Lines lines;
    };
    // The kind picks which part of the body is rendered below its label: nothing for none, the raw
    // text for JSON, text and XML, the form rows for the two form kinds. Empty raw text leaves the
    // label alone, without an empty line after it.
    const std::vector<Case> cases{
        {BodyKind::none, "left over", {"None"}},
        {BodyKind::json, "{\n}", {"JSON", "{", "}"}},
        {BodyKind::text, "", {"Text"}},
        {BodyKind::xml, "<a/>", {"XML", "<a/>"}},
        {BodyKind::formURLEncoded, "ignored", {"Form URL-Encoded", "a: 1"}},
        {BodyKind::multipart, "", {"Multipart Form", "a: 1"}},
    };
    for (const auto& c : cases) {
        // Each case gets the same form row, so the raw kinds also show that leftover rows are
        // ignored, just as "ignored" shows it for raw text in a form body.
        r.body = RequestBody{c.kind, c.raw, KeyValues{KeyValue::make("a", "1")}};
        EXPECT_EQ(rendered(r, "Body"), c.lines) << rawValue(c.kind);
    }
}

TEST(RequestDiff, SecretsAreMasked) {
    struct Case {
        const char* what;
        std::function<void(Auth&)> set;
        Lines lines;
    };
    // A token or API key shows its last four characters only from twelve characters on; with
    // eleven it is dots alone. A password shows no ending at any length tried here, and an empty
    // secret reads "(empty)" so that it differs from a masked one.
    const std::vector<Case> cases{
        {"bearer of twelve", [](Auth& a) { a.kind = AuthKind::bearer; a.token = "abcdefgh1234"; }, {"Bearer Token", "Token: " + dots + "1234"}},
        {"bearer of eleven", [](Auth& a) { a.kind = AuthKind::bearer; a.token = "bcdefgh1234"; }, {"Bearer Token", "Token: " + dots}},
        {"bearer of four", [](Auth& a) { a.kind = AuthKind::bearer; a.token = "1234"; }, {"Bearer Token", "Token: " + dots}},
        {"empty bearer", [](Auth& a) { a.kind = AuthKind::bearer; }, {"Bearer Token", "Token: (empty)"}},
        // Last four user-perceived characters: a flag and a combining accent count once each.
        {"characters", [](Auth& a) {
             a.kind = AuthKind::bearer;
             // Fifteen characters as a reader counts them: eleven letters, the flag (two code
             // points), the accented e (two code points), x and y. Counting bytes or code points
             // would cut the flag or the e apart.
             a.token = "abcdefghijk\U0001F1F3\U0001F1F4e\u0301xy";
         }, {"Bearer Token", "Token: " + dots + "\U0001F1F3\U0001F1F4e\u0301xy"}},
        {"basic", [](Auth& a) { a.kind = AuthKind::basic; a.username = "ann"; a.password = "a very long password 1234"; },
            {"Basic Auth", "Username: ann", "Password: " + dots}},
        {"basic empty", [](Auth& a) { a.kind = AuthKind::basic; }, {"Basic Auth", "Username: ", "Password: (empty)"}},
        {"api key", [](Auth& a) {
             a.kind = AuthKind::apiKey;
             a.apiKeyIn = APIKeyLocation::query;
             a.apiKeyValue = "k-0123456789abcd";
         }, {"API Key", "X-API-Key in query: " + dots + "abcd"}},
        {"api key empty", [](Auth& a) { a.kind = AuthKind::apiKey; }, {"API Key", "X-API-Key in header: (empty)"}},
        {"none", [](Auth& a) { a.kind = AuthKind::none; a.token = "ignored"; }, {"No Auth"}},
        {"oauth2 without settings", [](Auth& a) { a.kind = AuthKind::oauth2; }, {"OAuth 2.0"}},
    };
    // Every case starts from a new request, so no secret set by an earlier one is left in the
    // auth.
    for (const auto& c : cases) {
        APIRequest r = makeRequest("R");
        c.set(r.auth);
        EXPECT_EQ(rendered(r, "Auth"), c.lines) << c.what;
    }
}

TEST(RequestDiff, OAuth2Lines) {
    APIRequest r = makeRequest("R");
    r.auth.kind = AuthKind::oauth2;
    OAuth2Config c;
    c.grant = OAuth2Grant::password;
    c.tokenURL = "https://auth/token";
    c.clientID = "app";
    c.username = "ann";
    c.password = "pw";
    c.refreshToken = "refresh-token-abcd";
    c.usePKCE = false;
    c.clientAuth = OAuth2ClientAuth::body;
    c.placement = OAuth2TokenPlacement::query;
    // A parameter that is switched off still gets its line, marked "(off)". Authorization
    // parameters are listed before token parameters, although they are set here the other way
    // round.
    c.tokenParams = KeyValues{KeyValue{UUID::random(), "audience", "api", false}};
    c.authParams = KeyValues{KeyValue::make("prompt", "login")};
    r.auth.oauth2 = c;
    EXPECT_EQ(rendered(r, "Auth"), (Lines{"OAuth 2.0", "Grant: password", "Token URL: https://auth/token", "Client ID: app",
                                       "Username: ann", "Password: " + dots, "Refresh token: " + dots + "abcd",
                                       "Header prefix: Bearer", "Query parameter: access_token", "PKCE: off",
                                       "Client auth: body", "Token in: query", "Use ID token: off",
                                       "Auth param prompt: login", "Token param audience: api  (off)"}));
    // Empty settings and secrets have no line; the four switches always do.
    r.auth.oauth2 = OAuth2Config{};
    // These two have defaults that are not empty ("Bearer" and "access_token" in the lines above),
    // so they must be cleared before their lines go away.
    r.auth.oauth2->headerPrefix.clear();
    r.auth.oauth2->queryParamName.clear();
    EXPECT_EQ(rendered(r, "Auth"), (Lines{"OAuth 2.0", "Grant: authorizationCode", "PKCE: on", "Client auth: basicHeader",
                                       "Token in: header", "Use ID token: off"}));
}

TEST(RequestDiff, Timeouts) {
    struct Case {
        double timeout;
        std::string text;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // The fraction is cut towards zero, so 30.9 gives 30 and -0.5 gives 0 without a sign. Finite
    // values beyond the 64-bit range stop at its ends, and infinities and NaN give 0. Converting
    // such doubles straight to an integer is undefined in C++, so they have to be handled before
    // the cast.
    for (const auto& c : std::vector<Case>{{30.9, "30"}, {-2.5, "-2"}, {-0.5, "0"}, {0, "0"}, {1e300, "9223372036854775807"},
             {-1e300, "-9223372036854775808"}, {inf, "0"}, {-inf, "0"}, {std::nan(""), "0"}}) {
        APIRequest r = makeRequest("R");
        r.timeout = c.timeout;
        r.followRedirects = false;
        EXPECT_EQ(rendered(r, "Settings"), (Lines{"Follow redirects: off", "Timeout: " + c.text + " s"})) << c.timeout;
    }
}

TEST(RequestDiff, LineDiff) {
    using L = RequestDiff::Line;
    struct Case {
        Lines a, b;
        std::vector<L> expected;
    };
    // In the first case a and c are matched, so b is removed between them and d is added at the
    // end. Where a line is replaced, the removal comes before the addition. For equivalent
    // spellings the expected text is the one from the first list.
    const std::vector<Case> cases{
        {{"a", "b", "c"}, {"a", "c", "d"}, {{LineKind::same, "a"}, {LineKind::removed, "b"}, {LineKind::same, "c"}, {LineKind::added, "d"}}},
        {{"x"}, {"y"}, {{LineKind::removed, "x"}, {LineKind::added, "y"}}},
        {{}, {"y"}, {{LineKind::added, "y"}}},
        {{"x", "y"}, {}, {{LineKind::removed, "x"}, {LineKind::removed, "y"}}},
        // Canonically equivalent lines are the same line.
        {{"caf\u00E9"}, {"cafe\u0301"}, {{LineKind::same, "caf\u00E9"}}},
    };
    for (const auto& c : cases) EXPECT_EQ(RequestDiff::diff(c.a, c.b, RequestDiff::lineLimit), c.expected);
}

TEST(RequestDiff, LongBodiesAreNotMatched) {
    APIRequest a = makeRequest("R");
    APIRequest b = a;
    a.body.kind = BodyKind::text;
    b.body.kind = BodyKind::text;
    std::string raw = "same";
    for (int i = 0; i < 1499; ++i) raw += "\nline";  // "Text" and 1500 lines: 1501 rendered
    a.body.raw = raw;
    b.body.raw = "same";
    // One side at 1501 lines is enough to skip matching, however short the other is. The whole old
    // text is then listed as removed and the whole new text as added, so even the shared "Text"
    // and "same" appear twice: 1501 + 2 lines.
    auto fields = RequestDiff::fields(a, b);
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0].name, "Body");
    ASSERT_EQ(fields[0].lines.size(), 1501u + 2u);
    for (std::size_t i = 0; i < 1501; ++i) EXPECT_EQ(fields[0].lines[i].kind, LineKind::removed);
    EXPECT_EQ(fields[0].lines[1501], (RequestDiff::Line{LineKind::added, "Text"}));
    EXPECT_EQ(fields[0].lines[1502], (RequestDiff::Line{LineKind::added, "same"}));
    // Within the limit, matched lines are the same.
    a.body.raw = raw.substr(0, raw.size() - 5);  // 1500 rendered lines
    // Only the last line differs, so both sides have 1500 lines and are matched: 1499 the same,
    // then "line" removed and "lineX" added, 1501 in all.
    b.body.raw = a.body.raw + "X";
    auto within = RequestDiff::fields(a, b);
    ASSERT_EQ(within.size(), 1u);
    ASSERT_EQ(within[0].lines.size(), 1501u);
    EXPECT_EQ(within[0].lines.front(), (RequestDiff::Line{LineKind::same, "Text"}));
    EXPECT_EQ(within[0].lines[1499], (RequestDiff::Line{LineKind::removed, "line"}));
    EXPECT_EQ(within[0].lines[1500], (RequestDiff::Line{LineKind::added, "lineX"}));
}

TEST(RequestDiff, FieldsAndSummary) {
    APIRequest a = makeRequest("R", "https://old");
    a.headers = KeyValues{KeyValue::make("A", "1")};
    a.auth.kind = AuthKind::basic;
    a.auth.password = "p";
    // The copy keeps the row ids and every value, so the two requests differ only by the edits
    // made to b below.
    APIRequest b = a;
    EXPECT_TRUE(RequestDiff::fields(a, b).empty());
    EXPECT_EQ(RequestDiff::summary(a, b), "");

    // Row ids, the raw text of a body of kind none, the token of a basic auth: nothing renders.
    b.headers = KeyValues{KeyValue::make("A", "1")};
    b.body.raw = "unused";
    b.auth.token = "unused";
    EXPECT_TRUE(RequestDiff::fields(a, b).empty());

    b.url = "https://new";
    auto fields = RequestDiff::fields(a, b);
    ASSERT_EQ(fields.size(), 1u);
    EXPECT_EQ(fields[0].id(), "URL");
    EXPECT_EQ(fields[0].lines,
        (std::vector<RequestDiff::Line>{{LineKind::removed, "https://old"}, {LineKind::added, "https://new"}}));
    b.name = "S";
    b.timeout = 5;
    // The summary follows the rendering order and not the order of the edits: the URL was changed
    // first, yet Name leads.
    EXPECT_EQ(RequestDiff::summary(a, b), "Name, URL, Settings");
}

// Adds nothing to the shared fixture; it only gives the tests that need a store and its clock a
// suite of their own.
class RevisionsTest : public StoreFixture {};

TEST_F(RevisionsTest, DistinctRenderingsNewestFirst) {
    WorkspaceStore& store = open();
    APIRequest r = makeRequest("R", "https://a");
    r.auth.kind = AuthKind::bearer;
    r.auth.token = "one";
    auto c = store.addCollection(makeCollection("C", {CollectionItem(r)}));
    // Each call edits the request as the store holds it now, so edits build on one another: the
    // fourth version still has the URL set by the third. The clock moves on before the snapshot to
    // give every version its own time, which the newest-first order relies on.
    auto version = [&](std::function<void(APIRequest&)> edit, const std::string& reason) {
        auto now = *store.request(r.id);
        edit(now);
        store.update(now);
        clock->advance(1);
        store.snapshotVersion(reason);
    };
    // Oldest first: A, B, A (a token change the mask hides), A. Newest first: A A B A.
    version([](APIRequest&) {}, "first");
    version([](APIRequest& x) { x.url = "https://b"; }, "second");
    version([](APIRequest& x) { x.url = "https://a"; }, "third");
    version([](APIRequest& x) { x.auth.token = "two"; }, "fourth");
    // A version that does not hold the request, and one that cannot be read.
    auto without = store.workspace();
    without.collections = {};
    clock->advance(1);
    // Saved straight to the versions, so the store's own workspace keeps its collection.
    store.versions().save(encodeWorkspaceDocument(without), "without", clock->now());
    clock->advance(1);
    // This is the newest version of all, so the lookup must step over it and go on to the older
    // ones rather than give up.
    store.versions().save("{not json", "broken", clock->now());

    auto revisions = store.versions().revisions(r.id);
    std::vector<std::string> reasons;
    for (const auto& rev : revisions) reasons.push_back(rev.version.reason);
    // Only neighbours that render alike are merged, and the newest of them stands for the run:
    // "fourth" covers "third". "first" renders the same as well but stays, because "second" lies
    // between them.
    EXPECT_EQ(reasons, (Lines{"fourth", "second", "first"}));
    // The revision carries the stored request with its real token, not the masked rendering. The
    // value "two" also confirms that the newer of the merged versions was kept, since the third
    // still had "one".
    EXPECT_EQ(revisions[0].request.auth.token, "two");
    EXPECT_EQ(revisions[1].request.url, "https://b");
    EXPECT_EQ(revisions[0].id(), revisions[0].version.id());
    // An id that no version holds gives an empty list, not an error.
    EXPECT_TRUE(store.versions().revisions(UUID::random()).empty());
    (void)c;
}
