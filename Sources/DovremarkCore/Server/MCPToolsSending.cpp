// The sending tools (send_request, send_adhoc, get_last_response), the response description,
// and the road of one send: token step, build, exchange, and one retry after a 401 answer.
//
// The runner and the OAuth 2 service block their caller until their work is done and never
// need the main thread, so the main thread calls them directly: the message loop still handles
// exactly one message at a time, and nothing waits for a run loop.
#include <cmath>
#include <memory>

#include "Engine/HTTPRunner.h"
#include "Server/MCPServer.h"
#include "Platform/Text/Text.h"
#include "Engine/RequestBuilder.h"
#include "Store/WorkspaceStore.h"

namespace dovremark {

using JSON = MCPServer::JSON;

JSON MCPServer::describe(const StoredResponse& response, std::int64_t limit) {
    JSON d = JSON::object();
    d["status"] = response.status;
    d["statusText"] = HTTPStatus::reasonPhrase(response.status);
    double ms = std::trunc(response.duration * 1000.0);
    d["durationMs"] = (std::isfinite(ms) && ms > 0) ? static_cast<std::int64_t>(std::min(ms, 9.0e18)) : 0;
    d["bytes"] = response.body.size();
    d["url"] = response.url;
    d["method"] = std::string(rawValue(response.method));
    d["sentAt"] = dates::iso8601(response.sentAt);
    JSON headers = JSON::object();
    for (const auto& row : response.headers) {
        if (!headers.contains(row.key)) headers[row.key] = row.value;
    }
    d["headers"] = std::move(headers);
    if (response.error) d["error"] = *response.error;

    std::string text = response.bodyText();
    auto max = static_cast<std::size_t>(std::max<std::int64_t>(limit, 0));
    // A text of no more bytes than the limit has no more characters either.
    if (text.size() > max) {
        std::size_t n = 0;
        std::string prefix = text::firstCharacters(text, max, &n);
        if (n > max) {
            d["body"] = std::move(prefix);
            d["bodyTruncated"] = true;
            d["bodyChars"] = n;
            return d;
        }
    }
    if (response.isJSON()) {
        if (auto parsed = parseJSON(response.body)) {
            d["body"] = std::move(*parsed);
            return d;
        }
    }
    d["body"] = std::move(text);
    return d;
}

// MARK: - The road of one send

std::optional<OAuth2Token> MCPServer::prepareBlocking(const APIRequest& request, const APICollection* collection,
    const VariableResolver& resolver, OAuth2Service::Mode mode) {
    return store_.oauth()->prepare(request, collection, resolver, mode, nullptr);
}

StoredResponse MCPServer::sendBlocking(const ResolvedRequest& request, const APIRequest& original) {
    return runner().send(request, original);
}

StoredResponse MCPServer::sendWithAuth(const APIRequest& request, const VariableResolver& resolver) {
    auto collection = store_.collectionContaining(request.id);
    const APICollection* c = collection ? &*collection : nullptr;
    auto firstToken = prepareBlocking(request, c, resolver, OAuth2Service::Mode::reuse);
    ResolvedRequest resolvedRequest = RequestBuilder::resolve(request, c, resolver, store_.oauthTokens().get());
    StoredResponse response = sendBlocking(resolvedRequest, request);
    if (!firstToken || response.status != 401) return response;

    std::optional<OAuth2Token> secondToken;
    try {
        secondToken = prepareBlocking(request, c, resolver, OAuth2Service::Mode::refresh);
    } catch (...) {
        secondToken.reset();
    }
    if (!secondToken) return response;
    ResolvedRequest again = RequestBuilder::resolve(request, c, resolver, store_.oauthTokens().get());
    return sendBlocking(again, request);
}

// MARK: - Tools

std::string MCPServer::sendRequestTool(const JSON& arguments) {
    APIRequest request = findRequest(memberArg(arguments, "request"));
    VariableResolver base = store_.resolver(request);
    std::vector<std::vector<KeyValue>> scopes = base.scopes();

    if (auto name = stringArg(arguments, "environment"); name && !name->empty()) {
        auto environment = findEnvironment(*name);
        if (!environment) throw MCPError(rpc::invalidParams, "No environment named " + *name);
        if (store_.activeEnvironment() && !scopes.empty()) scopes.erase(scopes.begin());
        scopes.insert(scopes.begin(), environment->variables.vector());
    }
    if (const JSON* variables = objectArg(arguments, "variables")) {
        scopes.insert(scopes.begin(), perCallVariables(*variables));
    }
    VariableResolver resolver(std::move(scopes), base.responseLookup());

    StoredResponse response = sendWithAuth(request, resolver);
    std::string answer = pretty(describe(response, bodyLimitArg(arguments)));
    // The exchange happened: its answer is given even when it could not be kept.
    if (!store_.recordAndFlush(response))
        answer += "\n\nThe response was not recorded in the request's history: " +
            sentence(store_.recordProblem().value_or("the history file could not be written"));
    return answer;
}

std::string MCPServer::sendAdhocTool(const JSON& arguments) {
    std::string methodText = text::uppercased(stringArg(arguments, "method").value_or("GET"));
    auto method = fromRawValue<HTTPMethod>(methodText);
    if (!method) throw MCPError(rpc::invalidParams, "Unknown method");

    APIRequest request = APIRequest::make("adhoc", stringArg(arguments, "url").value_or(""));
    request.method = *method;
    request.headers = kv(objectArg(arguments, "headers"));
    request.auth = Auth::none();
    if (auto body = stringArg(arguments, "body")) {
        BodyKind kind = BodyKind::json;
        if (auto kindText = stringArg(arguments, "bodyKind")) kind = fromRawValue<BodyKind>(*kindText).value_or(BodyKind::json);
        request.body.kind = kind;
        if (kind == BodyKind::formURLEncoded) {
            request.body.form = formPairs(*body);
        } else {
            request.body.raw = *body;
        }
    }

    std::vector<std::vector<KeyValue>> scopes;
    if (auto environment = store_.activeEnvironment()) scopes.push_back(environment->variables.vector());
    VariableResolver resolver(std::move(scopes));
    ResolvedRequest resolvedRequest = RequestBuilder::resolve(request, nullptr, resolver, nullptr);
    StoredResponse response = sendBlocking(resolvedRequest, request);
    return pretty(describe(response, bodyLimitArg(arguments)));
}

std::string MCPServer::getLastResponseTool(const JSON& arguments) {
    APIRequest request = findRequest(memberArg(arguments, "request"));
    ResponseList responses = store_.responses(request.id);
    if (responses.empty()) return "No recorded response for " + request.name + ".";
    return pretty(describe(responses.front(), bodyLimitArg(arguments)));
}

} // namespace dovremark
