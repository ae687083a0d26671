/*
 * Checks how OAuth 2 settings, whose text may hold variables, turn into resolved values, and how
 * those values are told apart. A config goes through resolved() with a VariableResolver, and the
 * tests read the trimmed and defaulted fields, the cache key and the label from the result. Two
 * kinds of sameness run side by side: the cache key covers part of the settings, while equality
 * covers all fifteen, ids of parameter rows included. Each test builds its own configs, so none
 * depends on another having run.
 */
#include <gtest/gtest.h>

#include <vector>

#include <functional>
#include <set>

#include "OAuth2/OAuth2.h"
#include "Platform/Loading/SHA256.h"
#include "Model/Variables.h"
#include "Support/ModelBuilders.h"

using namespace dovremark;

namespace {

using test::row;

VariableResolver vars(std::vector<KeyValue> rows) { return VariableResolver({std::move(rows)}); }

// The default resolver defines no names, so a config without variables can be keyed by passing it
// alone.
std::string keyOf(const OAuth2Config& c, const VariableResolver& r = VariableResolver()) { return resolved(c, r).cacheKey(); }

} // namespace

TEST(OAuth2Resolved, DefaultSettings) {
    OAuth2Config config;
    OAuth2ResolvedConfig r = resolved(config, VariableResolver());
    EXPECT_EQ(r.redirectURI, "dovremark://oauth/callback");
    EXPECT_EQ(r.cacheKey(), "6ab238a2d2c914ed2bdf59f4d469d393");
    // The key is the first 32 hex digits of a SHA-256 over nine fields joined by U+001F. With
    // default settings the grant is the one field with text, so its name is followed by eight bare
    // separators. The literal above pins the same digest, so a change to the joined text or to the
    // hash shows up here.
    EXPECT_EQ(sha256::hexDigest("authorizationCode" + std::string(8, '\x1f')).substr(0, 32), r.cacheKey());
    EXPECT_TRUE(r.usePKCE);
    EXPECT_EQ(r.clientAuth, OAuth2ClientAuth::basicHeader);
}

TEST(OAuth2Resolved, TrimmingAndTheSecretsThatKeepTheirSpaces) {
    OAuth2Config c;
    c.tokenURL = "  {{host}}/token \n";
    c.clientSecret = " s ";
    c.password = " p ";
    c.redirectURI = "   ";
    // The token URL loses its outer spaces and newline, but the secret and the password keep
    // theirs, since a space can be a real part of either.
    auto r = resolved(c, vars({row("host", "https://id.example")}));
    EXPECT_EQ(r.tokenURL, "https://id.example/token");
    EXPECT_EQ(r.clientSecret, " s ");
    EXPECT_EQ(r.password, " p ");
    EXPECT_EQ(r.redirectURI, "dovremark://oauth/callback");
    OAuth2Config viaVariable;
    viaVariable.redirectURI = "{{empty}}";
    // The default redirect is chosen after substitution: the setting is not blank as written, but
    // its variable expands to nothing.
    EXPECT_EQ(resolved(viaVariable, vars({row("empty", "")})).redirectURI, "dovremark://oauth/callback");
    OAuth2Config trimmedSecret = c;
    trimmedSecret.clientSecret = "s";
    // Both sides use the same host, so the spaces around the secret are the one difference, and
    // they must reach the key.
    EXPECT_NE(keyOf(c, vars({row("host", "h")})), keyOf(trimmedSecret, vars({row("host", "h")})));
}

TEST(OAuth2Resolved, ExtraParameterRows) {
    OAuth2Config c;
    c.authParams = KeyValues{row("audience", "{{aud}}"), row("off", "x", false), row("", "nokey"), row(" {{k}} ", " v ")};
    c.tokenParams = KeyValues{row("{{blank}}", "val")};
    auto r = resolved(c, vars({row("aud", "api"), row("k", "key"), row("blank", "")}));
    // Four rows go in and two come out: the disabled row and the row with no key are dropped.
    ASSERT_EQ(r.authParams.size(), 2u);
    EXPECT_EQ(r.authParams[0].key, "audience");
    EXPECT_EQ(r.authParams[0].value, "api");
    // A key is trimmed after its variable is filled in, while the value beside it keeps its
    // spaces.
    EXPECT_EQ(r.authParams[1].key, "key");
    EXPECT_EQ(r.authParams[1].value, " v ");
    // Resolving gives each row a new id, which is why two results with the same rows compare
    // unequal.
    EXPECT_NE(r.authParams[0].id, c.authParams[0].id);
    ASSERT_EQ(r.tokenParams.size(), 1u);
    // A row is dropped for a key that is empty as written, not for one that becomes empty:
    // "{{blank}}" expands to nothing and the row stays, adding "t:=val" to the key.
    EXPECT_EQ(r.tokenParams[0].key, "");
    // The key's text: ... U+001F "a:audience=api" U+001F "a:key= v " U+001F "t:=val".
    std::string joined = "authorizationCode" + std::string(8, '\x1f') + "\x1f" "a:audience=api" "\x1f" "a:key= v " "\x1f" "t:=val";
    // The literals above are split after \x1f because a hex escape takes in every hex digit that
    // follows, and the "a" of "a:" is one.
    EXPECT_EQ(r.cacheKey(), sha256::hexDigest(joined).substr(0, 32));
}

TEST(OAuth2Resolved, KeyChangesExactlyWithTheKeyedFields) {
    OAuth2Config base;
    base.tokenURL = "https://id.example/token";
    base.clientID = "client";
    const std::string key = keyOf(base);
    // Changes that must leave the key as it was. The last one adds a disabled row, which resolving
    // drops before the key is made.
    std::vector<std::function<void(OAuth2Config&)>> kept = {
        [](OAuth2Config& c) { c.password = "other"; },
        [](OAuth2Config& c) { c.usePKCE = false; },
        [](OAuth2Config& c) { c.clientAuth = OAuth2ClientAuth::body; },
        [](OAuth2Config& c) { c.redirectURI = "http://127.0.0.1/cb"; },
        [](OAuth2Config& c) { c.placement = OAuth2TokenPlacement::query; },
        [](OAuth2Config& c) { c.headerPrefix = "Token"; },
        [](OAuth2Config& c) { c.queryParamName = "t"; },
        [](OAuth2Config& c) { c.useIDToken = true; },
        [](OAuth2Config& c) { c.authParams = KeyValues{row("off", "1", false)}; },
    };
    for (std::size_t i = 0; i < kept.size(); ++i) {
        OAuth2Config c = base;
        kept[i](c);
        EXPECT_EQ(keyOf(c), key) << "change " << i;
    }
    std::vector<std::function<void(OAuth2Config&)>> changed = {
        [](OAuth2Config& c) { c.grant = OAuth2Grant::clientCredentials; },
        [](OAuth2Config& c) { c.authURL = "a"; },
        [](OAuth2Config& c) { c.tokenURL = "b"; },
        [](OAuth2Config& c) { c.deviceAuthURL = "c"; },
        [](OAuth2Config& c) { c.clientID = "d"; },
        [](OAuth2Config& c) { c.clientSecret = "e"; },
        [](OAuth2Config& c) { c.scope = "f"; },
        [](OAuth2Config& c) { c.username = "g"; },
        [](OAuth2Config& c) { c.refreshToken = "h"; },
        [](OAuth2Config& c) { c.authParams = KeyValues{row("x", "1")}; },
        [](OAuth2Config& c) { c.tokenParams = KeyValues{row("x", "1")}; },
    };
    // The set starts with the base key, so an insert fails when a change repeats either that key
    // or the key of an earlier change. The last two changes add the same x=1 row, and the "a:" and
    // "t:" prefixes keep them apart.
    std::set<std::string> keys{key};
    for (std::size_t i = 0; i < changed.size(); ++i) {
        OAuth2Config c = base;
        changed[i](c);
        EXPECT_TRUE(keys.insert(keyOf(c)).second) << "change " << i;
    }
    // The value of a variable used in a keyed field is part of the key.
    OAuth2Config v = base;
    v.scope = "{{scope}}";
    // The config is the same on both sides, so the keys can differ only through the resolved
    // scope.
    EXPECT_NE(keyOf(v, vars({row("scope", "read")})), keyOf(v, vars({row("scope", "write")})));
}

TEST(OAuth2Resolved, Label) {
    OAuth2ResolvedConfig r;
    r.tokenURL = "https://login.example.com:8443/oauth/token";
    r.clientID = "app";
    // The label takes the host without port or path, then a middle dot (C2 B7 in UTF-8), then the
    // client ID. When that ID is empty, the grant's display name stands in for it.
    EXPECT_EQ(r.label(), "login.example.com \xC2\xB7 app");
    r.clientID = "";
    r.grant = OAuth2Grant::deviceCode;
    EXPECT_EQ(r.label(), "login.example.com \xC2\xB7 Device Code");
    r.tokenURL = "";
    EXPECT_EQ(r.label(), " \xC2\xB7 Device Code");
    r.tokenURL = "not a url";
    EXPECT_EQ(r.label(), "not a url \xC2\xB7 Device Code");
    // A text that is no URL still never shows credentials or a query.
    for (const char* text : {"https://user:pa ss@login example/token?secret=1", "user:pass@host name#frag"}) {
        r.tokenURL = text;
        // "pa" begins the password in both texts and occurs nowhere in "Device Code", so finding
        // it means a credential got through.
        EXPECT_EQ(r.label().find("pa"), std::string::npos) << text;
        EXPECT_EQ(r.label().find("secret"), std::string::npos) << text;
        EXPECT_EQ(r.label().find("frag"), std::string::npos) << text;
    }
    r.tokenURL = "https://user:pa ss@login example/token?secret=1";
    // With no host to pick out, the text itself is shown, path included, after the user info and
    // the query are cut away.
    EXPECT_EQ(r.label(), "https://login example/token \xC2\xB7 Device Code");
}

TEST(OAuth2Settings, ActiveFieldsAndUndefinedNames) {
    OAuth2Config c;
    c.grant = OAuth2Grant::clientCredentials;
    c.tokenURL = "https://{{tenant}}.example/{{tenant}}/token";
    c.authURL = "{{unusedByThisGrant}}";
    c.clientID = "{{$uuid}} {{@Login.body.id}} {{zeta}} {{alpha}}";
    c.tokenParams = KeyValues{row("{{pk}}", "{{pv}}"), row("{{off}}", "", false)};
    auto names = unresolvedNames(c, vars({row("pv", "defined")}));
    // Names come back sorted and once each, though tenant is used twice. The $ and @ forms are not
    // reported, nor are names in a disabled row or in a field this grant does not use.
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "pk", "tenant", "zeta"}));
    // Four fields shared by the grants tried here, then the key and value of the one enabled row.
    EXPECT_EQ(activeFields(c).size(), 6u);
    c.grant = OAuth2Grant::authorizationCode;
    EXPECT_EQ(activeFields(c)[4], "{{unusedByThisGrant}}");
    c.grant = OAuth2Grant::password;
    c.username = "u";
    c.password = "p";
    auto fields = activeFields(c);
    // Four shared fields, then user name and password, then the row's key and value: 4 + 2 + 2 =
    // 8.
    ASSERT_EQ(fields.size(), 8u);
    EXPECT_EQ(fields[4], "u");
    EXPECT_EQ(fields[5], "p");
    EXPECT_EQ(fields[6], "{{pk}}");
}

TEST(OAuth2Resolved, EqualityCoversAllFifteenSettings) {
    OAuth2Config c;
    c.tokenURL = "https://id.example/token";
    auto a = resolved(c, VariableResolver());
    auto b = resolved(c, VariableResolver());
    EXPECT_EQ(a, b);
    EXPECT_EQ(hashValue(a), hashValue(b));
    b.password = "x";
    EXPECT_NE(a, b);  // not in the key, but part of the value
    EXPECT_EQ(a.cacheKey(), b.cacheKey());
    c.authParams = KeyValues{row("k", "v")};
    EXPECT_NE(resolved(c, VariableResolver()), resolved(c, VariableResolver()));  // fresh row ids
    EXPECT_EQ(resolved(c, VariableResolver()).cacheKey(), resolved(c, VariableResolver()).cacheKey());

    // Each of the fifteen takes part in equality and in the hash.
    std::vector<void (*)(OAuth2ResolvedConfig&)> changes{
        [](OAuth2ResolvedConfig& x) { x.grant = OAuth2Grant::deviceCode; },
        [](OAuth2ResolvedConfig& x) { x.authURL = "a"; }, [](OAuth2ResolvedConfig& x) { x.tokenURL = "t"; },
        [](OAuth2ResolvedConfig& x) { x.deviceAuthURL = "d"; }, [](OAuth2ResolvedConfig& x) { x.clientID = "i"; },
        [](OAuth2ResolvedConfig& x) { x.clientSecret = "s"; }, [](OAuth2ResolvedConfig& x) { x.scope = "o"; },
        [](OAuth2ResolvedConfig& x) { x.redirectURI = "r"; }, [](OAuth2ResolvedConfig& x) { x.usePKCE = false; },
        [](OAuth2ResolvedConfig& x) { x.clientAuth = OAuth2ClientAuth::body; },
        [](OAuth2ResolvedConfig& x) { x.username = "u"; }, [](OAuth2ResolvedConfig& x) { x.password = "p"; },
        [](OAuth2ResolvedConfig& x) { x.refreshToken = "f"; },
        [](OAuth2ResolvedConfig& x) { x.authParams.push_back(KeyValue::make("k", "v")); },
        [](OAuth2ResolvedConfig& x) { x.tokenParams.push_back(KeyValue::make("k", "v")); },
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        // Starts from a value without parameter rows, so each change is the single difference. An
        // entry in the list must set something other than what this value already holds, or the
        // checks below fail.
        OAuth2ResolvedConfig changed = a;
        changes[i](changed);
        EXPECT_NE(changed, a) << "change " << i;
        EXPECT_NE(hashValue(changed), hashValue(a)) << "change " << i;
    }
}
