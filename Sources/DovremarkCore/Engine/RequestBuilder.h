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
// Throws RequestBuildError.
ResolvedRequest resolve(const APIRequest& request, const APICollection* collection, const VariableResolver& resolver,
    OAuth2TokenCache* tokens);
} // namespace RequestBuilder

} // namespace dovremark
