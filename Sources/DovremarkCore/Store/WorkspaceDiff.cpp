/*
 * Compares two workspaces by id and turns the differences into lines of text. For collections and
 * environments it looks each entry of one side up in a map of the other; for folders and requests
 * it first flattens each side into a table sorted by id, then looks up the entries of one table in
 * the other. Field comparisons supply the labels of a changed line, and the tables also supply the
 * names of places and tell whether a missing item went together with its parent. The tables point
 * into the workspaces they were built from, so both must stay alive and unchanged during a
 * comparison.
 */
#include "Store/WorkspaceDiff.h"

#include <algorithm>
#include <type_traits>
#include <unordered_set>

#include "Platform/Text/Text.h"

namespace dovremark {

std::string_view textForm(WorkspaceChange::Kind kind) {
    switch (kind) {
    case WorkspaceChange::Kind::added: return "added";
    case WorkspaceChange::Kind::removed: return "removed";
    case WorkspaceChange::Kind::modified: return "modified";
    case WorkspaceChange::Kind::moved: return "moved";
    }
    // Reached only by a value outside the enumerators; it keeps the function from ending without a
    // result.
    return "modified";
}

std::string_view textForm(WorkspaceChange::Entity entity) {
    switch (entity) {
    case WorkspaceChange::Entity::collection: return "collection";
    case WorkspaceChange::Entity::folder: return "folder";
    case WorkspaceChange::Entity::request: return "request";
    case WorkspaceChange::Entity::environment: return "environment";
    }
    return "request";
}

// Goes through the enumerators and compares their text forms, so that both directions share one
// spelling. A new enumerator must be added to this list as well as to the switch, or its text is
// not recognised. "Added" gives none.
std::optional<WorkspaceChange::Kind> changeKind(std::string_view text) {
    using K = WorkspaceChange::Kind;
    for (K k : {K::added, K::removed, K::modified, K::moved})
        if (textForm(k) == text) return k;
    return std::nullopt;
}

std::optional<WorkspaceChange::Entity> changeEntity(std::string_view text) {
    using E = WorkspaceChange::Entity;
    for (E e : {E::collection, E::folder, E::request, E::environment})
        if (textForm(e) == text) return e;
    return std::nullopt;
}

// The kind is part of the id because one item can give both a modified and a moved line in the
// same comparison.
std::string WorkspaceChange::id() const {
    std::string out(textForm(entity));
    out += '-';
    out += entityID.string();
    out += '-';
    out += textForm(kind);
    return out;
}

// Must stay in step with hashValue: texts that count as equal here have to hash alike there, which
// is why both go through the text functions and not through the plain strings.
bool operator==(const WorkspaceChange& a, const WorkspaceChange& b) {
    return a.kind == b.kind && a.entity == b.entity && a.entityID == b.entityID && text::equal(a.name, b.name) &&
           text::equal(a.detail, b.detail);
}

std::size_t hashValue(const WorkspaceChange& c) {
    std::size_t h = 0xCBF29CE484222325ULL;
    // Each step mixes the new value with the shifted state so far, so the order of the calls
    // affects the result.
    auto add = [&h](std::size_t v) { h ^= v + 0x9E3779B97F4A7C15ULL + (h << 12) + (h >> 4); };
    add(std::hash<std::string_view>{}(textForm(c.kind)));
    add(std::hash<std::string_view>{}(textForm(c.entity)));
    add(std::hash<UUID>{}(c.entityID));
    add(text::hash(c.name));
    add(text::hash(c.detail));
    return h;
}

namespace WorkspaceDiff {

namespace {

using Map = std::unordered_map<UUID, Placed>;

// What changes() keeps of a place: the item by address, so that the walk copies no item.
struct Spot {
    // Not owned: valid only while the workspace that was walked lives and its items stay where
    // they are.
    const CollectionItem* item;
    UUID collectionID;
    std::optional<UUID> parentID;
};

// The places of one side by id, as a vector sorted by id: built with one sort, searched by
// halving, no allocation per entry. The last occurrence of an id in the walk wins.
class SpotMap {
public:
    using Entry = std::pair<UUID, Spot>;
    void reserve(std::size_t n) { entries_.reserve(n); }
    // Only appends, whatever the id. The name matches the standard map's method so that walk() can
    // fill either type; repeated ids stay in the vector until finish().
    void insert_or_assign(const UUID& id, Spot spot) { entries_.emplace_back(id, spot); }
    void finish() {
        // The sort must be stable, since the order of insertion decides between equal ids.
        // Insertions B1, A, B2, where B1 and B2 share an id, become A, B1, B2, and the loop below
        // keeps A and B2.
        std::stable_sort(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) { return a.first < b.first; });
        // Of equal ids keep the last, which the stable sort left last.
        std::vector<Entry> unique;
        unique.reserve(entries_.size());
        // An entry is kept when it is the last one or the next has a different id.
        for (std::size_t i = 0; i < entries_.size(); ++i)
            if (i + 1 == entries_.size() || !(entries_[i + 1].first == entries_[i].first)) unique.push_back(entries_[i]);
        entries_ = std::move(unique);
    }
    // Needs finish() to have run after the last insertion, because the binary search relies on the
    // sorted order. The pointer it returns leads into the vector, so a later insertion can
    // invalidate it.
    const Spot* find(const UUID& id) const {
        auto it = std::lower_bound(entries_.begin(), entries_.end(), id, [](const Entry& e, const UUID& k) { return e.first < k; });
        return it != entries_.end() && it->first == id ? &it->second : nullptr;
    }
    bool count(const UUID& id) const { return find(id) != nullptr; }
    std::vector<Entry>::const_iterator begin() const { return entries_.begin(); }
    std::vector<Entry>::const_iterator end() const { return entries_.end(); }

private:
    std::vector<Entry> entries_;
};

// The id of the folder that holds an item, from the folders above it: none at the top level.
std::optional<UUID> holder(std::span<const Folder* const> folders) {
    if (folders.empty()) return std::nullopt;
    // The last folder in the span is the innermost one, the direct holder.
    return folders.back()->id;
}

// Every item of the collection with the id of the folder that holds it (none at the top level).
template <class M, class Make>
void walk(const CollectionItems& items, const UUID& collectionID, M& map, Make make) {
    // A later item with the same id replaces an earlier one, so the order of the walk decides
    // which place counts.
    Tree::forEachItem(items, [&](const CollectionItem& item, std::span<const Folder* const> folders) {
        map.insert_or_assign(item.id(), make(item, collectionID, holder(folders)));
    });
}

template <class M, class Make>
M flattenInto(const Workspace& workspace, Make make) {
    M map;
    std::size_t total = 0;
    // Counting first lets the container reserve its room once instead of growing during the walk.
    for (const APICollection& c : workspace.collections) total += Tree::itemCount(c.items);
    map.reserve(total);
    for (const APICollection& c : workspace.collections) walk(c.items, c.id, map, make);
    // Only the sorted vector needs this step; the hash map settled repeated ids on insertion.
    if constexpr (std::is_same_v<M, SpotMap>) map.finish();
    return map;
}

std::string requestCountText(const APICollection& c) {
    const std::size_t n = Tree::requestCount(c.items);
    return n == 1 ? "1 request" : std::to_string(n) + " requests";
}

std::string joined(const std::vector<std::string>& labels) {
    std::string out;
    for (const auto& l : labels) {
        if (!out.empty()) out += ", ";
        out += l;
    }
    return out;
}

bool same(const std::string& a, const std::string& b) { return text::equal(a, b); }

// The first collection with each id, in the side's order.
std::unordered_map<UUID, const APICollection*> collectionsByID(const Workspace& w) {
    std::unordered_map<UUID, const APICollection*> map;
    map.reserve(w.collections.size());
    // emplace does not overwrite, so the first collection with an id stays, unlike items, where
    // the last one wins.
    for (const APICollection& c : w.collections) map.emplace(c.id, &c);
    return map;
}

// "in " and the parent's name when the side's map holds the parent id, else the collection's.
std::string placeText(const Spot& p, const Workspace& side, const SpotMap& flat) {
    // `side` and `flat` must belong to the same workspace as `p`. When the parent id is not in the
    // table, the text falls back to the collection's name.
    if (p.parentID) {
        if (const Spot* parent = flat.find(*p.parentID)) return "in " + parent->item->name();
    }
    for (const APICollection& c : side.collections)
        if (c.id == p.collectionID) return "in " + c.name;
    return "in ";
}

// Lines of items, kept with the item's name until they are put in name order: code points of
// the canonically composed names (UTF-8 byte order is code point order), ties by id. Only the
// items that give lines are ordered, so an unchanged workspace costs no sort.
struct NamedLines {
    std::string key;
    UUID id;
    std::vector<WorkspaceChange> lines;
};

// Sorts whole items, not single lines, so an item's modified line stays directly before its moved
// line.
void appendInNameOrder(std::vector<NamedLines>& items, std::vector<WorkspaceChange>& out) {
    std::sort(items.begin(), items.end(), [](const NamedLines& a, const NamedLines& b) {
        if (a.key != b.key) return a.key < b.key;
        return a.id < b.id;
    });
    for (auto& item : items)
        for (auto& line : item.lines) out.push_back(std::move(line));
}

WorkspaceChange::Entity entityOf(const CollectionItem& item) {
    return item.isFolder() ? WorkspaceChange::Entity::folder : WorkspaceChange::Entity::request;
}

} // namespace

Map flatten(const Workspace& workspace) {
    return flattenInto<Map>(workspace, [](const CollectionItem& item, const UUID& c, const std::optional<UUID>& parent) {
        return Placed{item, c, parent};
    });
}

std::optional<Placed> placed(const Workspace& workspace, const UUID& id) {
    // The last occurrence of the id in flatten()'s walk order.
    std::optional<Placed> found;
    // The walk does not stop at the first match: a later occurrence has to overwrite it to give
    // the same answer as flatten().
    for (const APICollection& c : workspace.collections) {
        Tree::forEachItem(c.items, [&](const CollectionItem& item, std::span<const Folder* const> folders) {
            if (item.id() != id) return;
            found = Placed{item, c.id, holder(folders)};
        });
    }
    return found;
}

std::vector<std::string> collectionFields(const APICollection& a, const APICollection& b) {
    std::vector<std::string> labels;
    if (!same(a.name, b.name)) labels.emplace_back("name");
    if (!same(a.baseURL, b.baseURL)) labels.emplace_back("base URL");
    if (!(a.variables == b.variables)) labels.emplace_back("variables");
    if (!(a.auth == b.auth)) labels.emplace_back("auth");
    if (!same(a.notes, b.notes)) labels.emplace_back("docs");
    // Icon and colour share one label, so a change of both still gives "appearance" once.
    if (!same(a.icon, b.icon) || !same(a.color, b.color)) labels.emplace_back("appearance");
    return labels;
}

std::vector<std::string> requestFields(const APIRequest& a, const APIRequest& b) {
    std::vector<std::string> labels;
    if (!same(a.name, b.name)) labels.emplace_back("name");
    if (a.method != b.method) labels.emplace_back("method");
    if (!same(a.url, b.url)) labels.emplace_back("URL");
    if (!(a.query == b.query)) labels.emplace_back("params");
    if (!(a.headers == b.headers)) labels.emplace_back("headers");
    if (!(a.body == b.body)) labels.emplace_back("body");
    if (!(a.auth == b.auth)) labels.emplace_back("auth");
    if (!same(a.notes, b.notes)) labels.emplace_back("docs");
    if (a.followRedirects != b.followRedirects || !(a.timeout == b.timeout)) labels.emplace_back("settings");
    return labels;
}

// The order of the sections is part of the result: collections first, then items, then
// environments, and within each section the additions come last.
std::vector<WorkspaceChange> changes(const Workspace& from, const Workspace& to) {
    using Kind = WorkspaceChange::Kind;
    using Entity = WorkspaceChange::Entity;
    std::vector<WorkspaceChange> out;
    auto append = [&out](Kind kind, Entity entity, const UUID& id, const std::string& name, std::string detail) {
        out.push_back(WorkspaceChange{kind, entity, id, name, std::move(detail)});
    };

    // Collections.
    const auto oldCollections = collectionsByID(from);
    const auto newCollections = collectionsByID(to);
    // Goes over the older side's vector and not over a map, which has no useful order. A changed
    // collection is listed under its new name, a removed one under the name it had.
    for (const APICollection& c : from.collections) {
        if (auto it = newCollections.find(c.id); it != newCollections.end()) {
            const APICollection& n = *it->second;
            auto labels = collectionFields(c, n);
            if (!labels.empty()) append(Kind::modified, Entity::collection, c.id, n.name, joined(labels));
        } else {
            append(Kind::removed, Entity::collection, c.id, c.name, requestCountText(c));
        }
    }
    for (const APICollection& c : to.collections)
        if (!oldCollections.count(c.id)) append(Kind::added, Entity::collection, c.id, c.name, requestCountText(c));

    // Folders and requests.
    auto spot = [](const CollectionItem& item, const UUID& c, const std::optional<UUID>& parent) {
        return Spot{&item, c, parent};
    };
    // Both tables must be complete before the loops below, which look up parents as well as the
    // items themselves.
    const SpotMap oldFlat = flattenInto<SpotMap>(from, spot);
    const SpotMap newFlat = flattenInto<SpotMap>(to, spot);
    std::vector<NamedLines> oldSide;
    for (const auto& [id, old] : oldFlat) {
        const Spot* po = &old;
        const Entity entity = entityOf(*po->item);
        std::vector<WorkspaceChange> lines;
        // An id may belong to a folder on one side and a request on the other. Such a pair gets no
        // field labels and can only give a moved line.
        if (const Spot* found = newFlat.find(id)) {
            const Spot& pn = *found;
            const std::string& newName = pn.item->name();
            std::vector<std::string> labels;
            const APIRequest* ro = po->item->request();
            const APIRequest* rn = pn.item->request();
            if (ro && rn) {
                if (ro != rn) labels = requestFields(*ro, *rn);  // one shared request differs in nothing
            } else if (po->item->isFolder() && pn.item->isFolder() && !same(po->item->name(), newName)) {
                labels.emplace_back("name");
            }
            if (!labels.empty()) lines.push_back(WorkspaceChange{Kind::modified, entity, id, newName, joined(labels)});
            // Only the collection and the direct holder are compared. A new position among the
            // same siblings gives no line, nor do the contents of a folder that moves within its
            // collection, since their own parent stays the same.
            if (po->collectionID != pn.collectionID || po->parentID != pn.parentID)
                lines.push_back(WorkspaceChange{Kind::moved, entity, id, newName, "was " + placeText(*po, from, oldFlat)});
        } else if (newCollections.count(po->collectionID) &&               // else the whole collection went
                   !(po->parentID && !newFlat.count(*po->parentID))) {     // else a folder above it went
            // Reached only when the item's collection and its direct parent, if it has one, are
            // still there. If folder F holds folder G and G holds request R, deleting F gives one
            // line: G misses F and R misses G, so both are skipped.
            lines.push_back(WorkspaceChange{Kind::removed, entity, id, po->item->name(), placeText(*po, from, oldFlat)});
        }
        // The sort key comes from the older name, even when the line shows a new one: a request
        // renamed from "Alpha" to "Zeta" is sorted as "Alpha".
        if (!lines.empty()) oldSide.push_back(NamedLines{text::nfc(po->item->name()), id, std::move(lines)});
    }
    appendInNameOrder(oldSide, out);
    std::vector<NamedLines> newSide;
    for (const auto& [id, pn] : newFlat) {
        if (oldFlat.count(id)) continue;
        if (!oldCollections.count(pn.collectionID)) continue;        // the whole collection came
        if (pn.parentID && !oldFlat.count(*pn.parentID)) continue;  // a folder above it came
        // Mirrors the removal case: a new folder with two new requests in it gives one line, for
        // the folder. Name and place both come from the newer side.
        newSide.push_back(NamedLines{text::nfc(pn.item->name()), id,
            {WorkspaceChange{Kind::added, entityOf(*pn.item), id, pn.item->name(), placeText(pn, to, newFlat)}}});
    }
    appendInNameOrder(newSide, out);

    // Environments.
    std::unordered_map<UUID, const APIEnvironment*> newEnvironments;
    // As with collections, the first environment with an id is the one compared.
    for (const APIEnvironment& e : to.environments) newEnvironments.emplace(e.id, &e);
    std::unordered_set<UUID> oldEnvironments;
    for (const APIEnvironment& e : from.environments) oldEnvironments.insert(e.id);
    for (const APIEnvironment& e : from.environments) {
        if (auto it = newEnvironments.find(e.id); it != newEnvironments.end()) {
            const APIEnvironment& n = *it->second;
            std::vector<std::string> labels;
            if (!same(e.name, n.name)) labels.emplace_back("name");
            if (!(e.variables == n.variables)) labels.emplace_back("variables");
            if (!labels.empty()) append(Kind::modified, Entity::environment, e.id, n.name, joined(labels));
        } else {
            append(Kind::removed, Entity::environment, e.id, e.name, "environment");
        }
    }
    // Also in the newer side's own order; environments are not sorted by name.
    for (const APIEnvironment& e : to.environments)
        if (!oldEnvironments.count(e.id)) append(Kind::added, Entity::environment, e.id, e.name, "environment");
    return out;
}

std::string summary(const std::vector<WorkspaceChange>& changes) {
    if (changes.empty()) return "Same as now";
    if (changes.size() > 1) return std::to_string(changes.size()) + " differences";
    // Exactly one line is left here. A modified line reads "changed" and not its text form, so a
    // modified request "Login" gives "Login changed".
    const WorkspaceChange& c = changes.front();
    std::string_view word;
    switch (c.kind) {
    case WorkspaceChange::Kind::added: word = "added"; break;
    case WorkspaceChange::Kind::removed: word = "removed"; break;
    case WorkspaceChange::Kind::modified: word = "changed"; break;
    case WorkspaceChange::Kind::moved: word = "moved"; break;
    }
    return c.name + " " + std::string(word);
}

} // namespace WorkspaceDiff

} // namespace dovremark
