#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Interchange/CurlParser.h"
#include "Platform/Text/Text.h"

using namespace dovremark;
using Words = std::vector<std::string>;

namespace {

std::vector<std::pair<std::string, std::string>> pairs(const KeyValues& rows) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& r : rows) {
        EXPECT_TRUE(r.enabled);
        out.emplace_back(r.key, r.value);
    }
    return out;
}
using Pairs = std::vector<std::pair<std::string, std::string>>;

CurlParser::ParseError::Kind failure(const std::string& command) {
    try {
        CurlParser::parse(command);
    } catch (const CurlParser::ParseError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "parsed: " << command;
    return CurlParser::ParseError::Kind::notCurl;
}

} // namespace

// ---- Word splitting ----

TEST(CurlTokenize, QuotesEscapesAndSeparators) {
    struct Case {
        std::string input;
        Words words;
    };
    const std::vector<Case> cases{
        {"curl ''", {"curl", ""}},
        {"curl \"\"", {"curl", ""}},
        {"a'b c'd", {"ab cd"}},
        {"\"a\\nb\"", {"a\\nb"}},
        {"\"a\\\"b\"", {"a\"b"}},
        {"\"\\$x \\` \\\\\"", {"$x ` \\"}},
        {"a\\ b c", {"a b", "c"}},
        {"a\\'b", {"a'b"}},
        {"end\\", {"end"}},
        {"\"tail\\", {"tail\\"}},
        {"'open section", {"open section"}},
        {"one\r\ntwo\t\tthree   four", {"one", "two", "three", "four"}},
        {"curl $'a\\tb'", {"curl", "a\tb"}},
        {"x$'q'", {"xq"}},
        {"a$b", {"a$b"}},
        {"$ curl x", {"curl", "x"}},
        {"curl \\\n  -v \\\r\n  x", {"curl", "-v", "x"}},
        {"'a'\"b\"c", {"abc"}},
    };
    for (const auto& c : cases) EXPECT_EQ(CurlParser::tokenize(c.input), c.words) << c.input;
}

TEST(CurlTokenize, AnsiCQuotingDecodesBashEscapes) {
    struct Case {
        std::string input;
        std::string word;
    };
    const std::vector<Case> cases{
        {R"($'\a\b\e\E\f\n\r\t\v')", "\a\b\x1b\x1b\f\n\r\t\v"},
        {R"($'\\ \' \" \?')", "\\ ' \" ?"},
        {R"($'\101\60x')", "A0x"},
        {R"($'\x41\x4a\xz')", "AJ\\xz"},
        {R"($'\u00e9\U0001F600')", "\xC3\xA9\xF0\x9F\x98\x80"},
        {R"($'\cA\c?')", "\x01\x7F"},
        {R"($'{"a":"x\r\ny"}')", "{\"a\":\"x\r\ny\"}"},
        {R"($'it\'s')", "it's"},
        {R"($'a\qb')", "aqb"},
        {R"($'cut\0rest')", "cut"},
        {R"($'\xff')", "\xEF\xBF\xBD"},  // a lone byte that is not UTF-8 is repaired
    };
    for (const auto& c : cases) {
        auto words = CurlParser::tokenize("curl " + c.input);
        ASSERT_EQ(words.size(), 2u) << c.input;
        EXPECT_EQ(words[1], c.word) << c.input;
    }
}

// ---- Failures ----

TEST(CurlParse, FailuresHaveTheirTexts) {
    EXPECT_EQ(failure(""), CurlParser::ParseError::Kind::notCurl);
    EXPECT_EQ(failure("   "), CurlParser::ParseError::Kind::notCurl);
    EXPECT_EQ(failure("$"), CurlParser::ParseError::Kind::notCurl);
    EXPECT_EQ(failure("wget https://x.example"), CurlParser::ParseError::Kind::notCurl);
    EXPECT_EQ(failure("curl"), CurlParser::ParseError::Kind::missingURL);
    EXPECT_EQ(failure("curl -v -H 'A: b'"), CurlParser::ParseError::Kind::missingURL);
    EXPECT_EQ(failure("curl x.example --url"), CurlParser::ParseError::Kind::missingURL);
    EXPECT_EQ(CurlParser::ParseError::notCurl().description(), "That doesn't look like a curl command.");
    EXPECT_EQ(CurlParser::ParseError::missingURL().description(), "No URL found in the curl command.");
}

// ---- Commands ----

TEST(CurlParse, DefaultsOfANewRequest) {
    auto r = CurlParser::parse("curl https://api.example.com/users");
    EXPECT_EQ(r.name, "GET api.example.com/users");
    EXPECT_EQ(r.method, HTTPMethod::get);
    EXPECT_EQ(r.url, "https://api.example.com/users");
    EXPECT_TRUE(r.query.empty());
    EXPECT_TRUE(r.headers.empty());
    EXPECT_EQ(r.body.kind, BodyKind::none);
    EXPECT_EQ(r.auth, Auth::requestDefault());
    EXPECT_TRUE(r.followRedirects);
    EXPECT_EQ(r.timeout, 30);
    EXPECT_TRUE(r.notes.empty());
    EXPECT_NE(CurlParser::parse("curl https://api.example.com/users").id, r.id);
}

TEST(CurlParse, ProgramWordPromptPrefixAndContinuations) {
    for (std::string cmd : {"$ curl https://h.example/p", "/usr/bin/curl https://h.example/p",
             "sudo curl https://h.example/p", "curl \\\n  https://h.example/p", "curl \\\r\n  https://h.example/p",
             "env X=1 curl -s https://h.example/p"}) {
        auto r = CurlParser::parse(cmd);
        EXPECT_EQ(r.url, "https://h.example/p") << cmd;
        EXPECT_EQ(r.name, "GET h.example/p") << cmd;
    }
}

TEST(CurlParse, Methods) {
    EXPECT_EQ(CurlParser::parse("curl -X get x.example").method, HTTPMethod::get);
    EXPECT_EQ(CurlParser::parse("curl --request delete x.example").method, HTTPMethod::delete_);
    EXPECT_EQ(CurlParser::parse("curl -X FOO -d a=1 x.example").method, HTTPMethod::post);
    EXPECT_EQ(CurlParser::parse("curl -X PUT -d a=1 x.example").method, HTTPMethod::put);
    EXPECT_EQ(CurlParser::parse("curl -I x.example").method, HTTPMethod::head);
    EXPECT_EQ(CurlParser::parse("curl -F a=b x.example").method, HTTPMethod::post);
    // A glued value is an unknown option.
    EXPECT_EQ(CurlParser::parse("curl -XPUT x.example").method, HTTPMethod::get);
    EXPECT_EQ(CurlParser::parse("curl --request=PUT x.example").method, HTTPMethod::get);
}

TEST(CurlParse, Headers) {
    auto r = CurlParser::parse("curl x.example -H 'X-Empty;' -H 'X-Drop:' -H 'Accept: a:b' -H 'X-Space: ' "
                               "-H '  Name :  v  ' -H 'NoColon' -H ': v' -A UA/1 -b 'c=1' -e https://ref.example");
    EXPECT_EQ(pairs(r.headers), (Pairs{{"X-Empty", ""}, {"Accept", "a:b"}, {"X-Space", ""}, {"Name", "v"},
                                    {"User-Agent", "UA/1"}, {"Cookie", "c=1"}, {"Referer", "https://ref.example"}}));
}

TEST(CurlParse, BasicCredentials) {
    auto r = CurlParser::parse("curl -u alice:s3:cret x.example");
    EXPECT_EQ(r.auth.kind, AuthKind::basic);
    EXPECT_EQ(r.auth.username, "alice");
    EXPECT_EQ(r.auth.password, "s3:cret");
    EXPECT_EQ(r.auth.apiKeyName, "X-API-Key");
    r = CurlParser::parse("curl -u bob x.example");
    EXPECT_EQ(r.auth.username, "bob");
    EXPECT_EQ(r.auth.password, "");
    r = CurlParser::parse("curl -u :only x.example -u :later");
    EXPECT_EQ(r.auth.username, "later");
    EXPECT_EQ(r.auth.password, "");
}

TEST(CurlParse, BodyKinds) {
    struct Case {
        std::string command;
        BodyKind kind;
        std::string raw;
        Pairs form;
        Pairs headers;
    };
    const std::vector<Case> cases{
        {"curl x.example -d a=1 -d b=2", BodyKind::formURLEncoded, "", {{"a", "1"}, {"b", "2"}}, {}},
        {"curl x.example -d 'a=b c'", BodyKind::text, "a=b c", {}, {}},
        {"curl x.example -d '{\"a\":1}'", BodyKind::json, "{\"a\":1}", {}, {}},
        {"curl x.example -d ' [1]'", BodyKind::json, " [1]", {}, {}},
        {"curl x.example -H 'Content-Type: text/plain' -d '{\"a\":1}'", BodyKind::json, "{\"a\":1}", {},
            {{"Content-Type", "text/plain"}}},
        {"curl x.example -d $'\\n{\"a\":1}'", BodyKind::text, "\n{\"a\":1}", {}, {}},
        {"curl x.example --json '{\"a\":1}'", BodyKind::json, "{\"a\":1}", {}, {}},
        {"curl x.example -H 'content-type: application/JSON' -H 'Content-Type: text/x' -d a=1", BodyKind::json,
            "a=1", {}, {{"Content-Type", "text/x"}}},
        {"curl x.example -d @file.json", BodyKind::text, "", {}, {}},
        {"curl x.example --data-raw @file.json", BodyKind::text, "@file.json", {}, {}},
        // An explicit type that is neither JSON nor a form keeps the text.
        {"curl x.example -H 'Content-Type: text/plain' -d a=1", BodyKind::text, "a=1", {},
            {{"Content-Type", "text/plain"}}},
        {"curl x.example -H 'Content-Type: application/x-www-form-urlencoded' -d 'a=b c'", BodyKind::formURLEncoded,
            "", {{"a", "b c"}}, {}},
        // Form rows: split at the first "=", "+" is a space, escapes decode, bad escapes stay.
        {"curl x.example -d 'q=a+b%2Bc&=lead&k==v&bad=%zz&&solo'", BodyKind::formURLEncoded, "",
            {{"q", "a b+c"}, {"lead", ""}, {"k", "=v"}, {"bad", "%zz"}, {"solo", ""}}, {}},
        {"curl x.example --data-urlencode 'msg=a b&c' --data-urlencode 'raw=' ", BodyKind::formURLEncoded, "",
            {{"msg", "a b&c"}, {"raw", ""}}, {}},
        {"curl x.example --data-urlencode '=x y' -H 'Content-Type: text/plain'", BodyKind::text, "x%20y", {},
            {{"Content-Type", "text/plain"}}},
        {"curl x.example --data-urlencode 'a b' -H 'Content-Type: text/plain'", BodyKind::text, "a%20b", {},
            {{"Content-Type", "text/plain"}}},
        {"curl x.example --data-urlencode name@file.txt --data-urlencode @other", BodyKind::formURLEncoded, "",
            {{"name", ""}}, {}},
        // An "=" anywhere wins over an "@", as in curl: the name is everything before the "=".
        {"curl x.example --data-urlencode 'mail@x=a b'", BodyKind::formURLEncoded, "", {{"mail@x", "a b"}}, {}},
        {"curl x.example --data-urlencode 'q=user@example.com'", BodyKind::formURLEncoded, "",
            {{"q", "user@example.com"}}, {}},
    };
    for (const auto& c : cases) {
        auto r = CurlParser::parse(c.command);
        EXPECT_EQ(r.body.kind, c.kind) << c.command;
        EXPECT_EQ(r.body.raw, c.raw) << c.command;
        EXPECT_EQ(pairs(r.body.form), c.form) << c.command;
        EXPECT_EQ(pairs(r.headers), c.headers) << c.command;
        EXPECT_EQ(r.method, HTTPMethod::post) << c.command;
    }
}

TEST(CurlParse, MultipartKeepsFormRowsAndFileReferences) {
    auto r = CurlParser::parse("curl x.example -d ignored=1 -F 'doc=@/tmp/a.png' -F 'note=hi=there' -F plain");
    EXPECT_EQ(r.body.kind, BodyKind::multipart);
    EXPECT_EQ(r.body.raw, "");
    EXPECT_EQ(pairs(r.body.form), (Pairs{{"doc", "@/tmp/a.png"}, {"note", "hi=there"}, {"plain", ""}}));
}

TEST(CurlParse, GetPutsDataIntoTheQuery) {
    auto r = CurlParser::parse("curl -G 'https://s.example/find?x=1' -d 'q=a%20b' -d 'n=1&m' --data-urlencode 'z=1 2'");
    EXPECT_EQ(r.method, HTTPMethod::get);
    EXPECT_EQ(r.body.kind, BodyKind::none);
    EXPECT_EQ(r.url, "https://s.example/find");
    EXPECT_EQ(pairs(r.query), (Pairs{{"x", "1"}, {"q", "a b"}, {"n", "1"}, {"m", ""}, {"z", "1 2"}}));
}

TEST(CurlParse, URLAndQuery) {
    auto r = CurlParser::parse("curl 'api.example:8443/v1/items/?a=1&a=2&b&c=%41+#top'");
    EXPECT_EQ(r.url, "https://api.example:8443/v1/items/#top");
    EXPECT_EQ(pairs(r.query), (Pairs{{"a", "1"}, {"a", "2"}, {"b", ""}, {"c", "A+"}}));
    EXPECT_EQ(r.name, "GET api.example/v1/items");

    EXPECT_EQ(CurlParser::parse("curl http://h.example?").url, "http://h.example?");
    EXPECT_EQ(CurlParser::parse("curl http://h.example").name, "GET h.example");
    EXPECT_EQ(CurlParser::parse("curl \"'https://q.example/a'\"").url, "https://q.example/a");
    // Text that is not a URL stays as it is, without query rows, and keeps the default name.
    r = CurlParser::parse("curl 'https://{{host}}/x?a=1'");
    EXPECT_EQ(r.url, "https://{{host}}/x?a=1");
    EXPECT_TRUE(r.query.empty());
    EXPECT_EQ(r.name, "Imported from cURL");
    EXPECT_EQ(CurlParser::parse("curl -d x=1 https://p.example/users").name, "POST p.example/users");
}

// The parts of the URL that decide whether its query becomes rows and what the name shows: the
// user name, the host in brackets, the port, the fragment, a query right after the host. A URL
// that does not parse keeps its text, gets no rows and keeps the default name.
TEST(CurlParse, URLParts) {
    struct Case {
        std::string url;
        std::string kept;  // the request's URL
        Pairs query;
        std::string name;
    };
    const std::string unnamed = "Imported from cURL";
    const std::vector<Case> cases{
        {"http://user:pw@h.example/p?a=1", "http://user:pw@h.example/p", {{"a", "1"}}, "GET h.example/p"},
        {"http://@h.example/p?a=1", "http://@h.example/p", {{"a", "1"}}, "GET h.example/p"},
        // curl reads the user name up to the last "@".
        {"http://a@b@h.example/p?a=1", "http://a@b@h.example/p", {{"a", "1"}}, "GET h.example/p"},
        {"http://a%40b:c%3Ad@h.example?a=1", "http://a%40b:c%3Ad@h.example", {{"a", "1"}}, "GET h.example"},
        {"http://a[b]@h.example/p?a=1", "http://a[b]@h.example/p?a=1", {}, unnamed},
        {"http://a b@h.example/p?a=1", "http://a b@h.example/p?a=1", {}, unnamed},
        {"http://a%4@h.example/p?a=1", "http://a%4@h.example/p?a=1", {}, unnamed},
        // Hosts in brackets: the name shows the address without them; anything in them is taken.
        {"http://[::1]:8080/x?y=2", "http://[::1]:8080/x", {{"y", "2"}}, "GET ::1/x"},
        {"http://[2001:db8::7]?y=2", "http://[2001:db8::7]", {{"y", "2"}}, "GET 2001:db8::7"},
        {"http://[fe80::1%25en0]/x?y=2", "http://[fe80::1%25en0]/x", {{"y", "2"}}, "GET fe80::1%25en0/x"},
        {"http://[v1.x]/?y=2", "http://[v1.x]/", {{"y", "2"}}, "GET v1.x/"},
        {"http://[]/?y=2", "http://[]/", {{"y", "2"}}, unnamed},
        {"http://[::1/x?y=2", "http://[::1/x?y=2", {}, unnamed},
        {"http://[::1]x/?y=2", "http://[::1]x/?y=2", {}, unnamed},
        {"http://[::1]:8a/?y=2", "http://[::1]:8a/?y=2", {}, unnamed},
        {"http://h[1].example/?y=2", "http://h[1].example/?y=2", {}, unnamed},
        // Ports: digits or nothing.
        {"h.example:8443/v?q=1", "https://h.example:8443/v", {{"q", "1"}}, "GET h.example/v"},
        {"h.example:/v?q=1", "https://h.example:/v", {{"q", "1"}}, "GET h.example/v"},
        {"h.example:80a/v?q=1", "https://h.example:80a/v?q=1", {}, unnamed},
        {"h.example:1:2/v?q=1", "https://h.example:1:2/v?q=1", {}, unnamed},
        // Fragments: kept after the query comes out; a second "#" does not parse; a "?" in the
        // fragment starts no query.
        {"https://h.example/p?q=1#frag", "https://h.example/p#frag", {{"q", "1"}}, "GET h.example/p"},
        {"https://h.example/p?q=1#", "https://h.example/p#", {{"q", "1"}}, "GET h.example/p"},
        {"https://h.example/p?q=1#a[b]", "https://h.example/p#a[b]", {{"q", "1"}}, "GET h.example/p"},
        {"https://h.example/p?q=1#a#b", "https://h.example/p?q=1#a#b", {}, unnamed},
        {"https://h.example/p?q=1#a%zz", "https://h.example/p?q=1#a%zz", {}, unnamed},
        {"https://h.example/p#f?x=1", "https://h.example/p#f?x=1", {}, "GET h.example/p"},
        // A query right after the host, a query holding "?", an empty query.
        {"https://h.example?q=1", "https://h.example", {{"q", "1"}}, "GET h.example"},
        {"https://h.example?q=1#top", "https://h.example#top", {{"q", "1"}}, "GET h.example"},
        {"https://h.example?q=a?b&&r", "https://h.example", {{"q", "a?b"}, {"", ""}, {"r", ""}}, "GET h.example"},
        {"https://h.example/?", "https://h.example/?", {}, "GET h.example/"},
        {"https://h.example/p[1]?q=1", "https://h.example/p[1]?q=1", {}, unnamed},
        {"https://h.example/p?q=[1]", "https://h.example/p?q=[1]", {}, unnamed},
        // Paths: escapes decoded in the name, trailing slashes dropped, "//" kept.
        {"https://h.example//a/%7Eb//?q=1", "https://h.example//a/%7Eb//", {{"q", "1"}}, "GET h.example//a/~b"},
        // Schemes.
        {"HTTP+x.1://h.example/p?q=1", "HTTP+x.1://h.example/p", {{"q", "1"}}, "GET h.example/p"},
        {"1http://h.example/p?q=1", "1http://h.example/p?q=1", {}, unnamed},
        {"a:b://h.example/p?q=1", "a:b://h.example/p?q=1", {}, unnamed},
        {"://h.example/p?q=1", "://h.example/p?q=1", {}, unnamed},
        {"http:///p?q=1", "http:///p", {{"q", "1"}}, unnamed},
    };
    for (const auto& c : cases) {
        auto r = CurlParser::parse("curl '" + c.url + "'");
        EXPECT_EQ(r.url, c.kept) << c.url;
        EXPECT_EQ(pairs(r.query), c.query) << c.url;
        EXPECT_EQ(r.name, c.name) << c.url;
    }
}

TEST(CurlParse, URLCandidates) {
    EXPECT_EQ(CurlParser::parse("curl first.example --url second.example").url, "https://second.example");
    EXPECT_EQ(CurlParser::parse("curl first.example second.example").url, "https://first.example");
    EXPECT_EQ(CurlParser::parse("curl - x.example").url, "https://-");
}

TEST(CurlParse, EveryValueOptionSkipsItsValue) {
    for (std::string option : {"--max-redirs", "--oauth2-bearer", "-o", "--output", "-m", "--max-time",
             "--connect-timeout", "-x", "--proxy", "--retry", "-w", "--write-out", "-c", "--cookie-jar", "--cacert",
             "--cert", "--key", "-r", "--range", "-T", "--upload-file", "--url-query", "--resolve", "--limit-rate",
             "-K", "--form-string", "-D", "--variable", "--expand-url", "--proxy-header", "--aws-sigv4", "-E", "-U"}) {
        auto r = CurlParser::parse("curl " + option + " VALUE https://api.example/x");
        EXPECT_EQ(r.url, "https://api.example/x") << option;
    }
    EXPECT_TRUE(CurlParser::takesValue("--max-redirs"));
    EXPECT_FALSE(CurlParser::takesValue("--compressed"));
    EXPECT_FALSE(CurlParser::takesValue("-sS"));
    // Options without a value leave the next word alone.
    for (std::string option : {"-k", "--insecure", "-s", "-S", "-i", "-v", "--compressed", "-f", "-g", "-sSL",
             "--http2", "--no-progress-meter"}) {
        EXPECT_EQ(CurlParser::parse("curl " + option + " https://api.example/y").url, "https://api.example/y") << option;
    }
    // A bundle of short options whose last letter takes a value takes the next word; a value
    // glued inside the bundle takes none.
    for (std::string option : {"-sSo", "-so", "-sH", "-fsSLm", "-LX"}) {
        EXPECT_EQ(CurlParser::parse("curl " + option + " VALUE https://api.example/b").url, "https://api.example/b")
            << option;
    }
    EXPECT_EQ(CurlParser::parse("curl -sXPOST https://api.example/g").url, "https://api.example/g");
    EXPECT_EQ(CurlParser::parse("curl -sSL https://api.example/g").url, "https://api.example/g");
    auto r = CurlParser::parse("curl --oauth2-bearer TOKEN https://api.example/z");
    EXPECT_TRUE(r.headers.empty());
    EXPECT_EQ(r.name, "GET api.example/z");
}

TEST(CurlParse, OptionWithoutItsValueDoesNothing) {
    auto r = CurlParser::parse("curl x.example -H");
    EXPECT_TRUE(r.headers.empty());
    r = CurlParser::parse("curl x.example -d");
    EXPECT_EQ(r.body.kind, BodyKind::none);
    EXPECT_EQ(r.method, HTTPMethod::get);
}

// Arbitrary input never crashes: the words are valid UTF-8 and parse either gives a request or
// one of its two errors.
TEST(CurlParse, ArbitraryInputIsAbsorbed) {
    const std::vector<std::string> pieces{"curl", " ", "\t", "\n", "\r\n", "\\", "\\\n", "'", "\"", "$'", "$", "\\x",
        "\\u", "\\U0010FFFF", "\\U7FFFFFFF", "\\c", "\\0", "\\377", "-X", "-H", "-d", "-G", "-F", "--url", "--json",
        "--data-urlencode", "-u", ":", ";", "=", "@", "&", "+", "%", "%zz", "%41", "{", "[", "?", "#", "://", "http://",
        "h.example", "\xff", "\xc3", "\xc3\xa9", "a", "PUT", "--max-redirs", "-I", "Content-Type: text/plain"};
    std::uint64_t state = 42;
    auto next = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::size_t>(state >> 33);
    };
    for (int round = 0; round < 3000; ++round) {
        std::string command;
        auto count = next() % 24;
        for (std::size_t i = 0; i < count; ++i) command += pieces[next() % pieces.size()];
        std::vector<std::string> words;
        ASSERT_NO_THROW(words = CurlParser::tokenize(command)) << command;
        // Words are pieces of the input, or decoded escapes that are repaired to UTF-8.
        if (text::isValidUTF8(command)) {
            for (const auto& w : words) EXPECT_TRUE(text::isValidUTF8(w)) << command;
        }
        try {
            auto request = CurlParser::parse(command);
            EXPECT_FALSE(request.url.empty()) << command;
        } catch (const CurlParser::ParseError&) {
        }
    }
}
