// Undo and redo: coalescing on the injected clock, the automatic version, the 100-step limit,
// groups, and the active environment across undo.
#include <stdexcept>

#include "Support/StoreTestSupport.h"

using namespace dovremark;
using namespace dovremark::storetest;

// Drives a WorkspaceStore through edits, groups, undo and redo, and checks how many steps result,
// what they are labelled and which workspace comes back. SetUp opens a store, adds one collection
// with requests A and B, and then moves the shared clock on by 10 s. Adding that collection is
// itself an undo step, so several tests count from a noted start value instead of zero. The tests
// move time with clock->advance(), which settles whether edits join into one step and when an
// automatic version is due.
class UndoTest : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        store = &open();
        auto c = store->addCollection(makeCollection("C", {CollectionItem(makeRequest("A")), CollectionItem(makeRequest("B"))}));
        a = c.items[0].id();
        b = c.items[1].id();
        clock->advance(10);
    }
    // Changes the URL alone and sends the whole request back through update(). The id must be one
    // the store holds, since the lookup result is dereferenced.
    void edit(const UUID& id, const std::string& url) {
        APIRequest r = *store->request(id);
        r.url = url;
        store->update(r);
    }
    std::size_t autosaves() const {
        std::size_t n = 0;
        for (const auto& v : store->versions().list()) n += v.reason == "Autosave";
        return n;
    }
    WorkspaceStore* store = nullptr;
    UUID a, b;
};

TEST_F(UndoTest, EditsOfOneRequestLessThanTwoSecondsApartMakeOneStep) {
    const auto start = store->undoStack().undoCount();
    edit(a, "https://1");
    clock->advance(1);
    edit(a, "https://2");
    clock->advance(1);
    edit(a, "https://3");
    EXPECT_EQ(store->undoStack().undoCount(), start + 1);
    // The next edit comes 3.999 s after the first but 1.999 s after the third: the gap is measured
    // from the latest edit.
    clock->advance(1.999);
    edit(a, "https://4");
    EXPECT_EQ(store->undoStack().undoCount(), start + 1);  // the window slides
    // A gap of exactly 2 s is already too long, so the next edit starts a step.
    clock->advance(2);
    edit(a, "https://5");
    EXPECT_EQ(store->undoStack().undoCount(), start + 2);
}

TEST_F(UndoTest, AnotherKeyOrAKeylessChangeInterruptsTheRun) {
    const auto start = store->undoStack().undoCount();
    edit(a, "https://1");
    clock->advance(0.5);
    edit(b, "https://1");
    clock->advance(0.5);
    // Only 1 s after the last edit of a, yet a step of its own because b was edited in between: a,
    // b, a make 3.
    edit(a, "https://2");
    EXPECT_EQ(store->undoStack().undoCount(), start + 3);
    store->addEnvironment(makeEnvironment("E"));
    edit(a, "https://3");
    EXPECT_EQ(store->undoStack().undoCount(), start + 5);
}

TEST_F(UndoTest, AutosaveVersionAtMostEvery600Seconds) {
    // The first change after opening asked for one (the fixture's addCollection).
    ASSERT_EQ(autosaves(), 1u);
    edit(a, "https://1");  // 10 s later: none
    EXPECT_EQ(autosaves(), 1u);
    // 10 + 589.9 = 599.9 s since the version, just short of the limit.
    clock->advance(589.9);
    edit(b, "https://1");
    EXPECT_EQ(autosaves(), 1u);
    clock->advance(0.1);  // 600 s after the last version
    edit(a, "https://2");
    EXPECT_EQ(autosaves(), 2u);
    // A coalesced edit never asks for one.
    clock->advance(1);
    edit(a, "https://3");
    // With the 1 s above this makes 601 s since the second version, and the edit of b opens a new
    // step, so a third version is due.
    clock->advance(600);
    edit(b, "https://x");
    EXPECT_EQ(autosaves(), 3u);
}

TEST_F(UndoTest, TheUndoStackKeeps100Steps) {
    // With the fixture's own step this makes 102, of which the 100 newest remain.
    for (int i = 0; i < 101; ++i) store->addCollection(makeCollection("N" + std::to_string(i)));
    EXPECT_EQ(store->undoStack().undoCount(), 100u);
    for (int i = 0; i < 100; ++i) store->undo();
    EXPECT_FALSE(store->canUndo());
    // The fixture's collection and the first new one stay: that step fell off.
    EXPECT_EQ(store->workspace().collections.size(), 2u);
}

TEST_F(UndoTest, UndoRedoRoundTripAndANewChangeEmptiesRedo) {
    const Workspace before = store->workspace();
    edit(a, "https://changed");
    const Workspace after = store->workspace();
    EXPECT_EQ(store->undoLabel(), "Edit \u201C" "A\u201D");
    store->undo();
    EXPECT_EQ(store->workspace(), before);
    EXPECT_EQ(store->redoLabel(), "Edit \u201C" "A\u201D");
    store->redo();
    EXPECT_EQ(store->workspace(), after);
    store->undo();
    EXPECT_TRUE(store->canRedo());
    store->addEnvironment(makeEnvironment("E"));
    EXPECT_FALSE(store->canRedo());
    EXPECT_TRUE(store->hasPendingSave());
}

TEST_F(UndoTest, TheActiveEnvironmentSurvivesUndoWhenTheOlderWorkspaceHasIt) {
    auto one = store->addEnvironment(makeEnvironment("One"));
    auto two = store->addEnvironment(makeEnvironment("Two"));
    edit(a, "https://x");
    // Choosing an environment adds no step: the first undo below takes back the edit, the second
    // the adding of Two.
    store->setActiveEnvironment(two.id);
    store->undo();
    EXPECT_EQ(store->workspace().activeEnvironmentID, two.id);

    // The older workspace lacks the active one: its own active id applies.
    store->undo();  // before Two was added: only One, active
    EXPECT_EQ(store->workspace().activeEnvironmentID, one.id);
}

TEST_F(UndoTest, AGroupOfChangesIsOneStep) {
    const auto start = store->undoStack().undoCount();
    store->group("Import", [&] {
        store->addCollection(makeCollection("X"));
        store->addCollection(makeCollection("Y"));
        edit(a, "https://grouped");
    });
    EXPECT_EQ(store->undoStack().undoCount(), start + 1);
    EXPECT_EQ(store->undoLabel(), "Import");
    store->undo();
    EXPECT_EQ(store->workspace().collections.size(), 1u);
}

TEST_F(UndoTest, AGroupThatChangesNothingLeavesBothStacksAsTheyWere) {
    // With redo steps: they survive.
    edit(a, "https://1");
    store->undo();
    const auto undoCount = store->undoStack().undoCount();
    ASSERT_EQ(store->undoStack().redoCount(), 1u);
    // A new step would empty redo, so the redo step that survives shows that the group pushed
    // nothing.
    store->group("Nothing", [] {});
    EXPECT_EQ(store->undoStack().undoCount(), undoCount);
    EXPECT_EQ(store->undoStack().redoCount(), 1u);
    EXPECT_EQ(store->redoLabel(), "Edit \u201C" "A\u201D");
}

TEST_F(UndoTest, AGroupThatChangesNothingOnAFullUndoStackKeepsItsOldestStep) {
    while (store->undoStack().undoCount() < WorkspaceStore::undoLimit) store->addCollection(makeCollection("Fill"));
    // The workspace that the oldest step brings back.
    std::vector<std::string> labels;
    // Walks from the newest step to the oldest. The redo loop below then fills the stack again
    // before the group runs.
    while (store->canUndo()) {
        labels.push_back(*store->undoLabel());
        store->undo();
    }
    const Workspace oldest = store->workspace();
    while (store->canRedo()) store->redo();

    // A body that sets a value equal to the stored one changes nothing.
    store->group("Nothing", [&] { edit(a, store->request(a)->url); });
    ASSERT_EQ(store->undoStack().undoCount(), WorkspaceStore::undoLimit);
    std::vector<std::string> after;
    while (store->canUndo()) {
        after.push_back(*store->undoLabel());
        store->undo();
    }
    // Had the group pushed a step and dropped it again, the oldest one would have fallen off: one
    // label fewer, and a later workspace at the end.
    EXPECT_EQ(after, labels);
    EXPECT_EQ(store->workspace(), oldest);
}

TEST_F(UndoTest, AFailingGroupBodyStillEndsTheGroup) {
    const auto start = store->undoStack().undoCount();
    EXPECT_THROW(store->group("Failing", [&] {
        store->addCollection(makeCollection("X"));
        throw std::runtime_error("boom");
    }),
        std::runtime_error);
    // The exception leaves group(), but X stays added and counts as the group's one step.
    EXPECT_EQ(store->undoStack().undoCount(), start + 1);
    store->addCollection(makeCollection("Y"));  // grouping is off again
    EXPECT_EQ(store->undoStack().undoCount(), start + 2);
}

TEST_F(UndoTest, UndoAndRedoOfEmptyStacksDoNothing) {
    while (store->canUndo()) store->undo();
    const Workspace w = store->workspace();
    store->undo();
    EXPECT_EQ(store->workspace(), w);
    while (store->canRedo()) store->redo();
    store->redo();
    EXPECT_FALSE(store->canRedo());
    EXPECT_FALSE(store->redoLabel());
}
