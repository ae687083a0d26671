#pragma once
// The Model Context Protocol server over one workspace store: JSON-RPC 2.0 messages, one per
// line, the table of 17 tools and their handlers.
//
// Everything here runs on the calling (main) thread, one message at a time. The runner and the
// OAuth 2 service are blocking calls, so the sending tools call them directly and return only
// when the exchange (or token request) is over; nothing is deferred to a run loop, and every
// tool that changes the workspace saves it before it answers.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "Model/Models.h"
#include "OAuth2/OAuth2.h"
#include "Platform/Utility/Error.h"
#include "Engine/RequestBuilder.h"
#include "Model/StoredResponse.h"
#include "Model/Variables.h"

#ifndef DOVREMARK_VERSION
#error "DOVREMARK_VERSION comes from the build: CMake defines it for DovremarkCore and its users"
#endif

namespace dovremark {

class WorkspaceStore;
class HTTPRunner;
class HTTPTransport;

// The JSON-RPC 2.0 error codes the server answers with.
namespace rpc {
inline constexpr int parseError = -32700;
inline constexpr int methodNotFound = -32601;
inline constexpr int invalidParams = -32602;
inline constexpr int internalError = -32603;
// A failure of the server's own (an error thrown below the envelope).
inline constexpr int serverError = -32000;
} // namespace rpc

class MCPServer {
public:
    using JSON = nlohmann::json;

    static constexpr std::string_view protocolVersion = "2025-06-18";
    static constexpr std::string_view serverName = "dovremark";
    // The project version from the build (CMake's project() line): one number for the
    // executable's --version, the initialize result and the library.
    static constexpr std::string_view serverVersion = DOVREMARK_VERSION;
    static constexpr std::int64_t defaultBodyLimit = 20000;
    // Lines nested deeper than this are refused as parse errors (no recursion on hostile input).
    static constexpr std::size_t maxNestingDepth = 512;

    // A JSON-RPC error: code and message; the message is also the user-facing description.
    class MCPError : public Error {
    public:
        MCPError(int code, std::string message) : Error(std::move(message)), code_(code) {}
        int code() const { return code_; }
        const std::string& message() const { return description(); }

    private:
        int code_;
    };

    // The server keeps a reference to the store, which must outlive it. Without a transport the
    // runner makes its own.
    explicit MCPServer(WorkspaceStore& store, std::shared_ptr<HTTPTransport> transport = nullptr);
    ~MCPServer();
    MCPServer(const MCPServer&) = delete;
    MCPServer& operator=(const MCPServer&) = delete;

    WorkspaceStore& store() const { return store_; }
    // The server's own runner, made on the first exchange (a session that sends nothing never
    // pays for setting up HTTP).
    HTTPRunner& runner() const;

    // One trimmed message line in; the reply line (compact JSON, no line end) or nothing for a
    // notification. Never throws.
    std::optional<std::string> handle(std::string_view line);

    // One line as it came from the input, its line end removed: the store takes in a change made
    // on disk by someone else, ill-formed UTF-8 is repaired with U+FFFD, spaces and tabs around
    // the message are trimmed, and a line left empty gets no reply. Then as handle(). Never
    // throws.
    std::optional<std::string> handleLine(std::string_view line);

    // Runs the named tool; returns its result text or throws (MCPError rpc::methodNotFound for an
    // unknown name). A tool that changes the workspace is saved before this returns, or throws
    // with the store's last error and leaves the workspace as it was.
    std::string callTool(const std::string& name, const JSON& arguments);

    // MARK: - Tool table

    using Handler = std::string (MCPServer::*)(const JSON& arguments);
    // One tool: what tools/list and --tools show of it, and the member that runs it.
    struct Tool {
        // A tool that changes the workspace runs as one change of the shared folder (the store's
        // edit()): on the newest document, under the folder's lock, saved before it answers,
        // and taken back whole when the save fails.
        enum class Effect { readsOnly, changesWorkspace };
        std::string name;
        std::string description;
        JSON inputSchema;
        Handler handler;
        Effect effect = Effect::readsOnly;
    };
    // The 17 tools in the order that tools/list gives them, built once.
    static const std::vector<Tool>& tools();
    // The tool of exactly that name, or null.
    static const Tool* findTool(std::string_view name);
    // The tools/list entries (a JSON array of name, description, inputSchema), built once.
    static const JSON& toolDefinitions();
    static JSON schema(JSON properties, const std::vector<std::string>& required = {});
    static JSON str(std::string_view description);
    static JSON obj(std::string_view description);

    // MARK: - Reading arguments (a member of another JSON type counts as absent)

    static std::optional<std::string> stringArg(const JSON& arguments, std::string_view name);
    static const JSON* objectArg(const JSON& arguments, std::string_view name);
    static std::optional<std::int64_t> integerArg(const JSON& arguments, std::string_view name);
    static std::optional<bool> boolArg(const JSON& arguments, std::string_view name);
    // The member as it stands (any type), or null when missing.
    static const JSON* memberArg(const JSON& arguments, std::string_view name);
    // "maxBodyChars" as an integer, the default when absent; negative counts as 0.
    static std::int64_t bodyLimitArg(const JSON& arguments);

    // MARK: - Lookups (read the store's current workspace)

    // By id, whole name ignoring case, or a unique part of the name. `value` may be null.
    APIRequest findRequest(const JSON* value) const;
    APICollection findCollection(std::string_view text) const;
    std::optional<APIEnvironment> findEnvironment(std::string_view name) const;
    // Adds a collection of that name when none is found. Does not save.
    APICollection findOrCreateCollection(const std::string& text);
    static std::optional<UUID> folderIDNamed(std::string_view name, const CollectionItems& items);
    using Visitor = std::function<void(const APIRequest&, const std::vector<std::string>& path)>;
    static void walk(const CollectionItems& items, std::vector<std::string>& path, const Visitor& visit);

    // MARK: - Conversions

    static KeyValues kv(const JSON* value);
    static KeyValues formPairs(std::string_view text);
    static RequestBody makeBody(std::string_view text, std::optional<std::string_view> kind);
    static void upsert(KeyValues& rows, std::string_view key, std::string_view value);
    static bool looksSecret(std::string_view name);
    // Text of a JSON value (JSONPath::stringify): a string unchanged, true/false, the number
    // text, "null", compact JSON with sorted keys and "/" escaped.
    static std::string stringify(const JSON& value);
    // The per-call variables of send_request: one enabled row per member.
    static std::vector<KeyValue> perCallVariables(const JSON& object);

    // Pretty-printed JSON text, keys sorted, "/" plain.
    static std::string pretty(const JSON& value);
    // The text with a full stop at its end (a failure's text as the last part of a sentence).
    static std::string sentence(std::string text);
    // The request description.
    JSON describe(const APIRequest& request) const;
    // The response description, body cut to `limit` characters.
    static JSON describe(const StoredResponse& response, std::int64_t limit);

    // MARK: - Sending and tokens

    // Token step, build, send, and one retry with a refreshed token after a 401.
    StoredResponse sendWithAuth(const APIRequest& request, const VariableResolver& resolver);
    // The OAuth 2 token of the request's effective authorisation, or none when it is not OAuth 2.
    std::optional<OAuth2Token> prepareBlocking(const APIRequest& request, const APICollection* collection,
        const VariableResolver& resolver, OAuth2Service::Mode mode);
    StoredResponse sendBlocking(const ResolvedRequest& request, const APIRequest& original);

    // MARK: - Tool handlers

    std::string listCollectionsTool(const JSON& arguments);
    std::string listRequestsTool(const JSON& arguments);
    std::string getRequestTool(const JSON& arguments);
    std::string listEnvironmentsTool(const JSON& arguments);

    std::string createRequestTool(const JSON& arguments);
    std::string updateRequestTool(const JSON& arguments);
    std::string deleteRequestTool(const JSON& arguments);
    std::string setActiveEnvironmentTool(const JSON& arguments);
    std::string setVariableTool(const JSON& arguments);
    std::string updateCollectionTool(const JSON& arguments);

    std::string sendRequestTool(const JSON& arguments);
    std::string sendAdhocTool(const JSON& arguments);
    std::string getLastResponseTool(const JSON& arguments);

    std::string oauthTool(const JSON& arguments);

    // Interchange (MCPToolsInterchange.cpp). They reach what they need through the members
    // above: the store, findRequest / findCollection / findOrCreateCollection, prepareBlocking
    // (token step, mode reuse), the store's resolver and token cache, describe, pretty.
    std::string importCurlTool(const JSON& arguments);
    std::string generateCodeTool(const JSON& arguments);
    std::string exportPostmanTool(const JSON& arguments);

    // One JSON value (a bare scalar allowed), or nothing when the text is not exactly one value
    // (anything after it, a NUL included, makes it none) or nests deeper than maxNestingDepth.
    static std::optional<JSON> parseJSON(std::string_view text);

    // Compact reply text: keys sorted, "/" plain, invalid UTF-8 replaced. Throws on failure.
    static std::string encode(const JSON& reply);

private:
    JSON dispatch(const std::string& method, const JSON& params);
    JSON callToolMethod(const JSON& params);

    WorkspaceStore& store_;
    std::shared_ptr<HTTPTransport> transport_;
    mutable std::unique_ptr<HTTPRunner> runner_;
};

} // namespace dovremark
