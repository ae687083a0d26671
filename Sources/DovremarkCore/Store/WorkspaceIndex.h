#pragma once
// Look-ups of one workspace by id and by name ignoring case.
//
// The index holds a copy of the workspace it describes (a copy shares the storage of the
// original), so the pointers it hands out stay valid for as long as the index describes that
// workspace, whatever happens to the original afterwards. It gives exactly the answers of
// scanning that workspace in document order: the collections first to last, each tree in
// pre-order (a folder before its contents), the first match winning.
//
// Each collection's tree is indexed on its own, and update() walks again only the trees whose
// storage changed: a tree whose storage the index still shares is the same tree, since any
// change of the original copies it first. The store keeps one index and updates it on the first
// look-up after the workspace changed, so an edit of one request walks one collection.
#include <cstddef>
#include <memory>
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
    ~WorkspaceIndex();
    WorkspaceIndex(const WorkspaceIndex&) = delete;
    WorkspaceIndex& operator=(const WorkspaceIndex&) = delete;

    // Describes `workspace` from now on. Pointers handed out before stay valid only for the
    // collections whose trees did not change.
    void update(const Workspace& workspace);

    // The workspace the index describes.
    const Workspace& workspace() const { return workspace_; }

    // The first request with the id (a folder with that id does not count), or none.
    std::optional<Placed> request(const UUID& id) const;
    // The first folder with the id, or none.
    std::optional<PlacedFolder> folder(const UUID& id) const;
    // Every request whose name equals `name` ignoring case (Unicode case folding, then canonical
    // equivalence), in document order. A tree's table of names is made on the first call.
    std::vector<Placed> requestsNamedIgnoringCase(std::string_view name) const;

    // The form under which two names that are equal ignoring case are the same text.
    static std::string nameKey(std::string_view name);

private:
    struct Tree;
    void rebuildFirsts();
    void patchFirsts(std::size_t collection, const Tree& before);

    Workspace workspace_;
    std::vector<std::unique_ptr<const Tree>> trees_;  // one per collection, in order
    // The first request and folder of each id across the collections.
    std::unordered_map<UUID, Placed> requests_;
    std::unordered_map<UUID, PlacedFolder> folders_;
};

} // namespace dovremark
