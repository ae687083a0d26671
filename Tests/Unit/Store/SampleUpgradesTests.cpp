// The sample upgrades on a workspace started with the legacy sample content: the reset that runs
// once per user and the migration of the legacy "Getting Started" collection.
#include "Platform/System/Preferences.h"
#include "Support/StoreTestSupport.h"

using namespace dovremark;
using namespace dovremark::storetest;

namespace {

// Read anew on each call, so a test can edit its copy of the text without affecting the others.
std::string legacyDocument() { return readFile(std::string(DOVREMARK_FIXTURES) + "/legacy/workspace.json"); }

std::vector<std::string> collectionNames(const Workspace& w) {
    std::vector<std::string> out;
    for (const auto& c : w.collections) out.push_back(c.name);
    return out;
}

std::vector<std::string> environmentNames(const Workspace& w) {
    std::vector<std::string> out;
    for (const auto& e : w.environments) out.push_back(e.name);
    return out;
}

// The texts must be valid UUIDs, since each result is dereferenced at once while the constants are
// set up, before a test could report a failure.
const UUID legacyRequest = *UUID::parse("B0000000-0000-4000-8000-000000000002");
const UUID quickFetch = *UUID::parse("B0000000-0000-4000-8000-000000000007");
const UUID staging = *UUID::parse("E0000000-0000-4000-8000-000000000001");

} // namespace

class SampleUpgradesTest : public StoreFixture {
protected:
    // The document is written before the store is created, so that the store loads it on opening.
    // Each call overwrites the same file; tests that call it in a loop clear `stores` at the end
    // of each pass. The returned reference ends with that.
    WorkspaceStore& openLegacy(std::optional<std::string> document = std::nullopt, bool recordHistories = true) {
        writeFile(path("workspace.json"), document ? *document : legacyDocument());
        WorkspaceStore::Options options;
        // The store shares the fixture's clock, queue and preferences, so a test can move time and
        // can set or read the recorded generation from outside.
        options.clock = clock;
        options.mainQueue = queue;
        options.preferences = preferences;
        stores.push_back(std::make_unique<WorkspaceStore>(folder, options));
        WorkspaceStore& store = *stores.back();
        // A history file for a legacy request and one for the user's "Quick Fetches".
        if (recordHistories) {
            for (const UUID& id : {legacyRequest, quickFetch}) store.recordAndFlush(makeResponse(id));
        }
        return store;
    }
    std::size_t versionsWith(WorkspaceStore& store, const std::string& reason) {
        std::size_t n = 0;
        for (const auto& v : store.versions().list()) n += v.reason == reason;
        return n;
    }
    void SetUp() override {
        StoreFixture::SetUp();
        // Runs after the base set-up because the path comes from the base fixture. Creating the
        // object writes no file, which the migration test relies on when it checks that none
        // exists.
        preferences = std::make_shared<Preferences>(preferencesPath());
    }
    std::string preferencesPath() const { return path("config/Dovremark/preferences.json"); }
    std::shared_ptr<Preferences> preferences;
};

TEST_F(SampleUpgradesTest, MigrationReplacesTheLegacyCollectionAndEnvironment) {
    WorkspaceStore& store = openLegacy();
    const auto undo = store.undoStack().undoCount();
    store.migrateLegacyStarterIfNeeded();
    const Workspace& w = store.workspace();
    // The legacy order is Mine, Getting Started, Quick Fetches. The migration takes out the second
    // and puts the new sample in front; Quick Fetches stays, unlike in the reset.
    EXPECT_EQ(collectionNames(w), (std::vector<std::string>{"DummyJSON", "Mine", "Quick Fetches"}));
    EXPECT_EQ(environmentNames(w), (std::vector<std::string>{"Staging", "DummyJSON"}));
    // The removed "Local" was active: the appended sample environment is active now.
    EXPECT_EQ(w.activeEnvironmentID, w.environments[1].id);
    // The upgrade adds no undo step; the way back to the former content is the version checked
    // next.
    EXPECT_EQ(store.undoStack().undoCount(), undo);
    EXPECT_EQ(versionsWith(store, "Before updating the sample"), 1u);
    EXPECT_EQ(decodeWorkspaceDocument(readFile(path("workspace.json"))), w);  // saved at once
    // The history of the removed request leaves the cache; its file waits for the pruning.
    EXPECT_FALSE(store.history().count(legacyRequest));
    EXPECT_TRUE(Files::exists(store.histories().filePath(legacyRequest)));
    // The version holds the content from before the upgrade, where the legacy collection stood at
    // index 1.
    EXPECT_EQ(store.versions().load(store.versions().list().front()).collections[1].name, "Getting Started");
    // The preference is not the migration's.
    EXPECT_EQ(preferences->integer("starterVersion"), 0);
    EXPECT_FALSE(Files::exists(preferencesPath()));

    // A second call finds nothing to do.
    const Workspace done = w;
    // The number of versions is compared too: a run that rebuilt equal content would go unnoticed
    // in the workspace but would leave another version.
    const auto versions = store.versions().list().size();
    store.migrateLegacyStarterIfNeeded();
    EXPECT_EQ(store.workspace(), done);
    EXPECT_EQ(store.versions().list().size(), versions);
}

TEST_F(SampleUpgradesTest, MigrationLeavesCollectionsThatAreNotTheLegacySample) {
    struct Case {
        const char* what;
        std::string from, to;
    };
    // Each case changes one detail of the legacy sample: a query added to a path, a different
    // path, or just the case of one letter in the name. Any one of them must be enough to leave
    // the collection alone.
    const std::vector<Case> cases{
        {"a path with a query", "\"url\": \"/anything\"", "\"url\": \"/anything?x=1\""},
        {"another path", "\"url\": \"/post\"", "\"url\": \"/status/418\""},
        {"another name", "\"name\": \"Getting Started\"", "\"name\": \"Getting started\""},
    };
    for (const auto& c : cases) {
        std::string document = legacyDocument();
        auto at = document.find(c.from);
        // Guards against a changed fixture: without the text, the replacement would throw, and a
        // case that edited nothing would test nothing.
        ASSERT_NE(at, std::string::npos) << c.what;
        document.replace(at, c.from.size(), c.to);
        WorkspaceStore& store = openLegacy(document);
        const Workspace before = store.workspace();
        store.migrateLegacyStarterIfNeeded();
        EXPECT_EQ(store.workspace(), before) << c.what;
        EXPECT_EQ(versionsWith(store, "Before updating the sample"), 0u) << c.what;
        // Ends this store before the next pass writes the same workspace file.
        stores.clear();
    }
    // An empty "Getting Started" is no legacy sample either.
    WorkspaceStore& store = open();
    store.addCollection(makeCollection("Getting Started", {CollectionItem(makeFolder("Empty"))}));
    const Workspace before = store.workspace();
    store.migrateLegacyStarterIfNeeded();
    EXPECT_EQ(store.workspace(), before);
}

TEST_F(SampleUpgradesTest, MigrationAddsNoSecondSampleAndMayLeaveNoEnvironmentActive) {
    WorkspaceStore& store = openLegacy();
    store.addCollection(makeCollection("DummyJSON"));
    store.addEnvironment(makeEnvironment("DummyJSON"));
    auto local = makeEnvironment("Local", {KeyValue::make("baseUrl", "http://localhost")});
    store.addEnvironment(local);
    // The sample's names are taken already, so nothing is added, and the existing DummyJSON
    // collection keeps its last place instead of moving to the front.
    store.migrateLegacyStarterIfNeeded();
    const Workspace& w = store.workspace();
    EXPECT_EQ(collectionNames(w), (std::vector<std::string>{"Mine", "Quick Fetches", "DummyJSON"}));
    // The token-only "Local" is gone, the one with a base URL stays.
    EXPECT_EQ(environmentNames(w), (std::vector<std::string>{"Staging", "DummyJSON", "Local"}));
    // The legacy Local was the active environment. Since no sample environment was appended, there
    // is none to take over.
    EXPECT_EQ(w.activeEnvironmentID, std::nullopt);
}

TEST_F(SampleUpgradesTest, DroppingHistoriesNotifiesAlsoWhenNoneWasCached) {
    using P = WorkspaceStore::Property;
    // Both upgrades have the same signature, so member pointers let one loop put them through the
    // same checks.
    const std::vector<std::pair<const char*, void (WorkspaceStore::*)()>> upgrades{
        {"reset", &WorkspaceStore::resetStarterIfOutdated}, {"migration", &WorkspaceStore::migrateLegacyStarterIfNeeded}};
    for (const auto& [what, upgrade] : upgrades) {
        // Without recorded responses the cache starts empty, so a notification sent only when an
        // entry was erased would be missing here.
        WorkspaceStore& store = openLegacy(std::nullopt, false);
        ASSERT_TRUE(store.history().empty()) << what;
        int willChange = 0, didChange = 0;
        auto subscription = store.subscribe([&](P p, ChangePhase phase) {
            if (p != P::history) return;
            (phase == ChangePhase::willChange ? willChange : didChange) += 1;
        });
        (store.*upgrade)();
        // The number of notifications is left open, but there must be at least one, and each
        // willChange needs its didChange.
        EXPECT_GE(didChange, 1) << what;
        EXPECT_EQ(willChange, didChange) << what;
        EXPECT_TRUE(store.history().empty()) << what;
        // The subscription is ended before the store it belongs to is destroyed.
        subscription.reset();
        stores.clear();
    }
}

TEST_F(SampleUpgradesTest, ResetRunsOncePerUser) {
    WorkspaceStore& store = openLegacy();
    const auto undo = store.undoStack().undoCount();
    store.resetStarterIfOutdated();
    const Workspace& w = store.workspace();
    // The reset goes further than the migration: Quick Fetches is removed as well, and the sample
    // environment goes to the front instead of the end.
    EXPECT_EQ(collectionNames(w), (std::vector<std::string>{"DummyJSON", "Mine"}));
    EXPECT_EQ(environmentNames(w), (std::vector<std::string>{"DummyJSON", "Staging"}));
    EXPECT_EQ(w.activeEnvironmentID, w.environments[0].id);
    EXPECT_EQ(preferences->integer("starterVersion"), 2);
    // Mode 0600 lets only the owner read and write the preferences.
    EXPECT_EQ(mode(preferencesPath()), 0600u);
    EXPECT_EQ(store.undoStack().undoCount(), undo);
    EXPECT_EQ(versionsWith(store, "Before updating the sample"), 1u);
    EXPECT_EQ(decodeWorkspaceDocument(readFile(path("workspace.json"))), w);
    for (const UUID& id : {legacyRequest, quickFetch}) {
        EXPECT_FALSE(store.history().count(id));
        EXPECT_TRUE(Files::exists(store.histories().filePath(id)));
    }

    // Once only: a second call changes and writes nothing.
    const std::string saved = readFile(path("workspace.json"));
    const auto versions = store.versions().list().size();
    // The first run removed a collection with this name, so its survival shows that the second
    // call is skipped. The file text was read before this addition, so the last check would also
    // notice a save made by the second call.
    store.addCollection(makeCollection("Quick Fetches"));
    clock->advance(1);
    const Workspace now = store.workspace();
    store.resetStarterIfOutdated();
    EXPECT_EQ(store.workspace(), now);
    EXPECT_EQ(store.versions().list().size(), versions);
    EXPECT_EQ(readFile(path("workspace.json")), saved);
}

TEST_F(SampleUpgradesTest, ResetKeepsAnEnvironmentNamedLocalThatIsNotTheLegacyOne) {
    // Generation 1 is below the current 2, so the reset still runs.
    preferences->setInteger("starterVersion", 1);
    WorkspaceStore& store = openLegacy();
    auto local = makeEnvironment("Local", {KeyValue::make("baseUrl", "http://localhost")});
    store.addEnvironment(local);
    store.addEnvironment(makeEnvironment("DummyJSON", {KeyValue::make("anything", "x")}));
    store.resetStarterIfOutdated();
    // Local has a base URL and stays, unchanged. The added DummyJSON does not lead to two entries:
    // one of that name remains, in first place.
    EXPECT_EQ(environmentNames(store.workspace()), (std::vector<std::string>{"DummyJSON", "Staging", "Local"}));
    EXPECT_EQ(store.workspace().environments[2], local);
}

TEST_F(SampleUpgradesTest, ResetDoesNothingForTheCurrentGenerationOrLater) {
    // 2 is the current generation and 7 a later one, so the check must be for at least 2 and not
    // for equality; otherwise a later generation would be reset.
    for (std::int64_t generation : {2, 7}) {
        preferences->setInteger("starterVersion", generation);
        WorkspaceStore& store = openLegacy();
        const Workspace before = store.workspace();
        const std::string saved = readFile(path("workspace.json"));
        store.resetStarterIfOutdated();
        EXPECT_EQ(store.workspace(), before);
        EXPECT_EQ(readFile(path("workspace.json")), saved);
        EXPECT_EQ(versionsWith(store, "Before updating the sample"), 0u);
        stores.clear();
    }
}

TEST_F(SampleUpgradesTest, ResetThatCannotRecordItselfChangesNothing) {
    // A file where the preferences folder should be.
    writeFile(path("config"), "not a folder");
    WorkspaceStore& store = openLegacy();
    const Workspace before = store.workspace();
    // The preferences cannot be written below a plain file. As neither the content nor the list of
    // versions may change then, the reset has to record its generation before it touches either.
    store.resetStarterIfOutdated();
    EXPECT_EQ(store.workspace(), before);
    EXPECT_EQ(versionsWith(store, "Before updating the sample"), 0u);
}

TEST_F(SampleUpgradesTest, UndoAfterAnUpgradeGoesBackToTheStepBeforeIt) {
    WorkspaceStore& store = openLegacy();
    store.addCollection(makeCollection("Extra"));
    store.resetStarterIfOutdated();
    // The reset is not a step, so the latest one is still the addition of Extra. Undo returns to
    // the workspace from before that step, which also takes back what the reset did.
    store.undo();
    // The step before the reset was the "Extra" collection: undoing it gives the legacy content.
    EXPECT_EQ(collectionNames(store.workspace()), (std::vector<std::string>{"Mine", "Getting Started", "Quick Fetches"}));
}
