/*
 * Exercises the Tree functions on small nested lists of folders and requests and checks both their
 * answers and which parts of a list an edit leaves shared. Helper functions build requests,
 * folders and a sample tree whose ids come from small integers, so an expected order can be
 * written as a list of numbers. Look-ups answer with pointers or optionals, while edits change the
 * list passed to them and mostly report success as a bool. Many tests copy a list before editing
 * it, then compare the two to show that the copy kept its content or its storage.
 */
#include <gtest/gtest.h>

#include "Model/Models.h"

using namespace dovremark;

namespace {

// Writes the low 16 bits of n into the last two bytes, so values from 0 to 65535 give distinct
// ids: 300 is 0x012C and becomes bytes[14] = 0x01, bytes[15] = 0x2C. The other bytes stay as a
// default UUID has them; two calls with the same n must compare equal for the tests to work.
UUID uid(int n) {
    UUID id;
    id.bytes[15] = static_cast<std::uint8_t>(n);
    id.bytes[14] = static_cast<std::uint8_t>(n >> 8);
    return id;
}

APIRequest req(int n, const std::string& name) {
    APIRequest r;
    r.id = uid(n);
    r.name = name;
    r.method = HTTPMethod::get;
    return r;
}

// Takes the items by value so that a braced list can be moved straight into the folder. Trees are
// therefore built from the inside out.
Folder folder(int n, const std::string& name, std::vector<CollectionItem> items) {
    return Folder{uid(n), name, CollectionItems(std::move(items))};
}

std::vector<std::string> names(const std::vector<APIRequest>& requests) {
    std::vector<std::string> out;
    for (const auto& r : requests) out.push_back(r.name);
    return out;
}

std::vector<std::string> names(const std::vector<Folder>& folders) {
    std::vector<std::string> out;
    for (const auto& f : folders) out.push_back(f.name);
    return out;
}

// Folder A (r1, folder B (r2)), then r3.
CollectionItems sampleTree() {
    // The ids in reading order are 1 (A), 11 (r1), 2 (B), 12 (r2) and 13 (r3). Folders have one
    // digit and requests two, which makes the expected id lists below easy to read.
    return {CollectionItem(folder(1, "A", {CollectionItem(req(11, "r1")), CollectionItem(folder(2, "B", {CollectionItem(req(12, "r2"))}))})),
        CollectionItem(req(13, "r3"))};
}

} // namespace

TEST(Tree, EmptyList) {
    CollectionItems items;
    EXPECT_TRUE(Tree::allRequests(items).empty());
    EXPECT_TRUE(Tree::allIDs(items).empty());
    EXPECT_EQ(Tree::firstRequestNamed(items, "x"), nullptr);
    EXPECT_EQ(Tree::firstRequestWithID(items, uid(1)), nullptr);
    EXPECT_EQ(Tree::firstFolder(items, uid(1)), nullptr);
    EXPECT_FALSE(Tree::containsRequest(items, uid(1)));
    EXPECT_FALSE(Tree::folderPath(items, uid(1)));
    // Edits that find no target return false instead of adding anything; the size check further
    // down would show a stray item.
    EXPECT_FALSE(Tree::replaceRequest(items, req(1, "x")));
    EXPECT_FALSE(Tree::renameFolder(items, uid(1), "x"));
    EXPECT_FALSE(Tree::remove(items, uid(1)));
    Tree::removeAll(items, {uid(1)});
    // A parent id that isn't in the list is refused, whereas std::nullopt as the parent means the
    // top level and works on an empty list.
    EXPECT_FALSE(Tree::insert(items, CollectionItem(req(1, "x")), uid(2)));
    EXPECT_TRUE(items.empty());
    EXPECT_TRUE(Tree::insert(items, CollectionItem(req(1, "x")), std::nullopt));
    EXPECT_EQ(items.size(), 1u);
}

TEST(Tree, LookUpsInTreeOrder) {
    CollectionItems items = sampleTree();
    EXPECT_EQ(names(Tree::allRequests(items)), (std::vector<std::string>{"r1", "r2", "r3"}));
    // Pre-order: a folder's id comes before the ids of its contents, and those come before the
    // folder's next sibling.
    EXPECT_EQ(Tree::allIDs(items), (std::vector<UUID>{uid(1), uid(11), uid(2), uid(12), uid(13)}));
    // For a request the path holds the folders around it, outermost first. For a folder, as on the
    // next line, the path ends with the folder itself, so r2 and B give the same answer.
    EXPECT_EQ(names(*Tree::folderPath(items, uid(12))), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(names(*Tree::folderPath(items, uid(2))), (std::vector<std::string>{"A", "B"}));
    // An item at the top level has a path that is present but empty. An id that is not in the tree
    // gives no path at all, so callers must test the optional before reading it.
    EXPECT_TRUE(Tree::folderPath(items, uid(13))->empty());
    EXPECT_FALSE(Tree::folderPath(items, uid(99)));
    // The folders of a path are whole.
    EXPECT_EQ(Tree::folderPath(items, uid(12))->front().items.size(), 2u);

    EXPECT_EQ(Tree::firstRequestWithID(items, uid(1)), nullptr);  // a folder's id
    EXPECT_EQ(Tree::firstFolder(items, uid(11)), nullptr);        // a request's id
    EXPECT_FALSE(Tree::containsRequest(items, uid(2)));
    EXPECT_TRUE(Tree::containsRequest(items, uid(12)));
    EXPECT_EQ(Tree::firstFolder(items, uid(2))->name, "B");
    EXPECT_EQ(Tree::firstRequestNamed(items, "r2")->id, uid(12));
    // Names are matched exactly: neither a difference in case nor a trailing space is forgiven.
    EXPECT_EQ(Tree::firstRequestNamed(items, "R2"), nullptr);
    EXPECT_EQ(Tree::firstRequestNamed(items, "r2 "), nullptr);
}

TEST(Tree, DuplicateIdsFindTheFirstInPreOrder) {
    // Folder F (folder G (request "deep" id 5)), request "top" id 5, folder id 5.
    CollectionItems items{CollectionItem(folder(1, "F", {CollectionItem(folder(2, "G", {CollectionItem(req(5, "deep"))}))})),
        CollectionItem(req(5, "top")), CollectionItem(folder(5, "dupFolder", {}))};
    // Look-ups by id go by pre-order, so the nested "deep" is met before the later top-level
    // "top". The folder look-up passes over both requests with id 5 and reaches "dupFolder".
    EXPECT_EQ(Tree::firstRequestWithID(items, uid(5))->name, "deep");
    EXPECT_EQ(Tree::firstFolder(items, uid(5))->name, "dupFolder");
    // The path belongs to the first item of either kind with the id, here "deep" inside G, and not
    // to the folder that shares the id.
    EXPECT_EQ(names(*Tree::folderPath(items, uid(5))), (std::vector<std::string>{"F", "G"}));
    // A folder is tested before its contents.
    CollectionItems nested{CollectionItem(folder(7, "outer", {CollectionItem(folder(7, "inner", {}))}))};
    EXPECT_EQ(Tree::firstFolder(nested, uid(7))->name, "outer");
}

TEST(Tree, RemoveSearchesEachLevelBeforeItsFolders) {
    // X at the top level after F, and an item inside F with X's id: the top-level X goes.
    CollectionItems items{CollectionItem(folder(1, "F", {CollectionItem(req(9, "inner"))})), CollectionItem(req(9, "X"))};
    CollectionItems before = items;
    EXPECT_TRUE(Tree::remove(items, uid(9)));
    ASSERT_EQ(items.size(), 1u);
    // The remaining folder must equal its earlier self, which proves that the inner request with
    // id 9 survived.
    EXPECT_EQ(items[0], before[0]);

    // F1 (G (d)) and F2 (d): the one in F1/G goes, though it lies deeper.
    CollectionItems two{CollectionItem(folder(1, "F1", {CollectionItem(folder(2, "G", {CollectionItem(req(4, "deep"))}))})),
        CollectionItem(folder(3, "F2", {CollectionItem(req(4, "shallow"))}))};
    // Neither match is at the top level, so the folders are entered in order and F1 is searched to
    // its full depth before F2. The search is therefore not by depth over the whole tree: "deep"
    // at the third level goes before "shallow" at the second.
    EXPECT_TRUE(Tree::remove(two, uid(4)));
    EXPECT_TRUE(Tree::firstFolder(two, uid(2))->items.empty());
    EXPECT_EQ(Tree::firstFolder(two, uid(3))->items.size(), 1u);

    // A folder goes with its subtree; a missing id changes nothing.
    CollectionItems tree = sampleTree();
    EXPECT_TRUE(Tree::remove(tree, uid(2)));
    EXPECT_EQ(Tree::allIDs(tree), (std::vector<UUID>{uid(1), uid(11), uid(13)}));
    CollectionItems unchanged = tree;
    EXPECT_FALSE(Tree::remove(tree, uid(99)));
    // A failed removal must not detach the list from its copies, so this checks shared storage and
    // not just equal content.
    EXPECT_TRUE(tree.sharesStorageWith(unchanged));
}

TEST(Tree, RemoveAllAtEveryDepthKeepsOrder) {
    CollectionItems items{CollectionItem(req(1, "a")),
        CollectionItem(folder(2, "F", {CollectionItem(folder(3, "G", {CollectionItem(folder(4, "H", {CollectionItem(req(5, "deep")), CollectionItem(req(6, "keep"))}))}))})),
        CollectionItem(req(7, "b"))};
    // One call removes a top-level request and another three folders down; the sibling with id 6
    // keeps its place.
    Tree::removeAll(items, {uid(1), uid(5)});
    EXPECT_EQ(Tree::allIDs(items), (std::vector<UUID>{uid(2), uid(3), uid(4), uid(6), uid(7)}));
    // Removing G takes H and request 6 with it, and leaves F in place although it is now empty.
    Tree::removeAll(items, {uid(3)});
    EXPECT_EQ(Tree::allIDs(items), (std::vector<UUID>{uid(2), uid(7)}));
    CollectionItems copy = items;
    // An empty set of ids and a set that matches nothing both have to leave the storage shared
    // with the copy.
    Tree::removeAll(items, {});
    Tree::removeAll(items, {uid(99)});
    EXPECT_TRUE(items.sharesStorageWith(copy));
}

TEST(Tree, InsertAtPositions) {
    CollectionItems items = sampleTree();
    EXPECT_TRUE(Tree::insert(items, CollectionItem(req(20, "first")), uid(2), 0));
    EXPECT_EQ(Tree::firstFolder(items, uid(2))->items[0].name(), "first");
    // An index past the end is accepted and means the end: B holds two items here, so 99 puts the
    // new one third.
    EXPECT_TRUE(Tree::insert(items, CollectionItem(req(21, "last")), uid(2), 99));
    EXPECT_EQ(Tree::firstFolder(items, uid(2))->items.back().name(), "last");
    EXPECT_TRUE(Tree::insert(items, CollectionItem(req(22, "appended")), uid(1)));
    EXPECT_EQ(Tree::firstFolder(items, uid(1))->items.back().name(), "appended");
    // With no parent the index counts top-level items, so the list becomes A, "second", r3.
    EXPECT_TRUE(Tree::insert(items, CollectionItem(req(23, "second")), std::nullopt, 1));
    EXPECT_EQ(items[1].name(), "second");
    CollectionItems before = items;
    EXPECT_FALSE(Tree::insert(items, CollectionItem(req(24, "x")), uid(99), 0));
    EXPECT_FALSE(Tree::insert(items, CollectionItem(req(24, "x")), uid(13)));  // a request is no folder
    EXPECT_EQ(items, before);
}

TEST(Tree, ReplaceAndRename) {
    CollectionItems items = sampleTree();
    APIRequest replacement = req(12, "renamed");
    replacement.method = HTTPMethod::delete_;
    replacement.url = "/new";
    replacement.timeout = 5;
    // The target is found by the replacement's own id. The whole request is exchanged, including
    // method, url and timeout, while its position in the tree stays the same.
    EXPECT_TRUE(Tree::replaceRequest(items, replacement));
    EXPECT_EQ(*Tree::firstRequestWithID(items, uid(12)), replacement);
    EXPECT_EQ(Tree::allIDs(items), (std::vector<UUID>{uid(1), uid(11), uid(2), uid(12), uid(13)}));
    // Id 2 exists but belongs to a folder, so there is no request to replace. Renaming below
    // refuses a request's id in the same way.
    EXPECT_FALSE(Tree::replaceRequest(items, req(2, "folder id")));

    // An empty name is accepted; the true result tells that the folder was found and says nothing
    // about the text.
    EXPECT_TRUE(Tree::renameFolder(items, uid(2), ""));
    EXPECT_EQ(Tree::firstFolder(items, uid(2))->name, "");
    EXPECT_FALSE(Tree::renameFolder(items, uid(13), "request"));
    EXPECT_FALSE(Tree::renameFolder(items, uid(99), "none"));
}

TEST(Tree, EditsCopyOnlyThePathToTheTarget) {
    CollectionItems original = sampleTree();
    CollectionItems edited = original;
    EXPECT_TRUE(Tree::replaceRequest(edited, req(13, "r3 changed")));
    EXPECT_EQ(original[1].name(), "r3");
    EXPECT_EQ(edited[1].name(), "r3 changed");
    EXPECT_EQ(edited[0].folder(), original[0].folder());  // folder A untouched, still shared
    EXPECT_TRUE(Tree::renameFolder(edited, uid(2), "B2"));
    EXPECT_EQ(Tree::firstFolder(original, uid(2))->name, "B");
    // The look-ups return pointers, so this compares addresses. Renaming B changes folder A on the
    // way down, yet r1 beside it is still the same object in both trees.
    EXPECT_EQ(Tree::firstRequestWithID(edited, uid(11)), Tree::firstRequestWithID(original, uid(11)));
}

TEST(Tree, WalksGiveEachItemWithTheFoldersThatHoldIt) {
    std::vector<std::string> seen;
    // The span lists the enclosing folders from the outermost inwards and leaves out the item
    // itself, so r2 is recorded as "A/B/r2" and a top-level item has no prefix. The callback
    // copies names into strings because the tree is a temporary that ends with this statement.
    Tree::forEachItem(sampleTree(), [&](const CollectionItem& item, std::span<const Folder* const> folders) {
        std::string line;
        for (const Folder* f : folders) line += f->name + "/";
        seen.push_back(line + item.name());
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"A", "A/r1", "A/B", "A/B/r2", "r3"}));

    std::vector<std::string> requests;
    Tree::forEachRequest(sampleTree(), [&](const APIRequest& r) { requests.push_back(r.name); });
    EXPECT_EQ(requests, (std::vector<std::string>{"r1", "r2", "r3"}));
    // Folders count as items: two folders and three requests make 5, while the request count below
    // is 3.
    EXPECT_EQ(Tree::itemCount(sampleTree()), 5u);
    EXPECT_EQ(Tree::requestCount(sampleTree()), 3u);
    EXPECT_EQ(Tree::itemCount({}), 0u);
    // A folder yields the ids of the requests at any depth below it, without its own or B's; a
    // request yields its own id.
    EXPECT_EQ(Tree::requestIDs(sampleTree()[0]), (std::vector<UUID>{uid(11), uid(12)}));
    EXPECT_EQ(Tree::requestIDs(sampleTree()[1]), (std::vector<UUID>{uid(13)}));

    // The tree needs a name here because firstItem returns a pointer into it, which would dangle
    // if the tree were a temporary.
    const CollectionItems tree = sampleTree();
    const CollectionItem* folderB = Tree::firstItem(tree, [](const CollectionItem& item) { return item.isFolder() && item.name() == "B"; });
    ASSERT_NE(folderB, nullptr);
    EXPECT_EQ(folderB->id(), uid(2));
    EXPECT_EQ(Tree::firstItem(tree, [](const CollectionItem& item) { return item.name() == "none"; }), nullptr);
}

TEST(Tree, PlacesFindTakeAndRemoveOneItem) {
    // A folder and a request share id 5: the kind decides which one a look-up takes.
    CollectionItems items{CollectionItem(folder(5, "F", {CollectionItem(req(6, "inner"))})), CollectionItem(req(5, "R"))};
    // One look-up with its expected position; std::nullopt stands for no match of that kind.
    struct Case {
        UUID id;
        Tree::ItemKind kind;
        std::optional<Tree::ItemPath> path;
    };
    // A path is a list of indexes from the top level down: {1} is the second top-level item and
    // {0, 0} the first item inside the first one.
    for (const Case& c : {Case{uid(5), Tree::ItemKind::any, Tree::ItemPath{0}},
             Case{uid(5), Tree::ItemKind::request, Tree::ItemPath{1}}, Case{uid(5), Tree::ItemKind::folder, Tree::ItemPath{0}},
             Case{uid(6), Tree::ItemKind::request, Tree::ItemPath{0, 0}}, Case{uid(6), Tree::ItemKind::folder, std::nullopt},
             Case{uid(9), Tree::ItemKind::any, std::nullopt}})
        EXPECT_EQ(Tree::pathOf(items, c.id, c.kind), c.path) << c.id.string() << " " << static_cast<int>(c.kind);
    EXPECT_EQ(Tree::itemAt(items, {0, 0}).name(), "inner");

    CollectionItems original = sampleTree();
    CollectionItems edited = original;
    // A path holds positions and not ids, so it is worked out on the list it is used on, just
    // before the removal. The original must still list r2 afterwards.
    Tree::removeAt(edited, *Tree::pathOf(edited, uid(12)));
    EXPECT_EQ(Tree::allIDs(edited), (std::vector<UUID>{uid(1), uid(11), uid(2), uid(13)}));
    EXPECT_EQ(Tree::allIDs(original), (std::vector<UUID>{uid(1), uid(11), uid(2), uid(12), uid(13)}));
}

TEST(Tree, InsertAfterLooksAtEachLevelBeforeItsFolders) {
    // r9 stands inside folder A and again at the top level: the top-level one takes the copy.
    CollectionItems items{CollectionItem(folder(1, "A", {CollectionItem(req(9, "deep"))})), CollectionItem(req(9, "top"))};
    ASSERT_TRUE(Tree::insertAfter(items, uid(9), CollectionItem(req(20, "copy"))));
    // The new id 20 follows the second 9. Had the copy gone into folder A, the order would be 1,
    // 9, 20, 9.
    EXPECT_EQ(Tree::allIDs(items), (std::vector<UUID>{uid(1), uid(9), uid(9), uid(20)}));

    CollectionItems original = sampleTree();
    CollectionItems edited = original;
    // The new request becomes r2's next sibling inside B, so 21 comes between 12 and 13.
    ASSERT_TRUE(Tree::insertAfter(edited, uid(12), CollectionItem(req(21, "after r2"))));
    EXPECT_EQ(Tree::allIDs(edited), (std::vector<UUID>{uid(1), uid(11), uid(2), uid(12), uid(21), uid(13)}));
    EXPECT_EQ(Tree::allIDs(original).size(), 5u);
    EXPECT_EQ(edited[1].request(), original[1].request());  // r3 untouched, still shared
    EXPECT_FALSE(Tree::insertAfter(edited, uid(99), CollectionItem(req(22, "nowhere"))));
}
