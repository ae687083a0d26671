#pragma once
// What differs between two whole workspaces, an older one and a newer one, as a flat list of
// lines: one per collection, folder, request or environment that was added, removed, changed
// or moved. Entities are matched by id, never by name or place. A collection's own settings are
// reported apart from the items inside it, and the contents of a collection or folder that was
// itself added or removed give no lines of their own, so that one user action gives one line.
//
// Texts compare by canonical equivalence; item lines are ordered by name, comparing the code
// points of the canonically composed names (upper-case ASCII before lower case), ties by id.
// Every function is pure and may run on any thread.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Model/Models.h"

namespace dovremark {

// One line of a comparison. Only WorkspaceDiff::changes makes them.
struct WorkspaceChange {
    enum class Kind { added, removed, modified, moved };
    enum class Entity { collection, folder, request, environment };

    Kind kind = Kind::modified;
    Entity entity = Entity::request;
    UUID entityID;
    std::string name;    // whose name (old or new side) depends on the line
    std::string detail;  // a short explanation: changed fields, the old place, a request count

    // The entity's text form, "-", the upper-case id, "-", the kind's text form.
    std::string id() const;
    // All five fields equal, the texts by canonical equivalence (as in the model's values).
    friend bool operator==(const WorkspaceChange&, const WorkspaceChange&);
};

std::string_view textForm(WorkspaceChange::Kind);
std::string_view textForm(WorkspaceChange::Entity);
// Exactly the case name, letter case included; anything else gives none.
std::optional<WorkspaceChange::Kind> changeKind(std::string_view text);
std::optional<WorkspaceChange::Entity> changeEntity(std::string_view text);

// Over the kind's and the entity's text forms, the id, the name and the detail, in that order;
// canonically equivalent texts hash alike.
std::size_t hashValue(const WorkspaceChange&);

namespace WorkspaceDiff {

// Where one folder or request stands: the item with everything below it, its collection and
// the folder that holds it directly (none at the collection's top level).
struct Placed {
    CollectionItem item;
    UUID collectionID;
    std::optional<UUID> parentID;
};

// Every folder and request at every depth by id. An id that occurs more than once maps to its
// last occurrence in the walk (later collections over earlier, later items in tree order over
// earlier, an item below a folder over the folder).
std::unordered_map<UUID, Placed> flatten(const Workspace& workspace);
// The entry that flatten(workspace) holds for the id, found by one walk without building the map.
std::optional<Placed> placed(const Workspace& workspace, const UUID& id);

// The labels of the settings that differ, in the order "name", "base URL", "variables", "auth",
// "docs", "appearance" (icon or colour). The items are not compared.
std::vector<std::string> collectionFields(const APICollection& a, const APICollection& b);
// The labels of the fields that differ, in the order "name", "method", "URL", "params",
// "headers", "body", "auth", "docs", "settings" (follow redirects or time-out).
std::vector<std::string> requestFields(const APIRequest& a, const APIRequest& b);

// The lines from `from` (older) to `to` (newer): collection lines in the older side's order
// then added collections; item lines by the older item's name then added items by name;
// environment lines in the older side's order then added environments.
std::vector<WorkspaceChange> changes(const Workspace& from, const Workspace& to);

// "Same as now"; one line: its name, a blank and "added", "removed", "changed" or "moved";
// otherwise the count and " differences".
std::string summary(const std::vector<WorkspaceChange>& changes);

} // namespace WorkspaceDiff

} // namespace dovremark

template <>
struct std::hash<dovremark::WorkspaceChange> {
    std::size_t operator()(const dovremark::WorkspaceChange& c) const noexcept { return dovremark::hashValue(c); }
};
