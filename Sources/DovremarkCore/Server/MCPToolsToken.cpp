// The oauth_token tool: the status of the OAuth 2 token of a request or of a collection's
// default authorisation, and obtaining, refreshing and forgetting it. It works on the token file
// that the desktop client shares, through the store's token cache and OAuth 2 service. No grant
// that needs a person runs here.
#include "Server/MCPTools.h"

#include "Engine/RequestBuilder.h"
#include "Platform/Text/Text.h"
#include "Server/JSONText.h"
#include "Server/MCPError.h"
#include "Server/ToolArguments.h"
#include "Server/ToolContext.h"
#include "Server/ToolConversions.h"
#include "Server/ToolLookups.h"
#include "Store/WorkspaceStore.h"

namespace dovremark::MCPTools {

namespace args = ToolArguments;
using namespace ToolConversions;
using namespace ToolLookups;

using JSON = nlohmann::json;

// Settles first whose authorisation is meant (owner name, Auth and variable resolver), then
// resolves the OAuth 2 settings once and runs the action on them. Status text is built by one
// lambda that the refresh and new actions share.
std::string oauthToken(ToolContext& context, const JSON& arguments) {
    WorkspaceStore& store = context.store();
    std::string ownerName;
    Auth auth;
    std::optional<VariableResolver> resolver;

    // A missing, non-text or empty "request" falls through to "collection"; when both are given,
    // the request wins and the collection is not looked at.
    if (auto requestText = args::string(arguments, "request"); requestText && !requestText->empty()) {
        APIRequest request = findRequest(store, args::member(arguments, "request"));
        ownerName = request.name;
        auto collection = store.collectionContaining(request.id);
        auth = effectiveAuth(request, collection ? &*collection : nullptr);
        resolver = store.resolver(request);
    } else if (auto collectionText = args::string(arguments, "collection"); collectionText && !collectionText->empty()) {
        APICollection collection = findCollection(store, *collectionText);
        ownerName = collection.name;
        auth = collection.auth;
        auto environment = store.activeEnvironment();
        // With no request to start from, the resolver is built from the active environment, if
        // there is one, and the collection itself.
        resolver.emplace(resolutionScopes(environment ? &*environment : nullptr, &collection));
    } else {
        throw MCPError(rpc::invalidParams, "Pass request or collection");
    }

    // Another kind of authorisation is answered in plain text, not as an error, and before the
    // token cache is touched.
    if (auth.kind != AuthKind::oauth2) {
        return ownerName + " uses " + std::string(label(auth.kind)) + ", not OAuth 2.0.";
    }
    OAuth2Config config = auth.oauth2.value_or(OAuth2Config{});
    OAuth2ResolvedConfig settings = resolved(config, *resolver);
    std::string action = text::lowercased(args::string(arguments, "action").value_or("status"));
    bool reveal = args::boolean(arguments, "reveal").value_or(false);
    const auto& cache = store.oauthTokens();

    // Reads the cache when called, not when defined, so a call after a refresh shows the new
    // token.
    auto status = [&]() {
        JSON answer{{"owner", ownerName}, {"grant", std::string(rawValue(config.grant))},
            {"tokenUrl", settings.tokenURL}, {"clientId", settings.clientID}};
        // The key is taken from the settings after variable resolution, not from the config as it
        // was entered.
        auto token = cache->token(settings.cacheKey());
        if (!token) {
            answer["token"] = nullptr;
            answer["hint"] = isInteractive(config.grant)
                ? "No token yet. Sign in once in the Dovremark app (Auth tab \u2192 Get New Token)."
                : "No token yet. Use action=new.";
        } else {
            answer["tokenType"] = token->tokenType;
            // Without reveal, "abcdefghij" is shown as "abcdef" and an ellipsis.
            answer["accessToken"] = reveal ? token->accessToken : text::firstCharacters(token->accessToken, 6) + "\u2026";
            answer["valid"] = token->isUsable(store.oauth()->now(), 30);
            answer["hasRefreshToken"] = token->canRefresh();
            answer["obtainedAt"] = dates::iso8601(token->obtainedAt);
            // Expiry and scope are left out of the answer when the token has none, whereas a
            // missing token is given as an explicit null.
            if (token->expiresAt) answer["expiresAt"] = dates::iso8601(*token->expiresAt);
            if (token->scope) answer["scope"] = *token->scope;
        }
        return JSONText::pretty(answer);
    };

    if (action == "status") return status();
    // A token file that could not be written holds an older state than the answer shows.
    auto unsaved = [&](const std::string& what) {
        // Asks for the problem at the time of the call, so it has to run after the cache was
        // changed. No problem gives an empty text that can be appended as it is.
        auto problem = cache->writeProblem();
        return problem ? "\n\n" + what + " " + sentence(*problem) : std::string();
    };
    if (action == "clear") {
        cache->remove(settings.cacheKey());
        return "Cleared the cached OAuth 2 token for " + ownerName + "." +
            unsaved("The token file was not updated, so the token is still in it:");
    }
    if (action == "refresh" || action == "new") {
        auto mode = action == "refresh" ? OAuth2Service::Mode::refresh : OAuth2Service::Mode::new_;
        // The returned token is not used: status() reads it back from the cache. An exception from
        // the service leaves the tool before any status is built.
        store.oauth()->token(config, *resolver, mode, nullptr);
        return status() + unsaved("The token was not saved in the token file, so it lasts only until the server stops:");
    }
    // Reached only for an OAuth 2 owner; with any other authorisation an unknown action gets the
    // "not OAuth 2.0" answer.
    throw MCPError(rpc::invalidParams, "action must be status, refresh, new or clear");
}

} // namespace dovremark::MCPTools
