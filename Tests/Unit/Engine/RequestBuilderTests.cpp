/*
 * Checks how a request, an optional collection and a variable resolver become the URL, headers and
 * body that are sent. Helpers build plain inputs and pick one part out of the result, so a test
 * states little more than what it changes. The fixed expectations pin the order of headers and
 * query items, the encoding rules and the place of credentials. An OAuth 2 token is found in the
 * cache only if it was stored under the key of the settings after their variables were resolved.
 * The last test sends built requests through the runner to a loopback server and compares what
 * arrives with what was built.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "Engine/HTTPRunner.h"
#include "OAuth2/OAuth2.h"
#include "Platform/Text/Base64.h"
#include "Engine/RequestBuilder.h"
#include "Support/LoopbackRecorder.h"
#include "Support/TemporaryFolder.h"
#include "Support/ModelBuilders.h"

using namespace dovremark;

namespace {

using test::row;

APIRequest request(std::string url, HTTPMethod method = HTTPMethod::get) {
    return test::makeRequest("R", method, std::move(url));
}

APICollection collection(std::string baseURL) {
    APICollection c;
    c.id = UUID::random();
    c.name = "C";
    c.baseURL = std::move(baseURL);
    return c;
}

VariableResolver vars(std::vector<KeyValue> rows = {}) { return VariableResolver({std::move(rows)}); }

// The default resolver is a temporary that lives until the end of the calling expression. That is
// long enough, because the URL is returned by value.
std::string urlOf(const APIRequest& r, const APICollection* c = nullptr, const VariableResolver& v = vars()) {
    return RequestBuilder::resolve(r, c, v, nullptr).url;
}

// Returns the build's error by value so that a test can look at its kind, names and URL. If
// nothing is thrown, the failure is recorded first and emptyURL is merely a filler, so a test that
// expects emptyURL fails as well.
RequestBuildError errorOf(const APIRequest& r, const APICollection* c = nullptr, const VariableResolver& v = vars()) {
    try {
        RequestBuilder::resolve(r, c, v, nullptr);
    } catch (const RequestBuildError& e) {
        return e;
    }
    ADD_FAILURE() << "no error for " << r.url;
    return RequestBuildError::emptyURL();
}

std::string header(const ResolvedRequest& r, std::string_view name) {
    for (const auto& [k, v] : r.headers)
        if (k == name) return v;
    return "<none>";
}

struct TempDir {
    test::TemporaryFolder folder{"dovremark-builder"};
    // Has to stay below folder: members are initialised in the order of declaration, and this one
    // reads folder.
    std::filesystem::path path{folder.path()};
    std::string write(const std::string& name, const std::string& bytes) const {
        // The stream is a temporary, closed at the end of this statement, so the bytes are written
        // before the path is handed out. Binary mode keeps them unchanged.
        std::ofstream(path / name, std::ios::binary) << bytes;
        return (path / name).string();
    }
};

} // namespace

TEST(BaseURL, Joins) {
    struct Case {
        const char* base;
        const char* url;
        const char* expected;
    } cases[] = {
        {"https://api.example.com/", "users", "https://api.example.com/users"},
        {"https://api.example.com", "users", "https://api.example.com/users"},
        {"https://api.example.com//", "/users", "https://api.example.com//users"},
        {"https://api.example.com/v1/", "", "https://api.example.com/v1"},
        {"https://api.example.com", "users.json", "https://users.json"},
        {"https://api.example.com", "/users.json", "https://api.example.com/users.json"},
        {"https://api.example.com", "example.org/?next=http://x", "example.org/?next=http://x"},
        {"https://api.example.com", "http://other.example/x", "http://other.example/x"},
        {"  https://api.example.com/ \n", " \tusers\n", "https://api.example.com/users"},
        {"", "localhost:8080/x", "https://localhost:8080/x"},
    };
    for (const auto& c : cases) {
        APICollection col = collection(c.base);
        EXPECT_EQ(urlOf(request(c.url), &col), c.expected) << c.base << " + " << c.url;
    }
}

TEST(BaseURL, VariableTakesPrecedenceAndOnlyWithACollection) {
    APICollection col = collection("https://base.example");
    EXPECT_EQ(urlOf(request("users"), &col, vars({row("baseUrl", "https://env.example/")})), "https://env.example/users");
    // A baseUrl that is defined but empty still replaces the collection's own base, so nothing is
    // joined and "users" becomes the host.
    EXPECT_EQ(urlOf(request("users"), &col, vars({row("baseUrl", "")})), "https://users");
    // Without a collection the variable is not looked at.
    EXPECT_EQ(urlOf(request("users"), nullptr, vars({row("baseUrl", "https://env.example")})), "https://users");
    // The value of baseUrl may itself hold placeholders, which are resolved before the join.
    EXPECT_EQ(urlOf(request("x"), &col, vars({row("baseUrl", "{{root}}/v2"), row("root", "http://r.example")})),
        "http://r.example/v2/x");
}

// Text that passes the resolver's limit is no request: the build fails with the limit's own
// error, wherever the placeholders are (the body here, where undefined names raise nothing).
TEST(Errors, ResolutionPastTheLimitFailsTheBuild) {
    APIRequest r = request("https://h.example/", HTTPMethod::post);
    r.body.kind = BodyKind::text;
    r.body.raw = "{{big}}{{x}}";
    // big fills the limit exactly, so the single byte of x is what goes past it.
    auto v = vars({row("big", std::string(VariableResolver::maxResolvedSize, 'b')), row("x", "y")});
    try {
        RequestBuilder::resolve(r, nullptr, v, nullptr);
        ADD_FAILURE() << "built past the limit";
    } catch (const ResolutionLimitError& e) {
        EXPECT_NE(e.description().find("16 MiB"), std::string::npos) << e.description();
    }
}

TEST(Errors, InOrderWithTheirTexts) {
    EXPECT_EQ(errorOf(request("")).description(), "The request has no URL.");
    // The URL is trimmed before the check, so white space alone counts as no URL.
    EXPECT_EQ(errorOf(request("  \n ")).kind(), RequestBuildError::Kind::emptyURL);
    APICollection col = collection("https://h.example");
    EXPECT_EQ(urlOf(request(""), &col), "https://h.example");
    // Names are reported once each and in byte order, capitals first, not in the order of the URL:
    // b, a, b, B becomes B, a, b.
    auto e = errorOf(request("https://h/{{b}}/{{a}}/{{b}}/{{B}}"));
    EXPECT_EQ(e.kind(), RequestBuildError::Kind::unresolvedVariables);
    EXPECT_EQ(e.description(), "Undefined variables: B, a, b");
    EXPECT_EQ(e.names(), (std::vector<std::string>{"B", "a", "b"}));
    // A blank placeholder is undefined too and is reported with an empty name.
    EXPECT_EQ(errorOf(request("https://h/{{ }}")).description(), "Undefined variables: ");
    // This URL has a bad port and an undefined variable. The invalid URL is reported first, with
    // the text as it was typed.
    auto invalid = errorOf(request("https://h:port/{{x}}"));
    EXPECT_EQ(invalid.kind(), RequestBuildError::Kind::invalidURL);
    EXPECT_EQ(invalid.description(), "\xE2\x80\x9Chttps://h:port/{{x}}\xE2\x80\x9D is not a valid URL.");
    EXPECT_EQ(errorOf(request("h:port")).url(), "h:port");
    // Names in header and query values count; keys, bodies and auth fields do not.
    APIRequest r = request("https://h/{{$uuid}}/{{@Login.body.id}}");
    // Neither the generated {{$uuid}} nor the response reference in the URL counts as undefined.
    // Of these rows, the disabled one and the one without a key are skipped, so off and nokey are
    // not reported.
    r.headers = KeyValues{row("X-{{hk}}", "{{hv}}"), row("X-Off", "{{off}}", false), row("", "{{nokey}}")};
    // "{{y" is never closed, so it is plain text and not a placeholder.
    r.query = KeyValues{row("{{qk}}", "{{qv}} {{y"), row("z", "{{later}}")};
    r.body.kind = BodyKind::json;
    r.body.raw = "{{body}}";
    r.method = HTTPMethod::post;
    EXPECT_EQ(errorOf(r).names(), (std::vector<std::string>{"hv", "later", "qv"}));
}

TEST(URLs, PercentEncodingRetryAndQueryItems) {
    // A percent sign without two hex digits after it is encoded itself: 100% becomes 100%25.
    EXPECT_EQ(urlOf(request("https://h.example/a b/{x}/100%")), "https://h.example/a%20b/%7Bx%7D/100%25");
    EXPECT_EQ(urlOf(request("https://h.example/caf\xC3\xA9")), "https://h.example/caf%C3%A9");
    // The URL's own query is kept exactly; rows are encoded after it, in order.
    APIRequest r = request("https://h.example/p?sig=a%2Bb&plus=a+b&flag#frag");
    // In query rows a space becomes %20, & becomes %26 and % becomes %25, but a plus stays a plus.
    // Disabled rows and rows without a name are left out, while an empty value is kept as "e=".
    // The fragment stays last, after the added items.
    r.query = KeyValues{row("q", "x+y &z=1%"), row("", "skipped"), row("off", "1", false), row("\xC3\xA9", "\xE2\x82\xAC"),
        row("e", "")};
    EXPECT_EQ(urlOf(r), "https://h.example/p?sig=a%2Bb&plus=a+b&flag&q=x+y%20%26z=1%25&%C3%A9=%E2%82%AC&e=#frag");
    // A question mark with nothing after it is dropped, while empty items inside a query, as in
    // the next case, are kept.
    EXPECT_EQ(urlOf(request("https://h.example/p?")), "https://h.example/p");
    EXPECT_EQ(urlOf(request("https://h.example/p?a=1&&b")), "https://h.example/p?a=1&&b");
    EXPECT_EQ(urlOf(request("ftp://files.example/x")), "ftp://files.example/x");
}

TEST(Headers, RowsThenAuthorisationThenContentType) {
    APIRequest r = request("https://h.example", HTTPMethod::post);
    // Rows are skipped for an empty key as typed, before variables are resolved. So "nokey" is
    // left out, but {{empty}}, which resolves to nothing, is sent under an empty name. Repeated
    // names stay separate and values are not trimmed.
    r.headers = KeyValues{row("X-B", "2"), row("X-A", " spaced "), row("X-Off", "no", false), row("", "nokey"),
        row("{{empty}}", "empty name"), row("X-B", "again")};
    r.auth.kind = AuthKind::bearer;
    r.auth.token = "{{tok}}";
    r.body.kind = BodyKind::json;
    r.body.raw = R"({"a":"{{v}}"})";
    auto built = RequestBuilder::resolve(r, nullptr, vars({row("empty", ""), row("tok", "T"), row("v", "V")}), nullptr);
    HeaderPairs expected{{"X-B", "2"}, {"X-A", " spaced "}, {"", "empty name"}, {"X-B", "again"},
        {"Authorization", "Bearer T"}, {"Content-Type", "application/json"}};
    EXPECT_EQ(built.headers, expected);
    EXPECT_EQ(built.body.value(), R"({"a":"V"})");
    EXPECT_EQ(built.bodyText.value(), R"({"a":"V"})");
}

TEST(Bodies, MethodsWithoutBodyAndContentTypeRules) {
    APIRequest get = request("https://h.example");
    get.body.kind = BodyKind::json;
    get.body.raw = "{}";
    // GET sends neither the body nor its Content-Type, yet the result still records the kind that
    // was chosen.
    auto g = RequestBuilder::resolve(get, nullptr, vars(), nullptr);
    EXPECT_FALSE(g.body);
    EXPECT_FALSE(g.bodyText);
    EXPECT_EQ(g.bodyKind, BodyKind::json);
    EXPECT_TRUE(g.headers.empty());

    APIRequest own = request("https://h.example", HTTPMethod::put);
    // Header names are compared without regard to case, so this lowercase row keeps the JSON
    // default from being added.
    own.headers = KeyValues{row("content-type", "application/vnd.x+json")};
    own.body.kind = BodyKind::json;
    EXPECT_EQ(RequestBuilder::resolve(own, nullptr, vars(), nullptr).headers.size(), 1u);
    // Multipart adds its own header even so, because that value alone names the boundary used in
    // the body.
    own.body.kind = BodyKind::multipart;
    auto m = RequestBuilder::resolve(own, nullptr, vars(), nullptr);
    ASSERT_EQ(m.headers.size(), 2u);
    EXPECT_EQ(m.headers[0].first, "content-type");
    EXPECT_EQ(m.headers[1].first, "Content-Type");

    for (auto [kind, type] : {std::pair{BodyKind::text, "text/plain"}, std::pair{BodyKind::xml, "application/xml"},
             std::pair{BodyKind::formURLEncoded, "application/x-www-form-urlencoded"}}) {
        APIRequest p = request("https://h.example", HTTPMethod::patch);
        p.body.kind = kind;
        auto built = RequestBuilder::resolve(p, nullptr, vars(), nullptr);
        EXPECT_EQ(header(built, "Content-Type"), type);
        // An empty text is still a body: it is present with zero bytes, unlike the request without
        // a body kind below, which has no body at all.
        EXPECT_EQ(built.body.value(), "");
    }
    APIRequest none = request("https://h.example", HTTPMethod::post);
    auto n = RequestBuilder::resolve(none, nullptr, vars(), nullptr);
    EXPECT_FALSE(n.body);
    EXPECT_TRUE(n.headers.empty());
}

TEST(Bodies, FormEncoding) {
    APIRequest r = request("https://h.example", HTTPMethod::post);
    r.body.kind = BodyKind::formURLEncoded;
    // A space becomes a plus, a plus %2B, and a percent sign %25, so "%20" typed by hand goes out
    // as %2520. Letters, digits and combining marks outside ASCII stay as raw UTF-8, as with the é
    // and the value of the last row, but the euro sign is a symbol and is encoded.
    r.body.form = KeyValues{row("a b", "x+y"), row("caf\xC3\xA9", "~*-._!%20"), row("off", "1", false), row("", "v"),
        row("\xE2\x82\xAC", "\xD9\xA3\xCC\x81")};
    auto built = RequestBuilder::resolve(r, nullptr, vars(), nullptr);
    EXPECT_EQ(built.body.value(), "a+b=x%2By&caf\xC3\xA9=%7E*-._%21%2520&%E2%82%AC=\xD9\xA3\xCC\x81");
    EXPECT_EQ(built.bodyText, built.body);
}

TEST(Bodies, MultipartPartsFilesAndSummary) {
    TempDir dir;
    std::string file = dir.write("p.png", std::string("\x89PN", 3));
    std::filesystem::create_directory(dir.path / "folder");
    std::string fifo = (dir.path / "pipe").string();
    // Opening a pipe for reading blocks until someone writes to it, so the builder has to see that
    // it is not a regular file before it opens it. Reading it would hang this test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    APIRequest r = request("https://h.example", HTTPMethod::post);
    r.body.kind = BodyKind::multipart;
    // A value that starts with @ names a file to attach only if that is a readable regular file.
    // Otherwise the value is sent as typed, with the @, and no error is raised.
    r.body.form = KeyValues{row("photo", "@" + file), row("note", "hi {{who}}"), row("missing", "@/no/such/file"),
        row("dir", "@" + (dir.path / "folder").string()), row("fifo", "@" + fifo), row("stdin", "@/dev/stdin"),
        row("na\"me\r\n", "v"), row("off", "x", false)};
    auto built = RequestBuilder::resolve(r, nullptr, vars({row("who", "you")}), nullptr);
    std::string type = header(built, "Content-Type");
    ASSERT_TRUE(type.starts_with("multipart/form-data; boundary=----Dovremark")) << type;
    std::string boundary = type.substr(type.find('=') + 1);
    // The 13 characters of "----Dovremark" and 32 uppercase hex digits.
    EXPECT_EQ(boundary.size(), 45u);
    EXPECT_EQ(boundary.find_first_not_of("-DovremarkABCDEF0123456789"), std::string::npos);
    // Starts each part; the end of the body is the same delimiter with two more dashes. In part
    // names a quote, CR and LF become %22, %0D and %0A, since as they are they would end the
    // quoted name or the header line.
    std::string b = "--" + boundary + "\r\n";
    std::string expected = b + "Content-Disposition: form-data; name=\"photo\"; filename=\"p.png\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n" + std::string("\x89PN", 3) + "\r\n" +
        b + "Content-Disposition: form-data; name=\"note\"\r\n\r\nhi you\r\n" +
        b + "Content-Disposition: form-data; name=\"missing\"\r\n\r\n@/no/such/file\r\n" +
        b + "Content-Disposition: form-data; name=\"dir\"\r\n\r\n@" + (dir.path / "folder").string() + "\r\n" +
        b + "Content-Disposition: form-data; name=\"fifo\"\r\n\r\n@" + fifo + "\r\n" +
        b + "Content-Disposition: form-data; name=\"stdin\"\r\n\r\n@/dev/stdin\r\n" +
        b + "Content-Disposition: form-data; name=\"na%22me%0D%0A\"\r\n\r\nv\r\n" +
        "--" + boundary + "--\r\n";
    EXPECT_EQ(built.body.value(), expected);
    // bodyText is a summary for reading, not what is sent: file contents are replaced by name and
    // size, and names appear unescaped.
    EXPECT_EQ(built.bodyText.value(), "photo=<file p.png, 3 bytes>\nnote=hi you\nmissing=@/no/such/file\ndir=@" +
        (dir.path / "folder").string() + "\nfifo=@" + fifo + "\nstdin=@/dev/stdin\nna\"me\r\n=v\n");

    APIRequest empty = request("https://h.example", HTTPMethod::post);
    empty.body.kind = BodyKind::multipart;
    auto e = RequestBuilder::resolve(empty, nullptr, vars(), nullptr);
    // "multipart/form-data; boundary=" is 30 characters long, so the rest is the boundary.
    std::string eb = header(e, "Content-Type").substr(30);
    // Without rows just the closing delimiter is left.
    EXPECT_EQ(e.body.value(), "--" + eb + "--\r\n");
    EXPECT_EQ(e.bodyText.value(), "");
    EXPECT_NE(eb, boundary);  // a new boundary for every build
}

// Standard input is sent as text also when it is a regular file: it is never read as a part.
TEST(Bodies, MultipartNeverReadsStandardInput) {
    TempDir dir;
    std::string input = dir.write("input.txt", "line on stdin\n");
    std::string other = dir.write("other.txt", "abc");
    // Descriptor 0 belongs to the whole process, so a duplicate is kept and put back right after
    // the build, before the results are checked.
    int saved = ::dup(STDIN_FILENO);
    ASSERT_GE(saved, 0);
    int fd = ::open(input.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // From here standard input is a regular file, so a check for regular files alone would let it
    // through.
    ASSERT_EQ(::dup2(fd, STDIN_FILENO), STDIN_FILENO);
    ::close(fd);
    APIRequest r = request("https://h.example", HTTPMethod::post);
    r.body.kind = BodyKind::multipart;
    // Row c names the same file by its ordinary path and is also sent as text, so the match is on
    // the file and not on how its path is spelled. Row d shows that other files are still
    // attached.
    r.body.form = KeyValues{row("a", "@/dev/stdin"), row("b", "@/dev/fd/0"), row("c", "@" + input), row("d", "@" + other)};
    auto built = RequestBuilder::resolve(r, nullptr, vars(), nullptr);
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
    EXPECT_EQ(built.bodyText.value(), "a=@/dev/stdin\nb=@/dev/fd/0\nc=@" + input + "\nd=<file other.txt, 3 bytes>\n");
}

TEST(Auth, KindsAndInheritance) {
    APICollection col = collection("");
    col.auth.kind = AuthKind::basic;
    col.auth.username = "{{user}}";
    col.auth.password = "p\xC3\xA4ss:";
    APIRequest r = request("https://h.example/x");
    auto v = vars({row("user", "ann")});
    // The request inherits the collection's authorisation. Variables are resolved first, then user
    // and password are joined with a colon and encoded as UTF-8 bytes.
    EXPECT_EQ(header(RequestBuilder::resolve(r, &col, v, nullptr), "Authorization"),
        "Basic " + base64::encode("ann:p\xC3\xA4ss:"));
    EXPECT_EQ(effectiveAuth(r, nullptr), Auth::none());
    // A collection set to inherit has nothing above it to inherit from, so no header is sent.
    col.auth.kind = AuthKind::inherit;
    EXPECT_TRUE(RequestBuilder::resolve(r, &col, v, nullptr).headers.empty());

    r.auth.kind = AuthKind::apiKey;
    r.auth.apiKeyName = "key";
    r.auth.apiKeyValue = "a+b&c";
    r.auth.apiKeyIn = APIKeyLocation::query;
    // Unlike in a query row, a plus in a key's value is encoded here: a+b&c becomes a%2Bb%26c.
    EXPECT_EQ(urlOf(r), "https://h.example/x?key=a%2Bb%26c");
    // An empty key name does not turn the authorisation off; the value is sent under an empty
    // name, in the query and in the header alike. An empty bearer token likewise still sends
    // "Bearer ".
    r.auth.apiKeyName = "";
    EXPECT_EQ(urlOf(r), "https://h.example/x?=a%2Bb%26c");
    r.auth.apiKeyIn = APIKeyLocation::header;
    auto h = RequestBuilder::resolve(r, nullptr, v, nullptr);
    ASSERT_EQ(h.headers.size(), 1u);
    EXPECT_EQ(h.headers[0], (std::pair<std::string, std::string>{"", "a+b&c"}));
    r.auth.kind = AuthKind::bearer;
    r.auth.token = "";
    EXPECT_EQ(header(RequestBuilder::resolve(r, nullptr, v, nullptr), "Authorization"), "Bearer ");
}

TEST(Auth, OAuth2TokenFromTheCacheUnderItsKey) {
    OAuth2TokenCache cache(std::nullopt);
    APIRequest r = request("https://h.example/x");
    r.auth.kind = AuthKind::oauth2;
    r.auth.oauth2 = OAuth2Config();
    r.auth.oauth2->tokenURL = "https://id.example/{{tenant}}/token";
    r.auth.oauth2->clientID = "app";
    auto v = vars({row("tenant", "t1")});
    OAuth2Token token;
    token.accessToken = "acc+ess";
    token.tokenType = "Bearer";
    token.idToken = "id.token";
    // The key is taken from the settings after {{tenant}} is resolved, the form in which the build
    // looks it up. The unresolved settings would give a key that is never found.
    cache.set(token, resolved(*r.auth.oauth2, v).cacheKey(), "label");

    EXPECT_EQ(header(RequestBuilder::resolve(r, nullptr, v, &cache), "Authorization"), "Bearer acc+ess");
    // Another tenant is another key: no token, nothing sent, no error.
    EXPECT_TRUE(RequestBuilder::resolve(r, nullptr, vars({row("tenant", "t2")}), &cache).headers.empty());
    EXPECT_TRUE(RequestBuilder::resolve(r, nullptr, v, nullptr).headers.empty());
    // A blank prefix also drops the space after it. Prefix, placement, parameter name and the ID
    // token choice are no part of the cache key: they change below, and the stored token is still
    // found.
    r.auth.oauth2->headerPrefix = "   ";
    EXPECT_EQ(header(RequestBuilder::resolve(r, nullptr, v, &cache), "Authorization"), "acc+ess");
    r.auth.oauth2->headerPrefix = " Token ";
    r.auth.oauth2->useIDToken = true;
    EXPECT_EQ(header(RequestBuilder::resolve(r, nullptr, v, &cache), "Authorization"), "Token id.token");
    r.auth.oauth2->placement = OAuth2TokenPlacement::query;
    // An empty parameter name falls back to access_token.
    r.auth.oauth2->queryParamName = "";
    r.auth.oauth2->useIDToken = false;
    EXPECT_EQ(RequestBuilder::resolve(r, nullptr, v, &cache).url, "https://h.example/x?access_token=acc%2Bess");
    r.auth.oauth2->queryParamName = "t k";
    EXPECT_EQ(RequestBuilder::resolve(r, nullptr, v, &cache).url, "https://h.example/x?t%20k=acc%2Bess");
    // Asked for an ID token it does not have, the build falls back to the access token. The
    // changed token has to be stored again, as the next line does.
    token.idToken.reset();
    cache.set(token, resolved(*r.auth.oauth2, v).cacheKey(), "label");
    r.auth.oauth2->placement = OAuth2TokenPlacement::header;
    r.auth.oauth2->headerPrefix = "Bearer";
    r.auth.oauth2->useIDToken = true;
    EXPECT_EQ(header(RequestBuilder::resolve(r, nullptr, v, &cache), "Authorization"), "Bearer acc+ess");
    r.auth.oauth2.reset();
    EXPECT_TRUE(RequestBuilder::resolve(r, nullptr, v, &cache).headers.empty());
}

// A token handed to the build is placed exactly as the same token found in the cache would be,
// under every placement; it is placed whatever the cache holds, and an authorisation without
// OAuth 2 settings gets none.
TEST(Auth, OAuth2TokenGivenToTheBuild) {
    struct Case {
        OAuth2TokenPlacement placement;
        std::string headerPrefix;
        std::string queryParamName;
        bool useIDToken;
    };
    const Case cases[] = {
        {OAuth2TokenPlacement::header, "Bearer", "", false},
        {OAuth2TokenPlacement::header, "   ", "", false},
        {OAuth2TokenPlacement::header, " Token ", "", true},
        {OAuth2TokenPlacement::query, "Bearer", "", false},
        {OAuth2TokenPlacement::query, "Bearer", "t k", true},
    };
    auto v = vars({row("tenant", "t1")});
    OAuth2Token token;
    token.accessToken = "acc+ess";
    token.tokenType = "Bearer";
    token.idToken = "id.token";
    // Request and cache are made afresh for each case, so nothing set for one placement carries
    // over to the next.
    for (const auto& c : cases) {
        APIRequest r = request("https://h.example/x");
        r.auth.kind = AuthKind::oauth2;
        r.auth.oauth2 = OAuth2Config();
        r.auth.oauth2->tokenURL = "https://id.example/{{tenant}}/token";
        r.auth.oauth2->placement = c.placement;
        r.auth.oauth2->headerPrefix = c.headerPrefix;
        r.auth.oauth2->queryParamName = c.queryParamName;
        r.auth.oauth2->useIDToken = c.useIDToken;
        OAuth2TokenCache cache(std::nullopt);
        cache.set(token, resolved(*r.auth.oauth2, v).cacheKey(), "label");
        ResolvedRequest fromCache = RequestBuilder::resolve(r, nullptr, v, &cache);
        ResolvedRequest given = RequestBuilder::resolveWithToken(r, nullptr, v, &token);
        EXPECT_EQ(given, fromCache) << c.headerPrefix << " " << c.queryParamName;
        // Checked separately so that the record of credential headers is compared whatever ==
        // covers.
        EXPECT_EQ(given.credentialHeaders, fromCache.credentialHeaders);
        // Settings that resolve to another cache key: the cache has nothing, the given token is placed.
        auto other = vars({row("tenant", "t2")});
        // A cache without the token gives the same request as no cache at all.
        EXPECT_EQ(RequestBuilder::resolve(r, nullptr, other, &cache), RequestBuilder::resolve(r, nullptr, other, nullptr));
        // The tenant appears in the token URL alone, which is not part of the built request, so
        // the result equals the one for t1.
        EXPECT_EQ(RequestBuilder::resolveWithToken(r, nullptr, other, &token), given);
        EXPECT_EQ(RequestBuilder::resolveWithToken(r, nullptr, v, nullptr), RequestBuilder::resolve(r, nullptr, v, nullptr));
        r.auth.oauth2.reset();
        EXPECT_EQ(RequestBuilder::resolveWithToken(r, nullptr, v, &token), RequestBuilder::resolve(r, nullptr, v, nullptr));
    }
}

// The same request changed between builds, as an editor changes it: every build reads the
// texts as they are now, the list of undefined names included.
TEST(Builds, RequestChangedBetweenBuilds) {
    auto v = vars({row("id", "7"), row("token", "t")});
    APIRequest r = request("https://api.example.com/users/{{id}}");
    r.headers = KeyValues{row("X-Token", "{{token}}")};
    r.query = KeyValues{row("q", "{{id}}")};
    EXPECT_EQ(urlOf(r, nullptr, v), "https://api.example.com/users/7?q=7");
    // The URL ends in "id}}", so the fourth character from the end is the i. It is changed in
    // place and the length stays the same, so a result remembered by address or length would be
    // out of date here.
    r.url[r.url.size() - 4] = 'X';  // {{id}} becomes {{Xd}}, same length
    EXPECT_EQ(errorOf(r, nullptr, v).names(), (std::vector<std::string>{"Xd"}));
    r.url = "https://api.example.com/users/{{id}}";
    // "tokens" and "ids" merely begin with defined names. A lookup has to match the whole name, so
    // both are undefined.
    r.headers.mutableAt(0).value = "{{tokens}}";
    r.query.mutableAt(0).value = "{{ids}}";
    EXPECT_EQ(errorOf(r, nullptr, v).names(), (std::vector<std::string>{"ids", "tokens"}));
    r.headers.mutableAt(0).value = "{{token}}";
    r.query.mutableAt(0).value = "{{id}}{{id}}";
    auto built = RequestBuilder::resolve(r, nullptr, v, nullptr);
    EXPECT_EQ(built.url, "https://api.example.com/users/7?q=77");
    EXPECT_EQ(header(built, "X-Token"), "t");
}

TEST(ResolvedRequest, EqualityAndHash) {
    ResolvedRequest a;
    a.url = "https://h/";
    a.headers = {{"A", "1"}, {"B", "2"}};
    a.body = "x";
    ResolvedRequest b = a;
    // The body's kind and readable text take no part in equality, so the hash must not depend on
    // them either.
    b.bodyKind = BodyKind::xml;
    b.bodyText = "other";
    EXPECT_EQ(a, b);
    EXPECT_EQ(hashValue(a), hashValue(b));
    // The order of headers counts: the same pairs swapped make a different request.
    b.headers = {{"B", "2"}, {"A", "1"}};
    EXPECT_NE(a, b);
    ResolvedRequest c = a;
    c.body.reset();
    EXPECT_NE(a, c);
}

TEST(ChainedValues, OneResponseReadOncePerBuild) {
    int calls = 0;
    StoredResponse login;
    login.status = 200;
    login.body = R"({"token":"abc","id":7})";
    auto shared = std::make_shared<const StoredResponse>(login);
    // The callback looks up a stored response by request name and returns null for an unknown one.
    // It captures calls by reference, so calls has to outlive the resolver.
    VariableResolver v({}, [&](std::string_view name) -> std::shared_ptr<const StoredResponse> {
        ++calls;
        if (name == "Login") return shared;
        return nullptr;
    });
    APIRequest r = request("https://h.example/users/{{@Login.body.id}}", HTTPMethod::post);
    r.headers = KeyValues{row("Authorization", "Bearer {{@Login.body.token}}"), row("X-Status", "{{@Login.status}}")};
    r.body.kind = BodyKind::json;
    // The placeholder stands outside quotes, so the id goes into the JSON as the number 7.
    r.body.raw = R"({"id":{{@Login.body.id}}})";
    auto built = RequestBuilder::resolve(r, nullptr, v, nullptr);
    EXPECT_EQ(built.url, "https://h.example/users/7");
    EXPECT_EQ(header(built, "Authorization"), "Bearer abc");
    EXPECT_EQ(built.body.value(), R"({"id":7})");
    // Four placeholders in the URL, two headers and the body name Login, yet the response is
    // fetched once.
    EXPECT_EQ(calls, 1);
}

// What the builder makes is what arrives at a server.
TEST(OnTheWire, EachBodyAndAuthKindArrivesAsBuilt) {
    test::LoopbackRecorder server;
    HTTPRunner runner;
    OAuth2TokenCache cache(std::nullopt);
    auto v = vars({row("host", server.base())});

    APIRequest form = request("{{host}}/form?own=a%2Bb", HTTPMethod::post);
    form.query = KeyValues{row("q", "1 2")};
    form.body.kind = BodyKind::formURLEncoded;
    form.body.form = KeyValues{row("a b", "x+y")};
    form.auth.kind = AuthKind::apiKey;
    form.auth.apiKeyIn = APIKeyLocation::query;
    form.auth.apiKeyName = "key";
    form.auth.apiKeyValue = "k+1";
    auto rec = runner.send(RequestBuilder::resolve(form, nullptr, v, &cache), form);
    ASSERT_EQ(rec.status, 200) << rec.error.value_or("");
    auto wire = server.last();
    EXPECT_EQ(wire.method, "POST");
    // The URL's own query comes first and unchanged, then the rows, then the credential. The space
    // and the plus are encoded on the wire exactly as in the built URL.
    EXPECT_EQ(wire.target, "/form?own=a%2Bb&q=1%202&key=k%2B1");
    EXPECT_EQ(wire.body, "a+b=x%2By");
    EXPECT_EQ(wire.header("Content-Type").value(), "application/x-www-form-urlencoded");

    APIRequest oauth = request("{{host}}/o", HTTPMethod::put);
    oauth.auth.kind = AuthKind::oauth2;
    oauth.auth.oauth2 = OAuth2Config();
    OAuth2Token token;
    token.accessToken = "tok";
    // Stored under the key of the default settings, which also place the token in the
    // Authorization header with the Bearer prefix.
    cache.set(token, resolved(*oauth.auth.oauth2, v).cacheKey(), "l");
    oauth.body.kind = BodyKind::xml;
    oauth.body.raw = "<a/>";
    rec = runner.send(RequestBuilder::resolve(oauth, nullptr, v, &cache), oauth);
    wire = server.last();
    EXPECT_EQ(wire.method, "PUT");
    EXPECT_EQ(wire.header("Authorization").value(), "Bearer tok");
    EXPECT_EQ(wire.header("Content-Type").value(), "application/xml");
    EXPECT_EQ(wire.body, "<a/>");

    APICollection col = collection("{{host}}/api/");
    APIRequest json = request("users?own=%2B1", HTTPMethod::patch);
    json.headers = KeyValues{row("X-Second", "2"), row("Accept", "application/json"), row("X-First", "1")};
    json.query = KeyValues{row("b", "2"), row("a", "1")};
    json.body.kind = BodyKind::json;
    json.body.raw = R"({"name":"{{name}}"})";
    json.auth.kind = AuthKind::inherit;
    col.auth.kind = AuthKind::bearer;
    col.auth.token = "col-token";
    // This resolver has to define host as well, because the collection's base URL refers to it.
    // The é should arrive in the body as raw UTF-8.
    auto jv = vars({row("host", server.base()), row("name", "caf\xC3\xA9 q")});
    rec = runner.send(RequestBuilder::resolve(json, &col, jv, &cache), json);
    wire = server.last();
    EXPECT_EQ(wire.method, "PATCH");
    EXPECT_EQ(wire.target, "/api/users?own=%2B1&b=2&a=1");
    EXPECT_EQ(wire.body, "{\"name\":\"caf\xC3\xA9 q\"}");
    std::vector<std::string> order;
    // The HTTP client adds headers of its own, such as Host, so the order is checked just among
    // those the request set.
    for (const auto& [k, v] : wire.headers)
        if (k.starts_with("X-") || k == "Accept" || k == "Authorization" || k == "Content-Type") order.push_back(k);
    EXPECT_EQ(order, (std::vector<std::string>{"X-Second", "Accept", "X-First", "Authorization", "Content-Type"}));
    EXPECT_EQ(wire.header("Authorization").value(), "Bearer col-token");

    APIRequest text = request("{{host}}/t", HTTPMethod::delete_);
    // DELETE keeps its body, unlike GET.
    text.body.kind = BodyKind::text;
    text.body.raw = "line1\r\nline2";
    rec = runner.send(RequestBuilder::resolve(text, nullptr, v, &cache), text);
    wire = server.last();
    EXPECT_EQ(wire.method, "DELETE");
    EXPECT_EQ(wire.body, "line1\r\nline2");
    EXPECT_EQ(wire.header("Content-Type").value(), "text/plain");

    TempDir dir;
    APIRequest multi = request("{{host}}/m", HTTPMethod::post);
    multi.body.kind = BodyKind::multipart;
    // The explicit length keeps the NUL, at which a plain literal would end. Together with CR and
    // LF it shows that the body is sent by length and without changes to line endings.
    multi.body.form = KeyValues{row("f", "@" + dir.write("data.bin", std::string("\0\r\n", 3))), row("t", "text")};
    multi.auth.kind = AuthKind::basic;
    multi.auth.username = "u";
    multi.auth.password = "p";
    // Kept in a variable because every build picks a new boundary; building again for the
    // comparison would not match what was sent.
    auto built = RequestBuilder::resolve(multi, nullptr, v, &cache);
    rec = runner.send(built, multi);
    wire = server.last();
    EXPECT_EQ(wire.body, built.body.value());
    EXPECT_EQ(wire.header("Content-Type").value(), header(built, "Content-Type"));
    // The Base64 form of "u:p".
    EXPECT_EQ(wire.header("Authorization").value(), "Basic dTpw");
    // The runner's record holds the readable summary of a multipart body, while the server
    // received the raw bytes.
    EXPECT_EQ(rec.requestBody.value(), "f=<file data.bin, 3 bytes>\nt=text\n");
}
