#pragma once
// Turns a saved request, its collection, a resolver and the token cache into the exact request
// that goes on the wire.
#include <optional>
#include <string>
#include <vector>

#include "Model/Models.h"
#include "Platform/Utility/Error.h"
#include "Platform/HTTP/HeaderPairs.h"
#include "Model/Variables.h"

namespace dovremark {

class OAuth2TokenCache;
struct OAuth2Token;

struct ResolvedRequest {
    HTTPMethod method = HTTPMethod::get;
    std::string url;  // absolute URL text, query included
    HeaderPairs headers;
    std::optional<std::string> body;
    BodyKind bodyKind = BodyKind::none;
    std::optional<std::string> bodyText;
    // The names of the headers that the authorisation added (Authorization, an API key's own
    // name): the runner drops every header of these names when a redirect leaves the origin.
    std::vector<std::string> credentialHeaders;

    // Method, URL, body bytes and header names and values in order; bodyKind, bodyText and
    // credentialHeaders take no part.
    friend bool operator==(const ResolvedRequest& a, const ResolvedRequest& b);
};

std::size_t hashValue(const ResolvedRequest&);

class RequestBuildError : public Error {
public:
    enum class Kind { invalidURL, unresolvedVariables, emptyURL };
    static RequestBuildError invalidURL(const std::string& url);
    static RequestBuildError unresolvedVariables(std::vector<std::string> names);
    static RequestBuildError emptyURL();
    Kind kind() const { return kind_; }
    const std::string& url() const { return url_; }
    const std::vector<std::string>& names() const { return names_; }

private:
    RequestBuildError(Kind kind, std::string description) : Error(std::move(description)), kind_(kind) {}
    Kind kind_;
    std::string url_;
    std::vector<std::string> names_;
};

namespace RequestBuilder {
// Throws RequestBuildError. An OAuth 2 authorisation with settings gets the token that `tokens`
// holds under the settings' cache key (resolved with `resolver`); nothing without a cache or a
// cached token.
ResolvedRequest resolve(const APIRequest& request, const APICollection* collection, const VariableResolver& resolver,
    OAuth2TokenCache* tokens);
// As resolve, with the OAuth 2 token given instead of looked up: a caller that has just
// obtained the token (the token step before a send) places it without reading the cache again.
// An OAuth 2 authorisation with settings gets `token`; nothing when it is null.
ResolvedRequest resolveWithToken(const APIRequest& request, const APICollection* collection,
    const VariableResolver& resolver, const OAuth2Token* token);
} // namespace RequestBuilder

} // namespace dovremark
