/*
 * Pins how URLs are split, rebuilt, resolved and percent-coded. Parsing is strict: it hands back
 * each part exactly as written and yields an empty result for bad input, whereas resolving a
 * reference escapes stray characters itself. The closing tests compare SHA-256 digests with known
 * values and draw random values often enough that a missing one would show.
 */
#include <gtest/gtest.h>

#include "Platform/Loading/SecureRandom.h"
#include "Platform/Loading/SHA256.h"
#include "Platform/Text/URL.h"

using namespace dovremark;

TEST(URL, SplitsEveryPartWithoutRewritingTheText) {
    // Each part holds something a normalising parser would change: capitals in the scheme and
    // host, dot segments, the escape %7e. The last ? comes after the #, so it belongs to the
    // fragment.
    const std::string text = "HTTPS://User:pw@Example.COM:8443/a/./b/../%7e?q=%2B+x&y#frag/?";
    auto u = URL::parse(text);
    ASSERT_TRUE(u);
    EXPECT_EQ(u->string(), text);
    EXPECT_EQ(u->scheme(), "HTTPS");
    EXPECT_EQ(u->userInfo().value(), "User:pw");
    EXPECT_EQ(u->host(), "Example.COM");
    EXPECT_EQ(u->port().value(), "8443");
    EXPECT_EQ(u->path(), "/a/./b/../%7e");
    EXPECT_EQ(u->query().value(), "q=%2B+x&y");
    EXPECT_EQ(u->fragment().value(), "frag/?");
}

TEST(URL, TellsAbsentFromEmptyParts) {
    auto u = URL::parse("http://h/?#");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->query().value(), "");
    EXPECT_EQ(u->fragment().value(), "");
    auto v = URL::parse("http://h");
    ASSERT_TRUE(v);
    EXPECT_FALSE(v->query());
    EXPECT_FALSE(v->port());
    EXPECT_EQ(v->path(), "");
    auto ip6 = URL::parse("http://[::1]:80/x");
    ASSERT_TRUE(ip6);
    EXPECT_EQ(ip6->host(), "[::1]");
    EXPECT_EQ(ip6->port().value(), "80");
}

TEST(URL, AcceptsRelativeReferences) {
    // A colon makes a scheme only before the first slash, question mark or hash, so the http:
    // inside the query and the b:c after a slash leave the scheme empty.
    for (const char* text : {"users", "/users?x=1", "example.com/?next=http://x", "", "a/b:c", "?q", "#f"}) {
        auto u = URL::parse(text);
        ASSERT_TRUE(u) << text;
        EXPECT_TRUE(u->scheme().empty()) << text;
        EXPECT_EQ(u->string(), text);
    }
}

TEST(URL, RefusesTextsThatAreNotURLs) {
    for (const char* text : {"https://example.com/a b", "https://ex ample.com", "https://example.com/{{x}}",
             "https://example.com/%", "https://example.com/%zz", "https://example.com/%4", "https://h:port/",
             "https://h:80x/", "https://a@b@c/", "https://[::1/", "https://[xyz]/", "https://h/a#b#c",
             "https://h/\xC3\xA9", "1http://h/", "a:b/c:d\"", "https://h/a|b", "https://h/a\\b", "ab:c d",
             "http://h/\x7f"}) {
        EXPECT_FALSE(URL::parse(text)) << text;
    }
    // ":" in the first segment of a relative path reads as a scheme: "users:1" has the scheme "users".
    EXPECT_EQ(URL::parse("users:1")->scheme(), "users");
    // A scheme must start with a letter, and a relative path may not have a colon in its first
    // segment, so neither reading fits.
    EXPECT_FALSE(URL::parse("1users:1"));
}

TEST(URL, ReplacesOnlyTheQuery) {
    auto u = URL::parse("https://h/p?a=%2B#frag");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->withQuery("b=1&c").string(), "https://h/p?b=1&c#frag");
    EXPECT_EQ(u->withQuery("b=1&c").fragment().value(), "frag");
    EXPECT_EQ(u->withQuery(std::nullopt).string(), "https://h/p#frag");
    EXPECT_EQ(URL::parse("https://h/p")->withQuery("x").string(), "https://h/p?x");
    EXPECT_EQ(URL::parse("https://h/p?")->withQuery(std::nullopt).string(), "https://h/p");
}

TEST(URL, ResolvesReferencesAsRFC3986Says) {
    auto base = URL::parse("http://a/b/c/d;p?q");
    ASSERT_TRUE(base);
    // Relative paths start from the directory /b/c/, so ../g gives /b/g, and surplus .. steps stop
    // at the root. ?y keeps the path up to d;p, while #s keeps the query too. The last two
    // references hold a raw space and raw UTF-8, which parse would refuse but resolve escapes.
    const std::pair<const char*, const char*> cases[] = {
        {"g", "http://a/b/c/g"}, {"./g", "http://a/b/c/g"}, {"g/", "http://a/b/c/g/"}, {"/g", "http://a/g"},
        {"//g", "http://g"}, {"?y", "http://a/b/c/d;p?y"}, {"g?y", "http://a/b/c/g?y"}, {"#s", "http://a/b/c/d;p?q#s"},
        {"", "http://a/b/c/d;p?q"}, {".", "http://a/b/c/"}, {"..", "http://a/b/"}, {"../g", "http://a/b/g"},
        {"../..", "http://a/"}, {"../../../g", "http://a/g"}, {"/./g", "http://a/g"}, {"g;x=1/../y", "http://a/b/c/y"},
        {"https://other.example/x y", "https://other.example/x%20y"}, {"/caf\xC3\xA9", "http://a/caf%C3%A9"},
    };
    for (const auto& [reference, expected] : cases) {
        auto r = base->resolve(reference);
        ASSERT_TRUE(r) << reference;
        EXPECT_EQ(r->string(), expected) << reference;
    }
}

TEST(PercentEncoding, QueryCharacterSetAndComponents) {
    EXPECT_EQ(url::percentEncodeQuery("https://h/a b{%}#\xC3\xA9?x=1&y=+"), "https://h/a%20b%7B%25%7D%23%C3%A9?x=1&y=+");
    // The flag decides the plus sign: false leaves c+d alone, true turns a+b into a%2Bb. Existing
    // escapes are escaped again, so %2B becomes %252B.
    EXPECT_EQ(url::encodeQueryComponent("a&b=c+d %2B", false), "a%26b=c+d%20%252B");
    EXPECT_EQ(url::encodeQueryComponent("a+b", true), "a%2Bb");
    EXPECT_EQ(url::percentDecode("a%20b%2b").value(), "a b+");
    EXPECT_FALSE(url::percentDecode("a%2"));
    // Text: also refused when the bytes are not UTF-8.
    EXPECT_EQ(url::percentDecodeText("%C3%A9%2F").value(), "\xC3\xA9/");
    EXPECT_EQ(url::percentDecode("%C3").value(), "\xC3");
    EXPECT_FALSE(url::percentDecodeText("%C3"));
    EXPECT_FALSE(url::percentDecodeText("%zz"));
    EXPECT_EQ(url::percentDecodeText("").value(), "");
}

TEST(SHA256, KnownDigests) {
    EXPECT_EQ(sha256::hexDigest(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256::hexDigest("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(SecureRandom, RangesAreInclusiveAndCoverEveryValue) {
    bool seen[3] = {false, false, false};
    for (int i = 0; i < 400; ++i) {
        // The bounds come in reverse order and must still give 5 to 7. The ASSERTs stop the test
        // before v - 5 could index outside the array.
        auto v = secureRandom::uniformBetween(7, 5);
        ASSERT_GE(v, 5);
        ASSERT_LE(v, 7);
        seen[v - 5] = true;
    }
    EXPECT_TRUE(seen[0] && seen[1] && seen[2]);
    EXPECT_EQ(secureRandom::uniformBetween(4, 4), 4);
    // The full range has 2^64 values, one more than the largest unsigned 64-bit number. Every
    // result is valid, so the call just has to return.
    auto full = secureRandom::uniformBetween(INT64_MIN, INT64_MAX);
    (void)full;
    std::string s = secureRandom::string(1000, "ab");
    EXPECT_EQ(s.size(), 1000u);
    EXPECT_NE(s.find('a'), std::string::npos);
    EXPECT_NE(s.find('b'), std::string::npos);
    EXPECT_EQ(s.find_first_not_of("ab"), std::string::npos);
}
