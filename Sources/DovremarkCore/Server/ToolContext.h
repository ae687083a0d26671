#pragma once
// What every tool handler reaches: the workspace store, the server's HTTP runner and the road
// of one send (the OAuth 2 token step, the build, the exchange, one retry after a 401 answer).
//
// Everything runs on the calling (main) thread. The runner and the OAuth 2 service block their
// caller until their work is done and never need the main thread, so the handlers call them
// directly: the message loop still handles exactly one message at a time, and nothing waits for
// a run loop.
#include <memory>
#include <optional>

#include "Model/Models.h"
#include "Model/StoredResponse.h"
#include "Model/Variables.h"
#include "OAuth2/OAuth2.h"

namespace dovremark {

class WorkspaceStore;
class HTTPRunner;
class HTTPTransport;
struct ResolvedRequest;

class ToolContext {
public:
    // The store must outlive the context. Without a transport the runner makes its own.
    explicit ToolContext(WorkspaceStore& store, std::shared_ptr<HTTPTransport> transport = nullptr);
    ~ToolContext();
    ToolContext(const ToolContext&) = delete;
    ToolContext& operator=(const ToolContext&) = delete;

    WorkspaceStore& store() const { return store_; }
    // Made on the first exchange (a session that sends nothing never pays for setting up HTTP).
    HTTPRunner& runner();

    // The OAuth 2 token of the request's effective authorisation through the store's service
    // (no interaction), or none when that authorisation is not OAuth 2. Throws what the
    // service throws (undefined variables, a grant that needs a person, endpoint failures).
    std::optional<OAuth2Token> prepareBlocking(const APIRequest& request, const APICollection* collection,
        const VariableResolver& resolver, OAuth2Service::Mode mode);
    // One exchange on the runner; a transport failure is a response with status 0.
    StoredResponse sendBlocking(const ResolvedRequest& request, const APIRequest& original);
    // Token step, build with that token, send; when the token step gave a token and the answer
    // is 401, one more token step in refresh mode and, when it gives a token, one more build
    // and send, whose response is the result. Throws what the token step or the build throws.
    StoredResponse sendWithAuth(const APIRequest& request, const VariableResolver& resolver);

private:
    WorkspaceStore& store_;
    std::shared_ptr<HTTPTransport> transport_;
    std::unique_ptr<HTTPRunner> runner_;
};

} // namespace dovremark
