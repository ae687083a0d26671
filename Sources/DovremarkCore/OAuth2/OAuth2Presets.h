#pragma once
// Built-in settings of well-known OAuth 2 providers: endpoints, a default scope, extra
// parameters and a one-line hint, copied into a request's or collection's settings in one step.
#include <string>
#include <vector>

#include "Model/Models.h"

namespace dovremark {

struct OAuth2Preset {
    std::string name;  // also the preset's identity
    std::string authURL;
    std::string tokenURL;
    std::string deviceAuthURL;  // empty when the provider has none
    std::string scope;
    std::vector<KeyValue> authParams;
    std::vector<KeyValue> tokenParams;
    std::string note;

    const std::string& id() const { return name; }

    // GitHub, Google, Microsoft Entra ID, Auth0, Okta and Spotify, in that order; built on first
    // use (every row enabled, with an id drawn then) and shared for the life of the process.
    static const std::vector<OAuth2Preset>& all();

    // Sets the three endpoint URLs (also to empty), the scope only when the settings have none,
    // and appends each extra parameter whose key the settings' rows do not hold yet (enabled or
    // not). Nothing else changes.
    void apply(OAuth2Config& config) const;
};

} // namespace dovremark
