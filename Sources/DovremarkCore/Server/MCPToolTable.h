#pragma once
// The table of the 17 tools: what tools/list and --tools show of each (name, description,
// input schema), the handler that runs it and whether it changes the workspace. The input
// schemas are held as the compact JSON text the reply writer would make of them, so that the
// tools/list result is put together from texts instead of a tree built and written at run time.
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
    // A JSON object as compact text, the members of every object in name order.
    std::string inputSchema;
    Handler handler = nullptr;
    Effect effect = Effect::readsOnly;
};

namespace MCPToolTable {

// The tools in the order that tools/list gives them, built once.
const std::vector<MCPTool>& tools();
// The tool of exactly that name (letter case counts), or null.
const MCPTool* find(std::string_view name);
// The tools/list result as compact JSON text ({"tools":[…]}, each entry's members description,
// inputSchema, name), built once.
const std::string& listResult();
// The same entries read back as JSON values (a JSON array of name, description, inputSchema),
// built on first use.
const nlohmann::json& definitions();

} // namespace MCPToolTable

} // namespace dovremark
