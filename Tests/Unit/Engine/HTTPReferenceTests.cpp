/*
 * Checks HeaderCatalog: its fixed lists of header names and MIME types, the values it offers for a
 * header, and the suggestions it picks from a list for typed text. Places and counts are pinned,
 * so a change to the lists can need the numbers here to change too.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "Engine/HTTPReference.h"

using namespace dovremark;

namespace {

using Texts = std::vector<std::string>;

TEST(HeaderCatalog, ListsAreCompleteAndDistinct) {
    EXPECT_EQ(HeaderCatalog::names.front(), "Accept");
    EXPECT_EQ(HeaderCatalog::names[15], "DNT");
    EXPECT_EQ(HeaderCatalog::names.back(), "X-Trace-ID");
    // A set drops repeats, so 60 counts distinct names: overwriting one with a copy of another
    // would leave 59.
    EXPECT_EQ(std::set<std::string_view>(HeaderCatalog::names.begin(), HeaderCatalog::names.end()).size(), 60u);
    EXPECT_EQ(HeaderCatalog::mimeTypes.front(), "application/json");
    EXPECT_EQ(HeaderCatalog::mimeTypes.back(), "*/*");
    EXPECT_EQ(std::set<std::string_view>(HeaderCatalog::mimeTypes.begin(), HeaderCatalog::mimeTypes.end()).size(), 18u);
}

TEST(HeaderCatalog, Values) {
    Texts contentType = HeaderCatalog::values("Content-Type");
    ASSERT_EQ(contentType.size(), 18u);
    EXPECT_EQ(contentType.front(), "application/json");
    // Index 16 is the last entry before the variant with a charset at 17. The wildcard, which fits
    // Accept but cannot describe a body, is absent.
    EXPECT_EQ(contentType[16], "application/x-ndjson");
    EXPECT_EQ(contentType.back(), "application/json; charset=utf-8");
    EXPECT_EQ(std::count(contentType.begin(), contentType.end(), "*/*"), 0);

    Texts accept = HeaderCatalog::values("ACCEPT");
    ASSERT_EQ(accept.size(), 18u);
    EXPECT_EQ(accept.back(), "*/*");

    struct Case {
        std::string name;
        Texts values;
    };
    // Names match in any case but are not trimmed: " accept" finds nothing. Text in double braces
    // is offered as it stands, and a name without values gives an empty list.
    const Case cases[] = {
        {"X-Trace-ID", {"{{$uuid}}"}},
        {"idempotency-key", {"{{$uuid}}"}},
        {"X-Request-Id", {"{{$uuid}}"}},
        {"X-Correlation-ID", {"{{$uuid}}"}},
        {"DNT", {"1"}},
        {"Upgrade-Insecure-Requests", {"1"}},
        {"Host", {}},
        {" accept", {}},
        {"", {}},
        {"Accept-Encoding", {"gzip, deflate, br", "gzip", "identity"}},
        {"accept-language", {"en-US,en;q=0.9", "en", "de", "fr", "es", "ja"}},
        {"Authorization", {"Bearer {{token}}", "Basic {{credentials}}", "Token {{token}}", "ApiKey {{apiKey}}"}},
        {"Cache-Control", {"no-cache", "no-store", "max-age=0", "max-age=3600", "public", "private"}},
        {"Connection", {"keep-alive", "close"}},
        {"Content-Encoding", {"gzip", "br", "deflate", "identity"}},
        {"Prefer", {"return=representation", "return=minimal", "respond-async"}},
        {"X-HTTP-Method-Override", {"PUT", "PATCH", "DELETE"}},
        {"User-Agent", {"Dovremark/1.0", "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 "
                                         "(KHTML, like Gecko) Chrome/128.0 Safari/537.36"}},
    };
    for (const Case& c : cases) EXPECT_EQ(HeaderCatalog::values(c.name), c.values) << c.name;
}

TEST(HeaderCatalog, Suggest) {
    struct Case {
        std::string typed;
        std::int64_t limit;
        Texts expected;
    };
    // Typed text is trimmed, matched in any case and may stand inside a name, as "for" does in
    // Max-Forwards. An exact match is left out: "accept" does not offer Accept. Blank text or a
    // limit of zero or less gives nothing.
    const Case names[] = {
        {"  CON", 5, {"Connection", "Content-Disposition", "Content-Encoding", "Content-Language", "Content-Length"}},
        {"accept", 10, {"Accept-Charset", "Accept-Encoding", "Accept-Language"}},
        {"for", 10, {"Forwarded", "Max-Forwards", "X-Forwarded-For", "X-Forwarded-Host", "X-Forwarded-Proto"}},
        {"for", 2, {"Forwarded", "Max-Forwards"}},
        {"content-type", 10, {}},
        {"", 10, {}},
        {" \t ", 10, {}},
        {"con", 0, {}},
        {"con", -3, {}},
        {"zzz", 10, {}},
    };
    for (const Case& c : names)
        EXPECT_EQ(HeaderCatalog::suggest(c.typed, HeaderCatalog::names, c.limit), c.expected) << c.typed;
    EXPECT_EQ(HeaderCatalog::suggest("json", HeaderCatalog::mimeTypes, 10),
        (Texts{"application/json", "application/ld+json", "application/problem+json", "application/x-ndjson"}));

    // Any candidate list; case is ignored beyond ASCII too.
    const std::vector<std::string> own = {"\xC3\x89tag-Extra", "X-\xC3\xA9tag", "\xC3\xA9tag"};
    // The third candidate equals the typed text once case is ignored, so it is left out like any
    // exact match.
    EXPECT_EQ(HeaderCatalog::suggest("\xC3\x89TAG", own, 5), (Texts{"\xC3\x89tag-Extra", "X-\xC3\xA9tag"}));
}

} // namespace
