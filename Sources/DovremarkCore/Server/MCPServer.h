#pragma once
// The Model Context Protocol server over one workspace store: the JSON-RPC 2.0 envelope, one
// message per line (parsing, ids, results and errors, the seven methods, the tools/call result).
// The tools themselves are the tool table's (MCPToolTable.h); their handlers reach the store,
// the runner and the send flow through the server's ToolContext.
//
// Everything here runs on the calling (main) thread, one message at a time. The runner and the
// OAuth 2 service are blocking calls, so the sending tools call them directly and return only
// when the exchange (or token request) is over; nothing is deferred to a run loop, and every
// tool that changes the workspace saves it before it answers.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "Server/JSONText.h"
#include "Server/MCPError.h"
#include "Server/MCPToolTable.h"
#include "Server/ToolArguments.h"
#include "Server/ToolContext.h"

#ifndef DOVREMARK_VERSION
#error "DOVREMARK_VERSION comes from the build: CMake defines it for DovremarkCore and its users"
#endif

namespace dovremark {

class WorkspaceStore;
class HTTPRunner;
class HTTPTransport;

class MCPServer {
public:
    using JSON = nlohmann::json;
    using MCPError = dovremark::MCPError;

    static constexpr std::string_view protocolVersion = "2025-06-18";
    static constexpr std::string_view serverName = "dovremark";
    // The project version from the build (CMake's project() line): one number for the
    // executable's --version, the initialize result and the library.
    static constexpr std::string_view serverVersion = DOVREMARK_VERSION;
    static constexpr std::int64_t defaultBodyLimit = ToolArguments::defaultBodyLimit;
    // Lines nested deeper than this are refused as parse errors (no recursion on hostile input).
    static constexpr std::size_t maxNestingDepth = JSONText::maxNestingDepth;

    // The server keeps a reference to the store, which must outlive it. Without a transport the
    // runner makes its own.
    explicit MCPServer(WorkspaceStore& store, std::shared_ptr<HTTPTransport> transport = nullptr);
    ~MCPServer();
    MCPServer(const MCPServer&) = delete;
    MCPServer& operator=(const MCPServer&) = delete;

    WorkspaceStore& store() const { return context_.store(); }
    // The server's own runner, made on the first exchange (a session that sends nothing never
    // pays for setting up HTTP).
    HTTPRunner& runner() { return context_.runner(); }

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

    // The tools/list entries (a JSON array of name, description, inputSchema), built once.
    static const JSON& toolDefinitions() { return MCPToolTable::definitions(); }

private:
    JSON dispatch(const std::string& method, const JSON& params);
    JSON callToolMethod(const JSON& params);

    // What the tool handlers reach: the store, the runner and the send flow.
    ToolContext context_;
};

} // namespace dovremark
