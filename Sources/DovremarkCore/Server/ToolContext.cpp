#include "Server/ToolContext.h"

#include "Engine/HTTPRunner.h"
#include "Engine/RequestBuilder.h"
#include "Store/WorkspaceStore.h"

namespace dovremark {

ToolContext::ToolContext(WorkspaceStore& store, std::shared_ptr<HTTPTransport> transport)
    : store_(store), transport_(std::move(transport)) {}

ToolContext::~ToolContext() = default;

HTTPRunner& ToolContext::runner() {
    if (!runner_) runner_ = std::make_unique<HTTPRunner>(transport_);
    return *runner_;
}

std::optional<OAuth2Token> ToolContext::prepareBlocking(const APIRequest& request, const APICollection* collection,
    const VariableResolver& resolver, OAuth2Service::Mode mode) {
    return store_.oauth()->prepare(request, collection, resolver, mode, nullptr);
}

StoredResponse ToolContext::sendBlocking(const ResolvedRequest& request, const APIRequest& original) {
    return runner().send(request, original);
}

StoredResponse ToolContext::sendWithAuth(const APIRequest& request, const VariableResolver& resolver) {
    auto collection = store_.collectionContaining(request.id);
    const APICollection* c = collection ? &*collection : nullptr;
    // The token the service hands back (from the cache, refreshed or new) is the one the build
    // places: the cache it was stored in is not read again.
    auto firstToken = prepareBlocking(request, c, resolver, OAuth2Service::Mode::reuse);
    ResolvedRequest resolvedRequest =
        RequestBuilder::resolveWithToken(request, c, resolver, firstToken ? &*firstToken : nullptr);
    StoredResponse response = sendBlocking(resolvedRequest, request);
    if (!firstToken || response.status != 401) return response;

    std::optional<OAuth2Token> secondToken;
    try {
        secondToken = prepareBlocking(request, c, resolver, OAuth2Service::Mode::refresh);
    } catch (...) {
        // A refresh that fails leaves the first answer standing.
    }
    if (!secondToken) return response;
    ResolvedRequest again = RequestBuilder::resolveWithToken(request, c, resolver, &*secondToken);
    return sendBlocking(again, request);
}

} // namespace dovremark
