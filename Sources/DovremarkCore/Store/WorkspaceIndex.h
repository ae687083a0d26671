#pragma once
// Look-ups of one workspace by id and by name ignoring case, built in one walk of its trees.
//
// The index holds a copy of the workspace it was built from (a copy shares the storage of the
// original), so the pointers it hands out stay valid for as long as the index lives, whatever
// happens to the original afterwards. It gives exactly the answers of scanning that workspace in
// document order: the collections first to last, each tree in pre-order (a folder before its
// contents), the first match winning.
//
// The store keeps one and rebuilds it on the first look-up after the workspace changed.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Model/Models.h"

namespace dovremark {

class WorkspaceIndex {
public:
    // A request and the index of the collection whose tree holds it.
    struct Placed {
        std::size_t collection;
        const APIRequest* request;
    };
    struct PlacedFolder {
        std::size_t collection;
        const Folder* folder;
    };

    explicit WorkspaceIndex(const Workspace& workspace);
    WorkspaceIndex(const WorkspaceIndex&) = delete;
    WorkspaceIndex& operator=(const WorkspaceIndex&) = delete;

    // The workspace the index describes.
    const Workspace& workspace() const { return workspace_; }

    // The first request with the id (a folder with that id does not count), or none.
    std::optional<Placed> request(const UUID& id) const;
    // The first folder with the id, or none.
    std::optional<PlacedFolder> folder(const UUID& id) const;
    // Every request whose name equals `name` ignoring case (Unicode case folding, then canonical
    // equivalence), in document order. The table of names is made on the first call.
    const std::vector<Placed>& requestsNamedIgnoringCase(std::string_view name) const;

    // The form under which two names that are equal ignoring case are the same text.
    static std::string nameKey(std::string_view name);

private:
    void add(std::size_t collection, const CollectionItems& items);
    void addNames(std::size_t collection, const CollectionItems& items) const;

    Workspace workspace_;
    std::unordered_map<UUID, Placed> requests_;
    std::unordered_map<UUID, PlacedFolder> folders_;
    mutable std::optional<std::unordered_map<std::string, std::vector<Placed>>> names_;
};

} // namespace dovremark
