// The provider presets: the list as shipped, and what applying one changes.
#include <gtest/gtest.h>

#include <functional>

#include "Model/Variables.h"
#include "OAuth2/OAuth2.h"
#include "OAuth2/OAuth2Presets.h"

using namespace dovremark;

namespace {

// The reference points into the list that all() returns, which TheList shows to be one lasting
// object. An unknown name throws, so a typo fails the test with the name in its message.
const OAuth2Preset& preset(const std::string& name) {
    for (const auto& p : OAuth2Preset::all())
        if (p.id() == name) return p;
    throw std::runtime_error("no preset " + name);
}

// Keeps the row order but drops id and enabled, so tests that care about those check them
// separately.
std::vector<std::pair<std::string, std::string>> pairs(const KeyValues& rows) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& r : rows) out.emplace_back(r.key, r.value);
    return out;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

} // namespace

TEST(OAuth2Presets, TheList) {
    // The cases are filled by position: authParams comes before tokenParams, so a lone pair list
    // followed by {} belongs to the authorization request.
    struct Case {
        const char* name;
        const char* authURL;
        const char* tokenURL;
        const char* deviceAuthURL;
        const char* scope;
        Pairs authParams;
        Pairs tokenParams;
        const char* note;
    };
    // Cases stand in the same order as the shipped list, since they are compared by index.
    // Placeholders in double braces are expected literally, and an empty device URL means the
    // preset has none.
    const Case cases[] = {
        {"GitHub", "https://github.com/login/oauth/authorize", "https://github.com/login/oauth/access_token",
            "https://github.com/login/device/code", "read:user repo", {}, {},
            "Register an OAuth App under Settings \u2192 Developer settings; a loopback redirect like "
            "http://127.0.0.1/callback accepts any port."},
        {"Google", "https://accounts.google.com/o/oauth2/v2/auth", "https://oauth2.googleapis.com/token",
            "https://oauth2.googleapis.com/device/code", "openid email profile",
            {{"access_type", "offline"}, {"prompt", "consent"}}, {},
            "Use a Desktop app client with a loopback redirect (http://127.0.0.1). access_type=offline asks for a "
            "refresh token."},
        {"Microsoft Entra ID", "https://login.microsoftonline.com/{{tenantId}}/oauth2/v2.0/authorize",
            "https://login.microsoftonline.com/{{tenantId}}/oauth2/v2.0/token",
            "https://login.microsoftonline.com/{{tenantId}}/oauth2/v2.0/devicecode",
            "openid profile offline_access User.Read", {}, {},
            "Define tenantId in your environment (or use common). offline_access returns a refresh token."},
        {"Auth0", "https://{{auth0Domain}}/authorize", "https://{{auth0Domain}}/oauth/token",
            "https://{{auth0Domain}}/oauth/device/code", "openid profile offline_access",
            {{"audience", "{{audience}}"}}, {{"audience", "{{audience}}"}},
            "Define auth0Domain and audience (your API identifier) in the environment."},
        {"Okta", "https://{{oktaDomain}}/oauth2/default/v1/authorize", "https://{{oktaDomain}}/oauth2/default/v1/token",
            "https://{{oktaDomain}}/oauth2/default/v1/device/authorize", "openid profile offline_access", {}, {},
            "Define oktaDomain in the environment; replace default with your authorization server id."},
        {"Spotify", "https://accounts.spotify.com/authorize", "https://accounts.spotify.com/api/token", "",
            "user-read-private user-read-email", {}, {},
            "Spotify requires a loopback redirect using 127.0.0.1, registered exactly (including the port)."},
    };
    const auto& all = OAuth2Preset::all();
    // Must be fatal: with more presets than cases, the loop below would read past the end of the
    // array.
    ASSERT_EQ(all.size(), std::size(cases));
    // Comparing addresses proves that both calls return the same vector, which keeps references
    // and row ids stable between calls.
    EXPECT_EQ(&all, &OAuth2Preset::all()) << "built once";
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Case& c = cases[i];
        const OAuth2Preset& p = all[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(p.name, c.name);
        EXPECT_EQ(p.id(), c.name);
        EXPECT_EQ(p.authURL, c.authURL);
        EXPECT_EQ(p.tokenURL, c.tokenURL);
        EXPECT_EQ(p.deviceAuthURL, c.deviceAuthURL);
        EXPECT_EQ(p.scope, c.scope);
        EXPECT_EQ(pairs(p.authParams), c.authParams);
        EXPECT_EQ(pairs(p.tokenParams), c.tokenParams);
        EXPECT_EQ(p.note, c.note);
        // pairs() hides this flag, so a preset row that ships switched off would otherwise go
        // unnoticed.
        for (const auto& row : p.authParams) EXPECT_TRUE(row.enabled);
        for (const auto& row : p.tokenParams) EXPECT_TRUE(row.enabled);
    }
}

TEST(OAuth2Presets, Apply) {
    {
        // To the default settings: endpoints and scope, nothing else.
        OAuth2Config c;
        c.clientID = "mine";
        preset("GitHub").apply(c);
        OAuth2Config expected;
        expected.clientID = "mine";
        expected.authURL = "https://github.com/login/oauth/authorize";
        expected.tokenURL = "https://github.com/login/oauth/access_token";
        expected.deviceAuthURL = "https://github.com/login/device/code";
        expected.scope = "read:user repo";
        // Comparing whole configs also catches a change to a field not named here, and clientID
        // shows that the user's own value survives.
        EXPECT_EQ(c, expected);
    }
    {
        // A scope already set stays, even one of spaces; a disabled row of the same key blocks a preset row.
        OAuth2Config c;
        // The test for "already set" does not trim: one space counts as a scope and keeps the
        // preset's from being filled in.
        c.scope = " ";
        // Google brings access_type and prompt. The key prompt is taken, so that row is skipped
        // and access_type is appended after the existing one, giving two rows.
        c.authParams = {KeyValue::make("prompt", "select_account", false)};
        preset("Google").apply(c);
        EXPECT_EQ(c.scope, " ");
        EXPECT_EQ(pairs(c.authParams), (Pairs{{"prompt", "select_account"}, {"access_type", "offline"}}));
        // Applying the preset neither enables the user's row nor replaces its value.
        EXPECT_FALSE(c.authParams[0].enabled);
        EXPECT_EQ(c.authParams[1].id, preset("Google").authParams[0].id) << "the preset's row, id included";
    }
    {
        // Twice: the rows come once.
        OAuth2Config c;
        preset("Auth0").apply(c);
        OAuth2Config once = c;
        preset("Auth0").apply(c);
        // The second pass finds audience present and adds nothing. A duplicate row would make the
        // configs differ.
        EXPECT_EQ(c, once);
        EXPECT_EQ(pairs(c.authParams), (Pairs{{"audience", "{{audience}}"}}));
        // The two lists are matched separately: audience in authParams does not block the same key
        // in tokenParams.
        EXPECT_EQ(pairs(c.tokenParams), (Pairs{{"audience", "{{audience}}"}}));
    }
    {
        // Spotify has no device endpoint: a device URL that was set is emptied.
        OAuth2Config c;
        // Unlike the scope, endpoints are overwritten even by an empty value. Otherwise the old
        // provider's device URL would remain beside Spotify's other endpoints.
        c.deviceAuthURL = "https://old.example.test/device";
        c.grant = OAuth2Grant::deviceCode;
        preset("Spotify").apply(c);
        EXPECT_EQ(c.deviceAuthURL, "");
        // The grant is left alone, even though the config now has no device endpoint to use with
        // it.
        EXPECT_EQ(c.grant, OAuth2Grant::deviceCode);
    }
}

TEST(OAuth2Presets, PlaceholdersAreOrdinaryVariables) {
    OAuth2Config c;
    c.grant = OAuth2Grant::clientCredentials;
    preset("Microsoft Entra ID").apply(c);
    OAuth2Service service(std::make_shared<OAuth2TokenCache>(std::nullopt));
    // A resolver without variables, so the tenantId placeholder cannot be filled.
    VariableResolver none;
    try {
        service.token(c, none, OAuth2Service::Mode::reuse);
        // Reached only if token() returns; without this line the test would pass when nothing is
        // thrown.
        ADD_FAILURE() << "no error";
    } catch (const Error& e) {
        // The preset has tenantId in three URLs, yet the message names it once.
        EXPECT_EQ(e.description(), "Undefined variables: tenantId");
    }
    VariableResolver tenant({{KeyValue::make("tenantId", "common")}});
    // With tenantId set to common, the placeholder between the host and /oauth2 becomes that word
    // and the rest of the URL is unchanged.
    EXPECT_EQ(resolved(c, tenant).tokenURL, "https://login.microsoftonline.com/common/oauth2/v2.0/token");
    // One variable is enough for the whole config: no other field holds a name that is still
    // undefined.
    EXPECT_TRUE(unresolvedNames(c, tenant).empty());
}
