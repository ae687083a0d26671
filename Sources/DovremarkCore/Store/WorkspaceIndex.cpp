#include "Store/WorkspaceIndex.h"

#include "Platform/Text.h"

namespace dovremark {

WorkspaceIndex::WorkspaceIndex(const Workspace& workspace) : workspace_(workspace) {
    for (std::size_t c = 0; c < workspace_.collections.size(); ++c) add(c, workspace_.collections[c].items);
}

void WorkspaceIndex::add(std::size_t collection, const CollectionItems& items) {
    for (const CollectionItem& item : items) {
        if (const APIRequest* r = item.request()) {
            requests_.try_emplace(r->id, Placed{collection, r});  // the first in document order stays
        } else if (const Folder* f = item.folder()) {
            folders_.try_emplace(f->id, PlacedFolder{collection, f});
            add(collection, f->items);
        }
    }
}

std::optional<WorkspaceIndex::Placed> WorkspaceIndex::request(const UUID& id) const {
    auto it = requests_.find(id);
    if (it == requests_.end()) return std::nullopt;
    return it->second;
}

std::optional<WorkspaceIndex::PlacedFolder> WorkspaceIndex::folder(const UUID& id) const {
    auto it = folders_.find(id);
    if (it == folders_.end()) return std::nullopt;
    return it->second;
}

void WorkspaceIndex::addNames(std::size_t collection, const CollectionItems& items) const {
    for (const CollectionItem& item : items) {
        if (const APIRequest* r = item.request()) {
            (*names_)[nameKey(r->name)].push_back(Placed{collection, r});
        } else if (const Folder* f = item.folder()) {
            addNames(collection, f->items);
        }
    }
}

const std::vector<WorkspaceIndex::Placed>& WorkspaceIndex::requestsNamedIgnoringCase(std::string_view name) const {
    static const std::vector<Placed> none;
    if (!names_) {
        names_.emplace();
        names_->reserve(requests_.size());
        for (std::size_t c = 0; c < workspace_.collections.size(); ++c) addNames(c, workspace_.collections[c].items);
    }
    auto it = names_->find(nameKey(name));
    return it == names_->end() ? none : it->second;
}

// text::equalIgnoringCase(a, b) compares the NFC forms of the case-folded texts, so two names
// are equal ignoring case exactly when their keys are the same bytes.
std::string WorkspaceIndex::nameKey(std::string_view name) { return text::nfc(text::foldCase(name)); }

} // namespace dovremark
