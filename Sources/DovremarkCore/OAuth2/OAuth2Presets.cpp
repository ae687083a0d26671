/*
 * Holds a fixed table of provider settings and merges one chosen preset into an OAuth2Config. The
 * table is built through small row helpers, kept as one shared copy, and only read afterwards.
 * Texts in double braces, such as {{tenantId}}, are copied as they stand; nothing here fills them
 * in. Applying a second preset replaces the endpoints but leaves the scope and extra rows of the
 * first in place.
 */
#include "OAuth2/OAuth2Presets.h"

#include <algorithm>

namespace dovremark {

namespace {

std::vector<KeyValue> rows(std::initializer_list<std::pair<const char*, const char*>> pairs) {
    std::vector<KeyValue> out;
    for (const auto& [key, value] : pairs) out.push_back(KeyValue::make(key, value, true));
    return out;
}

// The initializers are positional, in the field order of OAuth2Preset. Neighbouring fields are
// plain strings, so two swapped values would still compile.
std::vector<OAuth2Preset> makePresets() {
    std::vector<OAuth2Preset> presets;
    presets.push_back({"GitHub", "https://github.com/login/oauth/authorize", "https://github.com/login/oauth/access_token",
        "https://github.com/login/device/code", "read:user repo", {}, {},
        "Register an OAuth App under Settings \u2192 Developer settings; a loopback redirect like "
        "http://127.0.0.1/callback accepts any port."});
    // These rows go into authParams, which authorizationURL appends to the browser URL; the token
    // rows stay empty.
    presets.push_back({"Google", "https://accounts.google.com/o/oauth2/v2/auth", "https://oauth2.googleapis.com/token",
        "https://oauth2.googleapis.com/device/code", "openid email profile",
        rows({{"access_type", "offline"}, {"prompt", "consent"}}), {},
        "Use a Desktop app client with a loopback redirect (http://127.0.0.1). access_type=offline asks for a "
        "refresh token."});
    presets.push_back({"Microsoft Entra ID", "https://login.microsoftonline.com/{{tenantId}}/oauth2/v2.0/authorize",
        "https://login.microsoftonline.com/{{tenantId}}/oauth2/v2.0/token",
        "https://login.microsoftonline.com/{{tenantId}}/oauth2/v2.0/devicecode",
        "openid profile offline_access User.Read", {}, {},
        "Define tenantId in your environment (or use common). offline_access returns a refresh token."});
    // The audience row stands in both lists, each built by its own call.
    presets.push_back({"Auth0", "https://{{auth0Domain}}/authorize", "https://{{auth0Domain}}/oauth/token",
        "https://{{auth0Domain}}/oauth/device/code", "openid profile offline_access",
        rows({{"audience", "{{audience}}"}}), rows({{"audience", "{{audience}}"}}),
        "Define auth0Domain and audience (your API identifier) in the environment."});
    presets.push_back({"Okta", "https://{{oktaDomain}}/oauth2/default/v1/authorize",
        "https://{{oktaDomain}}/oauth2/default/v1/token", "https://{{oktaDomain}}/oauth2/default/v1/device/authorize",
        "openid profile offline_access", {}, {},
        "Define oktaDomain in the environment; replace default with your authorization server id."});
    // The empty fourth text is the device endpoint, so applying this preset also clears one set
    // earlier.
    presets.push_back({"Spotify", "https://accounts.spotify.com/authorize", "https://accounts.spotify.com/api/token", "",
        "user-read-private user-read-email", {}, {},
        "Spotify requires a loopback redirect using 127.0.0.1, registered exactly (including the port)."});
    return presets;
}

// Keys are compared exactly, and a row already present keeps its value: an existing "prompt" row
// set to "login" is not changed to "consent". The search covers rows appended earlier in the same
// call, so a key repeated in the source list is added once.
void addMissing(KeyValues& target, const std::vector<KeyValue>& rows) {
    for (const KeyValue& row : rows) {
        bool present = std::any_of(target.begin(), target.end(), [&](const KeyValue& r) { return r.key == row.key; });
        if (!present) target.push_back(row);
    }
}

} // namespace

const std::vector<OAuth2Preset>& OAuth2Preset::all() {
    // A local static is initialised once even when several threads make the first call together.
    static const std::vector<OAuth2Preset> presets = makePresets();
    return presets;
}

void OAuth2Preset::apply(OAuth2Config& config) const {
    config.authURL = authURL;
    config.tokenURL = tokenURL;
    config.deviceAuthURL = deviceAuthURL;
    if (config.scope.empty()) config.scope = scope;
    addMissing(config.authParams, authParams);
    addMissing(config.tokenParams, tokenParams);
}

} // namespace dovremark
