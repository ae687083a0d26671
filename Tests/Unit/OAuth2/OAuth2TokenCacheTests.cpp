/*
 * Exercises the OAuth2 token value, its JSON form and the cache that keeps labelled tokens by key,
 * in memory or in a file. The token tests build values through shared helpers and send them
 * through the encoder and decoder; the cache tests use the file codec to look at what a cache
 * wrote. Some tests open two caches on one path, so the file is the only thing the two share and a
 * lookup has to notice the other's change. A test that needs a file declares its folder before its
 * cache, so the folder is destroyed last.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Support/TemporaryFolder.h"
#include "OAuth2/OAuth2.h"
#include "Platform/System/Files.h"
#include "Platform/JSON/StoreJSON.h"

using namespace dovremark;
using namespace std::chrono_literals;

namespace {

// The text must parse: the optional is dereferenced unchecked, so pass only well-formed literals
// such as 2026-01-31T10:05:00Z.
Date at(const char* iso) { return *dates::parseISO8601(iso); }

// Each test's own folder, removed at its end.
class TempFolder : public dovremark::test::TemporaryFolder {
public:
    TempFolder() : TemporaryFolder("oauth-cache") {}
};

// Gives an empty string for a file that can't be opened, just as for an empty one, so a caller
// that depends on the file must check for that. Binary mode keeps the bytes exact for the
// byte-for-byte comparisons.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Replaces the old content in place. The stream's destructor flushes and closes, so a cache opened
// after the call sees the whole text.
void writeAll(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The expiry lies one hour after the time of issue. idToken and scope stay absent, and tests rely
// on that when they set them or look for their absence in the JSON.
OAuth2Token sampleToken(std::string access = "abc") {
    OAuth2Token t;
    t.accessToken = std::move(access);
    t.tokenType = "Bearer";
    t.refreshToken = "r1";
    t.expiresAt = at("2026-01-31T10:05:00Z");
    t.obtainedAt = at("2026-01-31T09:05:00Z");
    return t;
}

std::string tokenJSON(const OAuth2Token& t) {
    StoreJSON::Writer w;
    encode(w, t);
    return w.take();
}

} // namespace

// ---- Token ----

TEST(OAuth2Token, UsableAgainstLeeway) {
    Date now = at("2026-01-31T09:00:00Z");
    OAuth2Token t = sampleToken();
    // Without an expiry the token counts as usable, however late the date and however large the
    // leeway; 1e12 seconds is more than 31,000 years.
    t.expiresAt.reset();
    EXPECT_TRUE(t.isUsable(now, 30));
    EXPECT_TRUE(t.isUsable(at("2200-12-31T23:59:59Z"), 1e12));

    // The time left must exceed the leeway, not just reach it: with 30 seconds of leeway, 30000 ms
    // left is refused and 30500 ms is accepted. The second case also shows that the comparison
    // works below whole seconds, since 30.5 cut down to 30 would be refused.
    struct Case {
        std::chrono::milliseconds left;
        bool usable;
    } cases[] = {{30000ms, false}, {30500ms, true}, {0ms, false}, {-5000ms, false}, {3600000ms, true}};
    for (const auto& c : cases) {
        t.expiresAt = now + c.left;
        EXPECT_EQ(t.isUsable(now, 30), c.usable) << c.left.count() << " ms left";
    }
}

TEST(OAuth2Token, CanRefreshNeedsANonEmptyRefreshToken) {
    struct Case {
        std::optional<std::string> refresh;
        bool canRefresh;
    } cases[] = {{"r", true}, {"", false}, {std::nullopt, false}};
    for (const auto& c : cases) {
        // The values are positional: the third is the refresh token, the next three optionals stay
        // absent, and the last is the time the token was obtained.
        OAuth2Token t{"a", "Bearer", c.refresh, std::nullopt, std::nullopt, std::nullopt, Date{}};
        EXPECT_EQ(t.canRefresh(), c.canRefresh);
    }
}

TEST(OAuth2Token, JSONFormSortsMembersAndOmitsAbsentOnes) {
    OAuth2Token t = sampleToken();
    t.idToken = "id";
    t.scope = "read write";
    std::string json = tokenJSON(t);
    // The quotes belong to the search text, so that a whole member name is matched and not a part
    // of a longer one.
    const char* order[] = {"\"accessToken\"", "\"expiresAt\"", "\"idToken\"", "\"obtainedAt\"", "\"refreshToken\"",
        "\"scope\"", "\"tokenType\""};
    // Zero works as the starting bound because the opening brace comes first, which puts the first
    // member at position 1 or later.
    std::size_t last = 0;
    for (const char* name : order) {
        std::size_t pos = json.find(name);
        ASSERT_NE(pos, std::string::npos) << name;
        EXPECT_GT(pos, last) << name;
        last = pos;
    }
    EXPECT_NE(json.find("\"2026-01-31T10:05:00Z\""), std::string::npos);

    OAuth2Token minimal = sampleToken();
    minimal.refreshToken.reset();
    minimal.expiresAt.reset();
    // Absent optionals are left out altogether and not written as null, so not even their names
    // may appear.
    std::string small = tokenJSON(minimal);
    EXPECT_EQ(small.find("refreshToken"), std::string::npos);
    EXPECT_EQ(small.find("expiresAt"), std::string::npos);
    EXPECT_EQ(small.find("scope"), std::string::npos);

    // The full and the minimal token both have to survive the round trip, which covers optionals
    // that are present as well as ones that are left out.
    for (const OAuth2Token* token : {&t, &minimal}) {
        std::string bytes = tokenJSON(*token);
        StoreJSON::Document doc(bytes);
        EXPECT_EQ(decodeOAuth2Token(doc.root()), *token);
    }
}

TEST(OAuth2Token, EqualTokensHashAlike) {
    OAuth2Token a = sampleToken();
    OAuth2Token b = sampleToken();
    EXPECT_EQ(hashValue(a), hashValue(b));
    // Differing hashes are more than equality asks for, as hashes may collide. The check makes
    // sure that the presence of an optional enters the hash, not just its text.
    b.scope = "";
    EXPECT_NE(a, b);
    EXPECT_NE(hashValue(a), hashValue(b)) << "an empty scope is not an absent one";
}

TEST(OAuth2Token, JSONFormKeepsWholeSeconds) {
    OAuth2Token t = sampleToken();
    // The fractions are cut, not rounded: 09:05:00.750 comes back as 09:05:00 and the expiry
    // 10:05:00.250 as 10:05:00. A reread token therefore expires slightly earlier, never later.
    t.obtainedAt += 750ms;
    *t.expiresAt += 250ms;
    std::string bytes = tokenJSON(t);
    StoreJSON::Document doc(bytes);
    OAuth2Token back = decodeOAuth2Token(doc.root());
    EXPECT_EQ(back.obtainedAt, at("2026-01-31T09:05:00Z"));
    EXPECT_EQ(back.expiresAt, at("2026-01-31T10:05:00Z"));
}

TEST(OAuth2Token, ReaderRefusesMissingOrMistypedMembers) {
    // The first three texts each lack one required member, and the others give a member or the
    // root the wrong type or form. scope and expiresAt are optional, yet a wrong type there still
    // throws instead of reading as absent.
    const char* bad[] = {
        R"({"tokenType":"Bearer","obtainedAt":"2026-01-31T09:05:00Z"})",
        R"({"accessToken":"a","obtainedAt":"2026-01-31T09:05:00Z"})",
        R"({"accessToken":"a","tokenType":"Bearer"})",
        R"({"accessToken":1,"tokenType":"Bearer","obtainedAt":"2026-01-31T09:05:00Z"})",
        R"({"accessToken":"a","tokenType":"Bearer","obtainedAt":"2026-01-31 09:05:00"})",
        R"({"accessToken":"a","tokenType":"Bearer","obtainedAt":"2026-01-31T09:05:00Z","scope":5})",
        R"({"accessToken":"a","tokenType":"Bearer","obtainedAt":"2026-01-31T09:05:00Z","expiresAt":"soon"})",
        R"(["a"])",
    };
    for (const char* json : bad) {
        StoreJSON::Document doc(json);
        EXPECT_THROW(decodeOAuth2Token(doc.root()), StoreJSON::DecodingError) << json;
    }
    // For the optional members null means the same as absent, and the unknown member "extra" is
    // passed over without an error.
    StoreJSON::Document nulls(
        R"({"accessToken":"a","tokenType":"Bearer","obtainedAt":"2026-01-31T09:05:00Z","scope":null,"refreshToken":null,"expiresAt":null,"extra":1})");
    OAuth2Token t = decodeOAuth2Token(nulls.root());
    EXPECT_FALSE(t.scope);
    EXPECT_FALSE(t.refreshToken);
    EXPECT_FALSE(t.expiresAt);
}

// Each bad member is reported with its path and the reader's own sentence.
TEST(OAuth2Token, BadMembersAreReportedWithPathAndText) {
    // The path tells where the fault lies. A missing member is charged to the object that should
    // hold it, so the path is empty; a member that is present but null or mistyped is named
    // itself.
    struct Case {
        const char* json;
        const char* path;
        const char* detail;
    } cases[] = {
        {R"({"tokenType":"Bearer","obtainedAt":"2026-01-31T09:05:00Z"})", "",
            R"(No value associated with key CodingKeys(stringValue: "accessToken", intValue: nil) ("accessToken").)"},
        {R"({"accessToken":null,"tokenType":"Bearer","obtainedAt":"2026-01-31T09:05:00Z"})", "accessToken",
            "Expected value but found null instead."},
        {R"({"accessToken":"a","tokenType":7,"obtainedAt":"2026-01-31T09:05:00Z"})", "tokenType",
            "Expected to decode String but found a number instead."},
        {R"({"accessToken":"a","tokenType":"Bearer","obtainedAt":null})", "obtainedAt",
            "Expected value but found null instead."},
        {R"({"accessToken":"a","tokenType":"Bearer","obtainedAt":"2026-01-31 09:05:00"})", "obtainedAt",
            "Expected date string to be ISO8601-formatted."},
        {R"({"accessToken":"a","tokenType":"Bearer","obtainedAt":"2026-01-31T09:05:00Z","scope":5})", "scope",
            "Expected to decode String but found a number instead."},
        {R"({"accessToken":"a","tokenType":"Bearer","obtainedAt":"2026-01-31T09:05:00Z","expiresAt":"soon"})",
            "expiresAt", "Expected date string to be ISO8601-formatted."},
        {R"(["a"])", "", "Expected to decode a token object."},
        {"null", "", "Expected to decode a token object."},
    };
    for (const auto& c : cases) {
        StoreJSON::Document doc(c.json);
        try {
            decodeOAuth2Token(doc.root());
            // ADD_FAILURE records the failure and goes on, whereas FAIL would return from the test
            // and skip the remaining cases.
            ADD_FAILURE() << c.json << " was read";
        } catch (const StoreJSON::DecodingError& e) {
            EXPECT_EQ(e.codingPath(), c.path) << c.json;
            EXPECT_EQ(e.detail(), c.detail) << c.json;
        }
    }
}

// Equality and hashing cover all seven fields; texts compare by canonical equivalence.
TEST(OAuth2Token, EqualityAndHashCoverEveryField) {
    const OAuth2Token t = sampleToken();
    // Each function alters one field of a fresh copy, so a field forgotten by equality or by the
    // hash shows up under its own index. A field added to the token needs an entry here to be
    // covered.
    std::vector<void (*)(OAuth2Token&)> changes{
        [](OAuth2Token& x) { x.accessToken += "x"; },
        [](OAuth2Token& x) { x.tokenType = "mac"; },
        [](OAuth2Token& x) { x.refreshToken.reset(); },
        [](OAuth2Token& x) { x.idToken = "i"; },
        [](OAuth2Token& x) { x.scope = "s"; },
        [](OAuth2Token& x) { x.expiresAt.reset(); },
        [](OAuth2Token& x) { x.obtainedAt += std::chrono::seconds(1); },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        OAuth2Token changed = t;
        changes[i](changed);
        EXPECT_NE(changed, t) << "change " << i;
        EXPECT_NE(hashValue(changed), hashValue(t)) << "change " << i;
    }
    // The same word in two encodings: é as the single code point U+00E9, and as e followed by the
    // combining accent U+0301. The bytes differ but the tokens are equal, so the hash must not be
    // taken from the raw bytes, or equal tokens would land in different buckets of a hash table.
    OAuth2Token composed = t, decomposed = t;
    composed.scope = "caf\xC3\xA9";
    decomposed.scope = "cafe\xCC\x81";
    EXPECT_EQ(composed, decomposed);
    EXPECT_EQ(hashValue(composed), hashValue(decomposed));
}

// ---- Cache ----

// A token file as earlier versions wrote it reads into the same entries and is written back
// byte for byte.
TEST(OAuth2TokenCache, TokenFileReadsAndWritesBackTheSameBytes) {
    std::string bytes = readAll(std::string(DOVREMARK_FIXTURES) + "/oauth2/oauth-tokens.json");
    // A missing fixture reads as an empty string, so this stops the test here instead of in the
    // decoder.
    ASSERT_FALSE(bytes.empty());
    auto entries = decodeOAuth2TokenFile(bytes);
    ASSERT_EQ(entries.size(), 3u);
    const auto& full = entries.at("0123456789abcdef0123456789abcdef");
    EXPECT_EQ(full.label, "Client Credentials \xE2\x80\x94 auth.example.com");
    EXPECT_EQ(full.token, (OAuth2Token{"eyJhbGciOi.J9.sig", "Bearer", "r-1/\"x\"", "id.token.sig", "read write",
                              at("2026-03-01T10:30:00Z"), at("2026-03-01T09:30:00Z")}));
    // The second entry has just the required members; the four optionals must come back absent.
    EXPECT_EQ(entries.at("fedcba9876543210fedcba9876543210").token,
        (OAuth2Token{"plain", "mac", std::nullopt, std::nullopt, std::nullopt, std::nullopt, at("2025-12-31T23:59:59Z")}));
    const auto& empty = entries.at("00000000000000000000000000000000");
    EXPECT_EQ(empty.token.refreshToken, "") << "an empty text is kept, not dropped";
    EXPECT_EQ(empty.token.scope, "");
    EXPECT_FALSE(empty.token.idToken);
    // Holds only if the writer repeats the layout, the member order and the escapes of the
    // fixture, such as the quotes inside the first entry's refresh token. A change of format shows
    // up here first.
    EXPECT_EQ(encodeOAuth2TokenFile(entries), bytes);
}

TEST(OAuth2TokenCache, WithoutFileLivesInMemory) {
    OAuth2TokenCache cache(std::nullopt);
    // An unknown key gives an empty optional, both before the first set and after a remove.
    EXPECT_FALSE(cache.token("k"));
    cache.set(sampleToken(), "k", "host · client");
    EXPECT_EQ(cache.token("k"), sampleToken());
    EXPECT_EQ(cache.allEntries().at("k").label, "host · client");
    cache.remove("k");
    EXPECT_FALSE(cache.token("k"));
    cache.set(sampleToken(), "a", "x");
    cache.removeAll();
    EXPECT_TRUE(cache.allEntries().empty());
}

TEST(OAuth2TokenCache, MissingFileIsCreatedOnlyByAChange) {
    TempFolder folder;
    std::string path = folder.file("oauth-tokens.json");
    OAuth2TokenCache cache(path);
    EXPECT_FALSE(cache.token("k"));
    EXPECT_TRUE(cache.allEntries().empty());
    EXPECT_FALSE(Files::exists(path));

    // Removing an unknown key still saves, which creates a file with version 1 and an empty tokens
    // object. Lookups, as checked above, leave the path untouched.
    cache.remove("nothing-here");
    ASSERT_TRUE(Files::isRegularFile(path));
    std::string bytes = readAll(path);
    StoreJSON::Document doc(bytes);
    EXPECT_EQ(doc.root().required("version").integer(), 1);
    EXPECT_EQ(doc.root().required("tokens").memberCount(), 0u);
}

TEST(OAuth2TokenCache, WritesSortedFileWithOwnerOnlyMode) {
    TempFolder folder;
    // Neither parent folder exists yet, so the first set has to create both before it can write.
    std::string path = folder.file("nested/deeper/oauth-tokens.json");
    OAuth2TokenCache cache(path);
    // The larger key goes in first, so that the sorted file can't be a by-product of insertion
    // order.
    cache.set(sampleToken("second"), "ffff0000ffff0000ffff0000ffff0000", "b");
    cache.set(sampleToken("first"), "0000ffff0000ffff0000ffff0000ffff", "a");

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask strips the file type bits and leaves the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::string bytes = readAll(path);
    EXPECT_LT(bytes.find("\"tokens\""), bytes.find("\"version\""));
    // Each pattern also occurs inside the other key. With the keys in order both are found in the
    // first key, 0000ffff at its offset 0 and ffff0000 at offset 4; in the reverse order ffff0000
    // would come first and the check would fail.
    EXPECT_LT(bytes.find("0000ffff"), bytes.find("ffff0000"));
    // The closing quote keeps "token" from matching the outer member "tokens", which stands
    // earlier in the file.
    EXPECT_LT(bytes.find("\"label\""), bytes.find("\"token\""));
    auto decoded = decodeOAuth2TokenFile(bytes);
    ASSERT_EQ(decoded.size(), 2u);
    EXPECT_EQ(decoded.at("0000ffff0000ffff0000ffff0000ffff").token.accessToken, "first");
    EXPECT_EQ(decoded.at("ffff0000ffff0000ffff0000ffff0000").label, "b");

    // No temporary file is left beside it.
    auto names = Files::list(Files::parent(path));
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, std::vector<std::string>{"oauth-tokens.json"});
}

TEST(OAuth2TokenCache, TwoCachesOnOneFileSeeEachOthersChanges) {
    TempFolder folder;
    std::string path = folder.file("oauth-tokens.json");
    // Both caches are opened before the file exists, so what one of them learns about the other's
    // changes has to come from looking at the file again at a lookup.
    OAuth2TokenCache ours(path);
    OAuth2TokenCache desktop(path);

    ours.set(sampleToken("mine"), "k", "l");
    ASSERT_TRUE(desktop.token("k"));
    EXPECT_EQ(desktop.token("k")->accessToken, "mine");

    // Same size, written straight after: the identity (inode, nanoseconds) still tells them apart.
    desktop.set(sampleToken("them"), "k", "l");
    EXPECT_EQ(ours.token("k")->accessToken, "them");

    // A removal must travel the same way: the other cache has to give up the copy it still holds
    // in memory.
    desktop.remove("k");
    EXPECT_FALSE(ours.token("k"));
    EXPECT_TRUE(ours.allEntries().empty());
}

TEST(OAuth2TokenCache, UnchangedFileIsNotReadAgain) {
    TempFolder folder;
    std::string path = folder.file("oauth-tokens.json");
    OAuth2TokenCache cache(path);
    cache.set(sampleToken("aaaa"), "k", "l");

    // Overwrite the bytes in place with the same size and put the old time back: nothing tells
    // the cache the file changed, so it must answer from memory.
    struct stat before {};
    // Keeps the access and modification times, which are put back after the overwrite.
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    std::string bytes = readAll(path);
    auto pos = bytes.find("aaaa");
    ASSERT_NE(pos, std::string::npos);
    bytes.replace(pos, 4, "zzzz");
    // Opened without truncation and written with pwrite, the file keeps its inode and its size.
    // Writing through the cache or Files would put a new inode in place and give the change away.
    int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    // The modification time goes back to the exact nanosecond. The change time can't be restored
    // this way, so this test would fail if the cache's notion of an unchanged file took st_ctim
    // into account.
    struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::futimens(fd, times), 0);
    ::close(fd);

    EXPECT_EQ(cache.token("k")->accessToken, "aaaa");
    // A fresh cache reads the file and sees the new bytes.
    OAuth2TokenCache fresh(path);
    // Proves that the overwrite did reach the file, so the earlier answer can only have come from
    // memory.
    EXPECT_EQ(fresh.token("k")->accessToken, "zzzz");
}

TEST(OAuth2TokenCache, InPlaceRewriteWithinOneSecondIsNoticed) {
    TempFolder folder;
    std::string path = folder.file("oauth-tokens.json");
    OAuth2TokenCache cache(path);
    cache.set(sampleToken("aaaa"), "k", "l");

    // Same inode, same size, same whole second: only the nanoseconds of the time differ.
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    std::string bytes = readAll(path);
    // If the token text were not found, replace would throw out_of_range, so the test can't go on
    // with unchanged bytes.
    bytes.replace(bytes.find("aaaa"), 4, "bbbb");
    int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    struct timespec times[2] = {before.st_atim, before.st_mtim};
    // Moves the time by one nanosecond without leaving the second: below the half it adds one,
    // otherwise it subtracts one, so 0 becomes 1 and 999999999 becomes 999999998. The value stays
    // in the range futimens accepts. The file system must store nanoseconds for the step to
    // survive.
    times[1].tv_nsec = before.st_mtim.tv_nsec < 500000000 ? before.st_mtim.tv_nsec + 1 : before.st_mtim.tv_nsec - 1;
    ASSERT_EQ(::futimens(fd, times), 0);
    ::close(fd);

    EXPECT_EQ(cache.token("k")->accessToken, "bbbb");
}

TEST(OAuth2TokenCache, ReadsOtherVersionsAndTreatsBadFilesAsEmpty) {
    TempFolder folder;
    std::string path = folder.file("oauth-tokens.json");
    // A version other than 1 is accepted as long as it is an integer, and the unknown member
    // "extra" is ignored.
    writeAll(path, R"({"version": 2, "tokens": {"k": {"label": "L", "token": {"accessToken": "a", "tokenType": "bearer", "obtainedAt": "2026-01-31T09:05:00Z"}}}, "extra": true})");
    {
        OAuth2TokenCache cache(path);
        ASSERT_TRUE(cache.token("k"));
        EXPECT_EQ(cache.token("k")->tokenType, "bearer");
        EXPECT_EQ(cache.allEntries().at("k").label, "L");
    }
    // After the text that isn't JSON come faults at different depths: no version, no tokens, a
    // version given as text, an entry without a label, a token without tokenType, and an array
    // where tokens must be an object.
    const char* bad[] = {
        "not json",
        R"({"tokens": {}})",
        R"({"version": 1})",
        R"({"version": "1", "tokens": {}})",
        R"({"version": 1, "tokens": {"k": {"token": {"accessToken": "a", "tokenType": "b", "obtainedAt": "2026-01-31T09:05:00Z"}}}})",
        R"({"version": 1, "tokens": {"k": {"label": "L", "token": {"accessToken": "a", "obtainedAt": "2026-01-31T09:05:00Z"}}}})",
        R"({"version": 1, "tokens": []})",
    };
    for (const char* content : bad) {
        writeAll(path, content);
        // A new cache for each content, so that no entries or file identity remembered from the
        // previous round can decide the result.
        OAuth2TokenCache cache(path);
        EXPECT_TRUE(cache.allEntries().empty()) << content;
        // Finding the file unreadable has no effect on disk by itself; moving it aside waits for a
        // write, as the next test shows.
        EXPECT_EQ(readAll(path), content) << "reading must not change the file";
    }
}

TEST(OAuth2TokenCache, UndecodableFileIsMovedAsideBeforeAWrite) {
    TempFolder folder;
    std::string path = folder.file("oauth-tokens.json");
    // Valid JSON with the right outer shape; only the innermost token has a form the decoder can't
    // read.
    const std::string unreadable = R"({"version": 1, "tokens": {"k": {"label": "L", "token": "from a newer client"}}})";
    writeAll(path, unreadable);
    OAuth2TokenCache cache(path);
    EXPECT_FALSE(cache.token("k"));

    // The old file must be renamed before the new one is written, or its content would be lost.
    // The new file starts from nothing and holds the single entry "n".
    cache.set(sampleToken(), "n", "new");
    EXPECT_EQ(readAll(path + ".unreadable"), unreadable);
    auto decoded = decodeOAuth2TokenFile(readAll(path));
    EXPECT_EQ(decoded.size(), 1u);
    EXPECT_TRUE(decoded.count("n"));

    // A later write replaces only our own file.
    cache.set(sampleToken("again"), "n", "new");
    // The second write finds a file it can decode, so nothing more is moved aside. Another move
    // would have taken the next free name, the one ending in -2.
    EXPECT_EQ(readAll(path + ".unreadable"), unreadable);
    EXPECT_FALSE(Files::exists(path + ".unreadable-2"));
}

TEST(OAuth2TokenCache, FolderInTheWayKeepsChangeInMemory) {
    TempFolder folder;
    std::string path = folder.file("oauth-tokens.json");
    // A folder at the path can be neither read as a file nor replaced by one, which makes reading
    // and writing fail without relying on permissions.
    std::filesystem::create_directory(path);
    OAuth2TokenCache cache(path);
    EXPECT_TRUE(cache.allEntries().empty());
    cache.set(sampleToken(), "k", "l");  // the write fails, silently
    // The failed write doesn't undo the change: the entry is still answered from memory.
    EXPECT_EQ(cache.token("k"), sampleToken());
    EXPECT_TRUE(Files::isDirectory(path));
    // A folder isn't treated like an undecodable file, so it keeps its name.
    EXPECT_FALSE(Files::exists(path + ".unreadable"));

    // Once the folder is gone, the next change writes a file again.
    std::filesystem::remove(path);
    // Only the new key is checked. Whether "k", set while the folder was in the way, reaches the
    // file too is left open here.
    cache.set(sampleToken("b"), "k2", "l2");
    auto decoded = decodeOAuth2TokenFile(readAll(path));
    EXPECT_TRUE(decoded.count("k2"));
}

TEST(OAuth2TokenCache, RemoveAllDoesNotReadFirst) {
    TempFolder folder;
    std::string path = folder.file("oauth-tokens.json");
    OAuth2TokenCache ours(path);
    OAuth2TokenCache desktop(path);
    ours.set(sampleToken(), "a", "l");
    // This entry is written after the first cache last touched the file, so removeAll has to clear
    // an entry that cache never loaded.
    desktop.set(sampleToken(), "b", "l");
    ours.removeAll();
    EXPECT_TRUE(decodeOAuth2TokenFile(readAll(path)).empty());
    EXPECT_TRUE(desktop.allEntries().empty());
}
