// The sending tools: send_request, send_adhoc and get_last_response. The road of one send
// (token step, build, exchange, retry after a 401) is the context's.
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

// Looks the request up, builds the variable scopes for this one call, sends, and then records the
// answer. An unknown request or environment throws before anything goes out.
std::string sendRequest(ToolContext& context, const JSON& arguments) {
    WorkspaceStore& store = context.store();
    APIRequest request = findRequest(store, args::member(arguments, "request"));
    VariableResolver base = store.resolver(request);
    // A copy, so the per-call changes below never reach the stored variables.
    std::vector<std::vector<KeyValue>> scopes = base.scopes();

    if (auto name = args::string(arguments, "environment"); name && !name->empty()) {
        auto environment = findEnvironment(store, *name);
        if (!environment) throw MCPError(rpc::invalidParams, "No environment named " + *name);
        // Relies on the first scope being the active environment's whenever one is active. With
        // Dev active and Staging asked for, [Dev, rest] becomes [Staging, rest]; with none active
        // nothing is removed and Staging is put in front.
        if (store.activeEnvironment() && !scopes.empty()) scopes.erase(scopes.begin());
        scopes.insert(scopes.begin(), environment->variables.vector());
    }
    // Inserted last, so the caller's variables stand ahead of the environment: [per call, Staging,
    // rest].
    if (const JSON* variables = args::object(arguments, "variables")) {
        scopes.insert(scopes.begin(), perCallVariables(*variables));
    }
    // The response look-up is taken over from the first resolver, since only the scopes differ for
    // this call.
    VariableResolver resolver(std::move(scopes), base.responseLookup());

    StoredResponse response = context.sendWithAuth(request, resolver);
    // Written before the response is moved into the store below, after which it can't be
    // described.
    std::string answer = JSONText::pretty(describe(response, args::bodyLimit(arguments)));
    // The exchange happened: its answer is given even when it could not be kept.
    if (!store.recordAndFlush(std::move(response)))
        answer += "\n\nThe response was not recorded in the request's history: " +
            sentence(store.recordProblem().value_or("the history file could not be written"));
    return answer;
}

// Builds a request from the arguments alone and sends it without adding it to the workspace.
std::string sendAdhoc(ToolContext& context, const JSON& arguments) {
    WorkspaceStore& store = context.store();
    std::string methodText = text::uppercased(args::string(arguments, "method").value_or("GET"));
    auto method = fromRawValue<HTTPMethod>(methodText);
    // Unlike createRequest, which falls back to GET, an unknown method is refused here.
    if (!method) throw MCPError(rpc::invalidParams, "Unknown method");

    APIRequest request = APIRequest::make("adhoc", args::string(arguments, "url").value_or(""));
    request.method = *method;
    request.headers = kv(args::object(arguments, "headers"));
    // No auth and, below, no token: a caller who needs credentials passes them in the headers.
    request.auth = Auth::none();
    if (auto body = args::string(arguments, "body")) {
        BodyKind kind = BodyKind::json;
        // A missing or unknown kind is sent as JSON.
        if (auto kindText = args::string(arguments, "bodyKind")) kind = fromRawValue<BodyKind>(*kindText).value_or(BodyKind::json);
        request.body.kind = kind;
        // Form bodies are held as pairs, all other kinds as raw text, so the text must go into the
        // field that fits the kind.
        if (kind == BodyKind::formURLEncoded) {
            request.body.form = formPairs(*body);
        } else {
            request.body.raw = *body;
        }
    }

    // A one-off request belongs to no collection: only the active environment's variables apply.
    auto environment = store.activeEnvironment();
    VariableResolver resolver(resolutionScopes(environment ? &*environment : nullptr, nullptr));
    ResolvedRequest resolvedRequest = RequestBuilder::resolve(request, nullptr, resolver, nullptr);
    StoredResponse response = context.sendBlocking(resolvedRequest, request);
    return JSONText::pretty(describe(response, args::bodyLimit(arguments)));
}

// Sends nothing. It answers with the front entry of the request's list, so it depends on the store
// keeping the newest response first.
std::string getLastResponse(ToolContext& context, const JSON& arguments) {
    WorkspaceStore& store = context.store();
    APIRequest request = findRequest(store, args::member(arguments, "request"));
    ResponseList responses = store.responses(request.id);
    // Tested before front(), which needs an entry. Having no response yet is a normal answer here
    // and not an error.
    if (responses.empty()) return "No recorded response for " + request.name + ".";
    return JSONText::pretty(describe(responses.front(), args::bodyLimit(arguments)));
}

} // namespace dovremark::MCPTools
