#pragma once
// Finding what a tool's arguments name in the store's current workspace: a request by id, whole
// name ignoring case or a unique part of its name; a collection by id or whole name; an
// environment or a folder by whole name. Look-ups by id and whole request name go through the
// store's index of its current workspace (rebuilt after every change, a change reloaded from
// disk between two messages included); partial names are matched by a scan.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "Model/Models.h"

namespace dovremark {

class WorkspaceStore;

namespace ToolLookups {

// The "request" argument as given (any type; null when missing). Throws MCPError
// (rpc::invalidParams) when it is no text, empty, matches nothing or several requests by
// whole name, or only a part of several names.
APIRequest findRequest(WorkspaceStore& store, const nlohmann::json* value);
// By id, else the first collection whose name equals the text ignoring case. Throws MCPError.
APICollection findCollection(WorkspaceStore& store, std::string_view text);
// The first environment whose name equals the text ignoring case, or none.
std::optional<APIEnvironment> findEnvironment(WorkspaceStore& store, std::string_view name);
// As findCollection; when that finds none, adds a collection of that name. Does not save.
APICollection findOrCreateCollection(WorkspaceStore& store, const std::string& text);
// The first folder in pre-order whose name equals the text ignoring case.
std::optional<UUID> folderIDNamed(std::string_view name, const CollectionItems& items);

// Visits every request of the tree in pre-order with the names of the folders above it
// appended to `path`.
using Visitor = std::function<void(const APIRequest&, const std::vector<std::string>& path)>;
void walk(const CollectionItems& items, std::vector<std::string>& path, const Visitor& visit);

} // namespace ToolLookups

} // namespace dovremark
