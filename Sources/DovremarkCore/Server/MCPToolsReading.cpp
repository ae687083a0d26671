// The reading tools: list_collections, list_requests, get_request and list_environments. They
// change nothing and save nothing.
#include "Server/MCPTools.h"

#include <string>
#include <vector>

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

// Takes no arguments. Variables are listed by key alone, so their values, secret or not, stay out
// of this answer.
std::string listCollections(ToolContext& context, const JSON&) {
    WorkspaceStore& store = context.store();
    JSON list = JSON::array();
    for (const auto& collection : store.workspace().collections) {
        JSON variables = JSON::array();
        for (const auto& row : collection.variables) {
            // Disabled rows and rows without a key are left out. Keys are not merged: two enabled
            // rows named host give host twice.
            if (row.enabled && !row.key.empty()) variables.push_back(row.key);
        }
        list.push_back(JSON{{"id", collection.id.string()}, {"name", collection.name},
            {"requests", Tree::requestCount(collection.items)}, {"baseUrl", collection.baseURL},
            {"variables", std::move(variables)}, {"defaultAuth", std::string(rawValue(collection.auth.kind))}});
    }
    return JSONText::pretty(list);
}

// One named collection or all of them are gathered into the same vector, so a single loop serves
// both cases. An unknown name throws in findCollection before any listing starts.
std::string listRequests(ToolContext& context, const JSON& arguments) {
    WorkspaceStore& store = context.store();
    std::vector<APICollection> selected;
    if (auto name = args::string(arguments, "collection")) {
        selected.push_back(findCollection(store, *name));
    } else {
        const auto& all = store.workspace().collections.vector();
        selected.assign(all.begin(), all.end());
    }
    JSON list = JSON::array();
    for (const auto& collection : selected) {
        // The path is seeded with the collection's name, so the joined text begins with it:
        // {"Shop", "Orders"} becomes "Shop / Orders".
        std::vector<std::string> path{collection.name};
        walk(collection.items, path, [&](const APIRequest& r, const std::vector<std::string>& p) {
            std::string joined;
            for (std::size_t i = 0; i < p.size(); ++i) {
                if (i > 0) joined += " / ";
                joined += p[i];
            }
            list.push_back(JSON{{"id", r.id.string()}, {"name", r.name}, {"method", std::string(rawValue(r.method))},
                {"url", r.url}, {"path", std::move(joined)}});
        });
    }
    return JSONText::pretty(list);
}

// A failed look-up throws out of findRequest, so describe runs only on a request that exists.
std::string getRequest(ToolContext& context, const JSON& arguments) {
    WorkspaceStore& store = context.store();
    return JSONText::pretty(describe(store, findRequest(store, args::member(arguments, "request"))));
}

std::string listEnvironments(ToolContext& context, const JSON& arguments) {
    WorkspaceStore& store = context.store();
    // Values of keys that looksSecret picks out are masked unless the caller asks for them. The
    // mask is six bullets whatever the value, so it doesn't give away the length either.
    bool reveal = args::boolean(arguments, "reveal").value_or(false);
    const Workspace& workspace = store.workspace();
    JSON list = JSON::array();
    for (const auto& environment : workspace.environments) {
        // An object, not an array as in listCollections, so each key appears once.
        JSON variables = JSON::object();
        for (const auto& row : environment.variables) {
            // Skipped rows can't override: an enabled host=a followed by a disabled host=b still
            // shows a.
            if (!row.enabled || row.key.empty()) continue;
            // A later row of the same key replaces the earlier one, as the resolver reads it.
            variables[row.key] = (reveal || !looksSecret(row.key)) ? row.value : std::string("\u2022\u2022\u2022\u2022\u2022\u2022");
        }
        // The optional is tested before it is read; with no active environment every entry reports
        // false.
        bool active = workspace.activeEnvironmentID && *workspace.activeEnvironmentID == environment.id;
        list.push_back(JSON{{"name", environment.name}, {"active", active}, {"variables", std::move(variables)}});
    }
    return JSONText::pretty(list);
}

} // namespace dovremark::MCPTools
