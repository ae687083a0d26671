#pragma once
// The 17 tool handlers, which the tool table (MCPToolTable.cpp) points at. Each takes the
// context (store, runner, send flow) and the tool's arguments (an object, members read by
// JSON type) and returns the result text, or throws: MCPError (rpc::invalidParams) for bad
// arguments and failed look-ups, a called service's error unchanged. A handler that changes
// the workspace does so through the store's mutators only, after every check that can fail;
// the table marks it, and the server runs it as one saved change of the folder.
#include <string>

#include <nlohmann/json.hpp>

namespace dovremark {

class ToolContext;

namespace MCPTools {

using JSON = nlohmann::json;

// Reading (MCPToolsReading.cpp).
std::string listCollections(ToolContext& context, const JSON& arguments);
std::string listRequests(ToolContext& context, const JSON& arguments);
std::string getRequest(ToolContext& context, const JSON& arguments);
std::string listEnvironments(ToolContext& context, const JSON& arguments);

// Editing (MCPToolsEditing.cpp).
std::string createRequest(ToolContext& context, const JSON& arguments);
std::string updateRequest(ToolContext& context, const JSON& arguments);
std::string deleteRequest(ToolContext& context, const JSON& arguments);
std::string setActiveEnvironment(ToolContext& context, const JSON& arguments);
std::string setVariable(ToolContext& context, const JSON& arguments);
std::string updateCollection(ToolContext& context, const JSON& arguments);

// Sending (MCPToolsSending.cpp).
std::string sendRequest(ToolContext& context, const JSON& arguments);
std::string sendAdhoc(ToolContext& context, const JSON& arguments);
std::string getLastResponse(ToolContext& context, const JSON& arguments);

// OAuth 2 tokens (MCPToolsToken.cpp).
std::string oauthToken(ToolContext& context, const JSON& arguments);

// Interchange (MCPToolsInterchange.cpp).
std::string importCurl(ToolContext& context, const JSON& arguments);
std::string generateCode(ToolContext& context, const JSON& arguments);
std::string exportPostman(ToolContext& context, const JSON& arguments);

} // namespace MCPTools

} // namespace dovremark
