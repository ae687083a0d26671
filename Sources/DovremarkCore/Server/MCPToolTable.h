#pragma once
// The table of the 17 tools: what tools/list and --tools show of each (name, description,
// input schema), the handler that runs it and whether it changes the workspace.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace dovremark {

class ToolContext;

struct MCPTool {
    using JSON = nlohmann::json;
    using Handler = std::string (*)(ToolContext& context, const JSON& arguments);
    // A tool that changes the workspace runs as one change of the shared folder (the store's
    // edit()): on the newest document, under the folder's lock, saved before it answers, and
    // taken back whole when the save fails.
    enum class Effect { readsOnly, changesWorkspace };

    std::string name;
    std::string description;
    JSON inputSchema;
    Handler handler = nullptr;
    Effect effect = Effect::readsOnly;
};

namespace MCPToolTable {

// The tools in the order that tools/list gives them, built once.
const std::vector<MCPTool>& tools();
// The tool of exactly that name (letter case counts), or null.
const MCPTool* find(std::string_view name);
// The tools/list entries (a JSON array of name, description, inputSchema), built once.
const nlohmann::json& definitions();

} // namespace MCPToolTable

} // namespace dovremark
