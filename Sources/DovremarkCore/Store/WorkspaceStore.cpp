// The store as a whole: opening a folder, saving, look-ups, taking over outside changes,
// watching, and the changes that replace the whole document (undo, redo, versions). Mutators,
// restores and sample upgrades: WorkspaceStoreMutators.cpp.
#include "Store/WorkspaceStore.h"

#include <cstdlib>

#include "Platform/Text/Text.h"
#include "Store/SampleWorkspace.h"
#include "Store/WorkspaceRestore.h"

namespace dovremark {

namespace {

// Saves that find the document replaced by a writer without the lock, one after the other,
// before the save gives up.
constexpr int replacedSaveAttempts = 8;

// Sets a flag for the length of a scope.
struct Saving {
    explicit Saving(bool& flag) : flag(flag), was(flag) { flag = true; }
    ~Saving() { flag = was; }
    Saving(const Saving&) = delete;
    Saving& operator=(const Saving&) = delete;
    bool& flag;
    bool was;
};

struct SameTicket {
    bool operator()(const std::shared_ptr<Cancellable>& a, const std::shared_ptr<Cancellable>& b) const {
        return a == b;
    }
};

// A repeating timer on the main queue: each firing schedules the next until cancelled.
class RepeatingTimer final : public Cancellable {
public:
    void cancel() override {
        cancelled = true;
        if (next) next->cancel();
    }
    bool cancelled = false;
    std::shared_ptr<Cancellable> next;
};

} // namespace

// ---- Opening ----

WorkspaceStore::WorkspaceStore(std::string folderPath, Options options)
    : clock_(options.clock ? std::move(options.clock) : Clock::system()),
      mainQueue_(options.mainQueue ? std::move(options.mainQueue) : std::make_shared<NeverMainQueue>()),
      document_(std::move(folderPath), observers_),
      histories_(document_.folderPath(), observers_, mainQueue_, clock_),
      undo_(observers_),
      versions_(document_.folderPath(), observers_, clock_),
      preferences_(std::move(options.preferences)),
      self_(std::make_shared<WorkspaceStore*>(this)) {
    oauthTokens_ = std::make_shared<OAuth2TokenCache>(Files::join(document_.folderPath(), "oauth-tokens.json"));
    oauth_ = std::make_shared<OAuth2Service>(oauthTokens_, options.oauthTransport, Clock::function(clock_));
    workspace_ = document_.open();
    if (workspace_.collections.empty() && workspace_.environments.empty() && !document_.fileExists()) {
        workspace_ = starterWorkspace();
        scheduleSave();
    }
}

WorkspaceStore::~WorkspaceStore() {
    *self_ = nullptr;
    if (saveTask_) saveTask_->cancel();
    if (watchTimer_) watchTimer_->cancel();
}

std::string WorkspaceStore::defaultFolder() {
#if defined(__APPLE__)
    return Files::join(Files::homeFolder(), "Library/Application Support/Dovremark");
#else
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return Files::join(xdg, "Dovremark");
    return Files::join(Files::homeFolder(), ".local/share/Dovremark");
#endif
}

Workspace WorkspaceStore::starterWorkspace() { return SampleWorkspace::workspace(); }
APICollection WorkspaceStore::starterCollection() { return SampleWorkspace::collection(); }
const std::set<std::string>& WorkspaceStore::starterNames() { return SampleWorkspace::names(); }

std::optional<Date> WorkspaceStore::modificationDate(const std::string& path) {
    return Files::modificationDate(path);
}

Subscription WorkspaceStore::subscribe(Observer observer) { return observers_.subscribe(std::move(observer)); }

void WorkspaceStore::setWorkspace(Workspace workspace) {
    if (workspace == workspace_) return;
    noteChange([this, before = workspace_, workspace] { reapplyDocument(before, workspace); });
    assignWorkspace(std::move(workspace));
}

void WorkspaceStore::assignWorkspace(Workspace workspace) {
    ++generation_;
    observers_.assign(Property::workspace, workspace_, std::move(workspace));
    ++generation_;
}

// ---- Saving ----

bool WorkspaceStore::saveNow() {
    // Without the lock another store could write between our read and our rename: no save.
    Files::FileLock lock(document_.lockFilePath());
    if (!lock.held()) return document_.lockFailed(lock.error());
    Saving saving(saving_);
    for (int attempt = 1;; ++attempt) {
        takeOverDocument();
        switch (writeDocument()) {
        case WorkspaceDocument::WriteResult::written: return true;
        case WorkspaceDocument::WriteResult::failed: return false;
        case WorkspaceDocument::WriteResult::replaced:
            if (attempt >= replacedSaveAttempts) return document_.replacedTooOften();
            break;  // take over what the other writer wrote, make the changes again on top
        }
    }
}

bool WorkspaceStore::edit(const std::function<void()>& body) {
    // The body does not run when the change could not be saved: nothing to take back.
    Files::FileLock lock(document_.lockFilePath());
    if (!lock.held()) return document_.lockFailed(lock.error());
    Saving saving(saving_);
    for (int attempt = 1;; ++attempt) {
        takeOverDocument();
        // A document on disk that does not decode may hold another store's saved changes that
        // this one never saw: writing over it (even after setting it aside) would drop them.
        if (document_.refusesEdits()) return false;
        const Mark before = mark();
        const std::uint64_t changes = changeCount_;
        ++editing_;
        try {
            body();
        } catch (...) {
            --editing_;
            restore(before);
            throw;
        }
        --editing_;
        if (changeCount_ == changes) return true;
        const auto result = writeDocument();
        if (result == WorkspaceDocument::WriteResult::written) return true;
        restore(before);
        if (result == WorkspaceDocument::WriteResult::failed) return false;
        // A writer without the lock replaced the document: run the body again on that one.
        if (attempt >= replacedSaveAttempts) return document_.replacedTooOften();
    }
}

WorkspaceDocument::WriteResult WorkspaceStore::writeDocument() {
    const auto result = document_.write(workspace_);
    if (result == WorkspaceDocument::WriteResult::written) {
        unsaved_ = false;
        pendingChanges_.clear();
        pendingMark_.reset();
    }
    return result;
}

// ---- Changes not saved yet ----

void WorkspaceStore::restore(const Mark& mark) {
    assignWorkspace(mark.workspace);
    undo_.restore(mark.undo);
}

void WorkspaceStore::noteChange(std::function<void()> replay) {
    ++changeCount_;
    if (editing_ > 0 || replaying_) return;  // edit() keeps its body; a replay is kept already
    if (!pendingMark_) pendingMark_ = mark();
    pendingChanges_.push_back(std::move(replay));
}

void WorkspaceStore::scheduleSave() {
    unsaved_ = true;
    if (replaying_ && saving_) return;  // changes made again inside a save are written by it
    if (saveTask_) saveTask_->cancel();
    std::weak_ptr<WorkspaceStore*> weak = self_;
    auto task = mainQueue_->schedule(saveDelay, [weak] {
        auto self = weak.lock();
        if (!self || !*self) return;
        WorkspaceStore& store = **self;
        store.observers_.assign(Property::saveTask, store.saveTask_, std::shared_ptr<Cancellable>(), SameTicket{});
        store.saveNow();
    });
    observers_.assign(Property::saveTask, saveTask_, std::move(task), SameTicket{});
}

void WorkspaceStore::cancelPendingSave() {
    if (!saveTask_) return;
    saveTask_->cancel();
    observers_.assign(Property::saveTask, saveTask_, std::shared_ptr<Cancellable>(), SameTicket{});
}

bool WorkspaceStore::flushPendingSave() {
    cancelPendingSave();
    if (!unsaved_) return true;
    return saveNow();
}

// ---- Look-ups ----

std::optional<APICollection> WorkspaceStore::collection(const UUID& id) const {
    if (auto i = Tree::collectionIndex(workspace_, id)) return workspace_.collections[*i];
    return std::nullopt;
}

std::optional<APIRequest> WorkspaceStore::request(const UUID& id) const {
    if (auto placed = index().request(id)) return *placed->request;
    return std::nullopt;
}

std::optional<APICollection> WorkspaceStore::collectionContaining(const UUID& requestID) const {
    const WorkspaceIndex& i = index();
    if (auto placed = i.request(requestID)) return i.workspace().collections[placed->collection];
    return std::nullopt;
}

std::optional<std::pair<APICollection, Folder>> WorkspaceStore::folder(const UUID& id) const {
    const WorkspaceIndex& i = index();
    if (auto placed = i.folder(id)) return std::make_pair(i.workspace().collections[placed->collection], *placed->folder);
    return std::nullopt;
}

const WorkspaceIndex& WorkspaceStore::index() const {
    if (index_ && indexGeneration_ == generation_) return *index_;
    // The index holds a copy of the collections, so any change of them since it was built left
    // them in other storage; a change of the environments alone needs no new walk, and an
    // update walks only the trees that changed.
    if (!index_) {
        index_ = std::make_unique<WorkspaceIndex>(workspace_);
    } else if (!index_->workspace().collections.sharesStorageWith(workspace_.collections)) {
        index_->update(workspace_);
    }
    indexGeneration_ = generation_;
    return *index_;
}

std::optional<APIEnvironment> WorkspaceStore::activeEnvironment() const {
    if (!workspace_.activeEnvironmentID) return std::nullopt;
    for (const auto& e : workspace_.environments)
        if (e.id == *workspace_.activeEnvironmentID) return e;
    return std::nullopt;
}

VariableResolver WorkspaceStore::resolver(const APIRequest& request) const {
    const auto environment = activeEnvironment();
    const auto collection = collectionContaining(request.id);
    auto scopes = resolutionScopes(environment ? &*environment : nullptr, collection ? &*collection : nullptr);
    VariableResolver::ResponseLookup lookup;
    if (collection)
        lookup = histories_.chainLookup(collection->items);
    else
        lookup = [](std::string_view) -> std::shared_ptr<const StoredResponse> { return nullptr; };
    return VariableResolver(std::move(scopes), std::move(lookup), Clock::function(clock_));
}

// ---- Outside changes ----

bool WorkspaceStore::takeOverDocument() {
    auto outside = document_.readOutsideChange(pendingMark_ ? pendingMark_->workspace : workspace_);
    if (!outside) return false;
    // The unsaved changes are taken back, the document taken over, and the changes made again
    // on top of it, so that neither side's work is lost.
    std::vector<std::function<void()>> replays = std::move(pendingChanges_);
    pendingChanges_.clear();
    const bool hadUnsaved = pendingMark_.has_value() || !replays.empty();
    if (pendingMark_) restore(*pendingMark_);
    pendingMark_.reset();
    // A store whose document is the one it last wrote drops nothing by taking over.
    const Date at = now();
    if (versions_.takeOverVersionDue(at, hadUnsaved)) {
        snapshotVersion("Before external change");
        versions_.tookOverVersion(at);
    }
    checkpoint("External Change");
    assignWorkspace(std::move(outside->workspace));
    // Our changes made again win over the outside document where both changed one item: that
    // document is kept as a version first.
    if (!replays.empty()) snapshotVersion("Before external change");
    document_.tookOver(outside->fingerprint);
    preloadHistory();
    if (!replays.empty()) {
        pendingMark_ = mark();
        replaying_ = true;
        try {
            for (const auto& replay : replays) replay();
        } catch (...) {
            replaying_ = false;
            pendingChanges_ = std::move(replays);
            throw;
        }
        replaying_ = false;
        pendingChanges_ = std::move(replays);
    }
    return true;
}

void WorkspaceStore::reloadIfChanged() {
    document_.recheck();
    takeOverDocument();
    histories_.reloadChanged();
}

void WorkspaceStore::startWatching() {
    if (watchTimer_) watchTimer_->cancel();
    auto timer = std::make_shared<RepeatingTimer>();
    std::weak_ptr<WorkspaceStore*> weak = self_;
    std::weak_ptr<MainQueue> queue = mainQueue_;
    // The firing re-arms itself through a shared function that the timer does not own.
    auto fire = std::make_shared<std::function<void()>>();
    std::weak_ptr<std::function<void()>> weakFire = fire;
    *fire = [weak, queue, timer, weakFire] {
        if (timer->cancelled) return;
        auto self = weak.lock();
        if (!self || !*self) return;
        (*self)->reloadIfChanged();
        if (timer->cancelled) return;
        auto q = queue.lock();
        auto f = weakFire.lock();
        if (q && f) timer->next = q->schedule(watchInterval, [f] { (*f)(); });
    };
    watchFire_ = fire;
    timer->next = mainQueue_->schedule(watchInterval, [fire] { (*fire)(); });
    std::shared_ptr<Cancellable> asCancellable = timer;
    observers_.assign(Property::watchTimer, watchTimer_, std::move(asCancellable), SameTicket{});
}

// ---- Undo and redo ----

void WorkspaceStore::checkpoint(const std::string& label, const std::optional<std::string>& key) {
    const Date at = now();
    undo_.checkpoint(workspace_, label, key, at, [&] {
        if (versions_.autosaveDue(at)) snapshotVersion("Autosave");
    });
}

void WorkspaceStore::group(const std::string& label, const std::function<void()>& body) {
    const Workspace kept = workspace_;
    UndoStack::State before = undo_.state();
    checkpoint(label);
    undo_.beginGroup();
    try {
        body();
    } catch (...) {
        undo_.endGroup(std::move(before), workspace_ == kept);
        throw;
    }
    undo_.endGroup(std::move(before), workspace_ == kept);
}

void WorkspaceStore::undo() {
    if (auto step = undo_.undo(workspace_)) apply(std::move(*step));
}

void WorkspaceStore::redo() {
    if (auto step = undo_.redo(workspace_)) apply(std::move(*step));
}

void WorkspaceStore::apply(Workspace workspace) {
    const auto noted = workspace_.activeEnvironmentID;
    if (noted) {
        for (const auto& e : workspace.environments) {
            if (e.id == *noted) {
                workspace.activeEnvironmentID = noted;
                break;
            }
        }
    }
    noteChange([this, before = workspace_, workspace] { reapplyDocument(before, workspace); });
    assignWorkspace(std::move(workspace));
    undo_.endCoalescing();
    preloadHistory();
    scheduleSave();
}

void WorkspaceStore::reapplyDocument(const Workspace& before, const Workspace& after) {
    const WorkspaceRestore::StepLines lines = WorkspaceRestore::stepLines(before, after);
    if (lines.empty()) return;
    change([&] { WorkspaceRestore::reapply(workspace_, lines, after); });
}

// ---- Versions ----

void WorkspaceStore::snapshotVersion(const std::string& reason) {
    std::string bytes;
    try {
        bytes = document_.encode(workspace_);
    } catch (const std::exception&) {
        return;
    }
    versions_.take(workspace_, std::move(bytes), reason);
}

void WorkspaceStore::snapshotVersionIfEdited(const UUID& requestID) {
    auto current = request(requestID);
    if (current && versions_.editedSinceLast(*current)) snapshotVersion(text::quotedName("Edited ", current->name));
}

void WorkspaceStore::restoreVersion(const WorkspaceVersion& version) {
    Workspace restored = versions_.archive().load(version);
    snapshotVersion("Before restoring a version");
    checkpoint("Restore Version");
    apply(std::move(restored));
}

} // namespace dovremark
