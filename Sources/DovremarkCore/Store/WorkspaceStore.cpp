// The store as a whole: opening a folder, saving, look-ups, taking over outside changes,
// watching, undo and redo, and versions. Mutators: WorkspaceStoreMutators.cpp; histories and
// the resolver: WorkspaceStoreHistory.cpp.
#include "Store/WorkspaceStore.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "Platform/JSON/StoreJSON.h"
#include "Platform/System/Memory.h"
#include "Platform/Text/Text.h"
#include "Store/SampleWorkspace.h"

namespace dovremark {

namespace {

constexpr std::string_view savePrefix = "Couldn't save workspace: ";
// Temporary files of our atomic writes older than this were left by a process that was killed.
constexpr double staleTemporaryAge = 60.0;  // seconds
// Saves that find the document replaced by a writer without the lock, one after the other,
// before the save gives up.
constexpr int replacedSaveAttempts = 8;

double secondsBetween(Date later, Date earlier) {
    return std::chrono::duration<double>(later - earlier).count();
}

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

// MARK: - Opening

WorkspaceStore::WorkspaceStore(std::string folderPath, Options options)
    : folderPath_(std::move(folderPath)),
      clock_(options.clock ? std::move(options.clock) : Clock::system()),
      mainQueue_(options.mainQueue ? std::move(options.mainQueue) : std::make_shared<NeverMainQueue>()),
      versions_(Files::join(folderPath_, "versions")),
      preferences_(std::move(options.preferences)),
      self_(std::make_shared<WorkspaceStore*>(this)),
      writer_(std::make_shared<HistoryWriter>()) {
    oauthTokens_ = std::make_shared<OAuth2TokenCache>(Files::join(folderPath_, "oauth-tokens.json"));
    oauth_ = std::make_shared<OAuth2Service>(oauthTokens_, options.oauthTransport, Clock::function(clock_));

    try {
        Files::createDirectories(historyFolderPath());
    } catch (const std::exception&) {
        // History writes fail later in their turn; the workspace can still be read.
    }
    checkFolder();
    for (const auto& folder : {folderPath_, historyFolderPath(), versions_.folderPath()})
        Files::removeStaleTemporaries(folder, staleTemporaryAge);

    const std::string path = workspaceFilePath();
    bool unreadable = false;
    const std::string kept = " The file was kept as it is.";
    try {
        if (auto contents = Files::readPadded(path)) {
            try {
                const std::size_t size = contents->bytes.size;
                StoreJSON::Document document(contents->bytes.view(), Files::readPadding);
                // The parsed form holds everything decoding reads: the bytes go first.
                contents->bytes.storage.reset();
                workspace_ = decodeWorkspace(document.root());
                openedSize_ = size;
                watchedModification_ = contents->identity;
            } catch (const Error& e) {
                unreadable = true;
                documentProblem_ = "\u201C" + path + "\u201D is not a workspace document: " + e.description() + kept;
            } catch (const std::exception& e) {
                unreadable = true;
                documentProblem_ = "\u201C" + path + "\u201D is not a workspace document: " + e.what() + kept;
            }
        }
    } catch (const FileError& e) {
        unreadable = true;  // it exists (a folder in the way, no access, an I/O error)
        documentProblem_ = "\u201C" + path + "\u201D could not be read: " + std::strerror(e.code()) + "." + kept;
    }
    // The parser's buffers have grown to the whole document; a session reads nothing that
    // large again unless the document changes on disk.
    StoreJSON::releaseThreadBuffers();
    if (unreadable) {
        workspace_ = Workspace{};
        documentUnreadable_ = true;
    }
    if (workspace_.collections.empty() && workspace_.environments.empty() && !Files::exists(path)) {
        workspace_ = starterWorkspace();
        scheduleSave();
    }
}

WorkspaceStore::~WorkspaceStore() {
    *self_ = nullptr;
    if (saveTask_) saveTask_->cancel();
    if (watchTimer_) watchTimer_->cancel();
    writer_.reset();  // finishes queued history writes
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
const std::set<std::string>& WorkspaceStore::starterNames() {
    static const std::set<std::string> names{"Getting Started", "Quick Fetches", "DummyJSON"};
    return names;
}

std::optional<Date> WorkspaceStore::modificationDate(const std::string& path) {
    return Files::modificationDate(path);
}

Subscription WorkspaceStore::subscribe(Observer observer) { return observers_.subscribe(std::move(observer)); }

std::string WorkspaceStore::workspaceFilePath() const { return Files::join(folderPath_, "workspace.json"); }
std::string WorkspaceStore::lockFilePath() const { return Files::join(folderPath_, ".workspace.lock"); }
std::string WorkspaceStore::historyLockFilePath() const { return Files::join(folderPath_, ".history.lock"); }
std::string WorkspaceStore::historyFolderPath() const { return Files::join(folderPath_, "history"); }
std::string WorkspaceStore::historyFilePath(const UUID& requestID) const {
    return Files::join(historyFolderPath(), RequestHistory::fileName(requestID));
}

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

// MARK: - Saving

bool WorkspaceStore::saveFailed(const std::string& reason) {
    observers_.assign(Property::lastError, lastError_, std::optional<std::string>(std::string(savePrefix) + reason));
    return false;
}

bool WorkspaceStore::lockFailed(int code) {
    return saveFailed("the lock file \u201C" + lockFilePath() + "\u201D could not be taken: " + std::strerror(code) + ".");
}

bool WorkspaceStore::saveNow() {
    // Without the lock another store could write between our read and our rename: no save.
    Files::FileLock lock(lockFilePath());
    if (!lock.held()) return lockFailed(lock.error());
    Saving saving(saving_);
    for (int attempt = 1;; ++attempt) {
        takeOverDocument();
        switch (writeDocument()) {
        case WriteResult::written: return true;
        case WriteResult::failed: return false;
        case WriteResult::replaced:
            if (attempt >= replacedSaveAttempts) return replacedTooOften();
            break;  // take over what the other writer wrote, make the changes again on top
        }
    }
}

bool WorkspaceStore::replacedTooOften() {
    return saveFailed("\u201C" + workspaceFilePath() + "\u201D kept being replaced by another program while it was saved.");
}

bool WorkspaceStore::edit(const std::function<void()>& body) {
    // The body does not run when the change could not be saved: nothing to take back.
    Files::FileLock lock(lockFilePath());
    if (!lock.held()) return lockFailed(lock.error());
    Saving saving(saving_);
    for (int attempt = 1;; ++attempt) {
        takeOverDocument();
        // A document on disk that does not decode may hold another store's saved changes that
        // this one never saw: writing over it (even after setting it aside) would drop them.
        if (undecodableOnDisk_ && Files::identity(workspaceFilePath()) == undecodableOnDisk_) {
            observers_.assign(Property::lastError, lastError_,
                std::optional<std::string>("Couldn't read workspace: " + undecodableProblem_));
            return false;
        }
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
        const WriteResult result = writeDocument();
        if (result == WriteResult::written) return true;
        restore(before);
        if (result == WriteResult::failed) return false;
        // A writer without the lock replaced the document: run the body again on that one.
        if (attempt >= replacedSaveAttempts) return replacedTooOften();
    }
}

WorkspaceStore::WriteResult WorkspaceStore::writeDocument() {
    const std::string path = workspaceFilePath();
    auto failed = [this](const std::string& reason) {
        saveFailed(reason);
        return WriteResult::failed;
    };
    if (documentUnreadable_) {
        if (Files::exists(path))
            return failed("the existing file \u201C" + path +
                          "\u201D could not be read, so it was kept as it is and not replaced.");
        documentUnreadable_ = false;  // the unread document has gone: nothing can be lost now
    }
    EncodedDocument document;
    try {
        document = encoder_.encode(workspace_);
    } catch (const Error& e) {
        return failed(e.description());
    } catch (const std::exception& e) {
        return failed(e.what());
    }
    // A document that did not decode is kept beside the new one, never written over.
    if (undecodableOnDisk_) {
        if (Files::identity(path) == undecodableOnDisk_) {
            try {
                Files::moveAside(path);
            } catch (const Error& e) {
                return failed(e.description());
            }
            observers_.assign(Property::watchedModification, watchedModification_,
                std::optional<Files::ModificationIdentity>());
        }
        undecodableOnDisk_.reset();
    }
    std::optional<Files::ModificationIdentity> written;
    try {
        // The rename goes ahead only over the file this store last saw.
        const auto parts = document.parts();
        written = Files::writeAtomicallyIf(path, parts, [&] { return Files::identity(path) == watchedModification_; });
    } catch (const Error& e) {
        return failed(e.description());
    }
    if (!written) return WriteResult::replaced;
    unsaved_ = false;
    pendingChanges_.clear();
    pendingMark_.reset();
    openedSize_.reset();
    observers_.assign(Property::lastWrittenData, lastWrittenData_,
        std::optional<DocumentFingerprint>(DocumentFingerprint::of(document)));
    observers_.assign(Property::watchedModification, watchedModification_,
        std::optional<Files::ModificationIdentity>(*written));
    return WriteResult::written;
}

bool WorkspaceStore::ownWrite(std::string_view bytes) {
    if (!lastWrittenData_ && openedSize_ && bytes.size() == *openedSize_) {
        // The document read at opening, unchanged since unless by changes not saved yet. Its
        // bytes are those the writer gives for what was read, unless another writer laid it
        // out otherwise (then of another size, almost always, and the outside write is taken
        // over as a change, which changes nothing).
        const Workspace& opened = pendingMark_ ? pendingMark_->workspace : workspace_;
        try {
            EncodedDocument document = encoder_.encode(opened);
            if (document.size() == *openedSize_) lastWrittenData_ = DocumentFingerprint::of(document);
        } catch (const std::exception&) {
        }
        openedSize_.reset();
    }
    return lastWrittenData_ && lastWrittenData_->matches(bytes);
}

// MARK: - Changes not saved yet

WorkspaceStore::Mark WorkspaceStore::mark() const { return Mark{workspace_, undoStack_, redoStack_, coalescing_}; }

void WorkspaceStore::restore(const Mark& mark) {
    assignWorkspace(mark.workspace);
    observers_.assignAlways(Property::undoStack, undoStack_, mark.undoStack);
    observers_.assignAlways(Property::redoStack, redoStack_, mark.redoStack);
    observers_.assignAlways(Property::coalescing, coalescing_, mark.coalescing);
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

// MARK: - Look-ups

std::optional<APICollection> WorkspaceStore::collection(const UUID& id) const {
    for (const auto& c : workspace_.collections)
        if (c.id == id) return c;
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

// MARK: - Outside changes

bool WorkspaceStore::takeOverDocument() {
    const std::string path = workspaceFilePath();
    auto current = Files::identity(path);
    if (current == watchedModification_) return false;
    observers_.assign(Property::watchedModification, watchedModification_, current);
    std::optional<Files::Contents> contents;
    try {
        contents = Files::read(path);
    } catch (const std::exception&) {
    }
    if (!contents) return false;
    // The identity of the bytes actually read, from the same descriptor.
    observers_.assign(Property::watchedModification, watchedModification_,
        std::optional<Files::ModificationIdentity>(contents->identity));
    if (ownWrite(contents->bytes)) return false;
    std::optional<Workspace> decoded;
    std::string problem;
    try {
        decoded = decodeWorkspaceDocument(contents->bytes, Files::paddingOf(contents->bytes));
    } catch (const Error& e) {
        problem = e.description();
    } catch (const std::exception& e) {
        problem = e.what();
    }
    if (!decoded) {
        undecodableOnDisk_ = contents->identity;
        undecodableProblem_ = "\u201C" + path + "\u201D is not a workspace document: " + problem +
            " The file was kept as it is.";
        return false;
    }
    // The unsaved changes are taken back, the document taken over, and the changes made again
    // on top of it, so that neither side's work is lost.
    std::vector<std::function<void()>> replays = std::move(pendingChanges_);
    pendingChanges_.clear();
    const bool hadUnsaved = pendingMark_.has_value() || !replays.empty();
    if (pendingMark_) restore(*pendingMark_);
    pendingMark_.reset();
    // A store whose document is the one it last wrote drops nothing by taking over: one
    // version per Autosave spacing is enough, so that writers taking turns on one folder do
    // not fill the disk with a full copy per change.
    const Date at = now();
    if (hadUnsaved || !lastTakeOverVersionAt_ || secondsBetween(at, *lastTakeOverVersionAt_) >= autoVersionInterval) {
        snapshotVersion("Before external change");
        lastTakeOverVersionAt_ = at;
    }
    checkpoint("External Change");
    assignWorkspace(std::move(*decoded));
    // Our changes made again win over the outside document where both changed one item: that
    // document is kept as a version first.
    if (!replays.empty()) snapshotVersion("Before external change");
    openedSize_.reset();
    observers_.assign(Property::lastWrittenData, lastWrittenData_,
        std::optional<DocumentFingerprint>(DocumentFingerprint::of(contents->bytes)));
    documentUnreadable_ = false;
    undecodableOnDisk_.reset();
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

void WorkspaceStore::checkFolder() {
    std::optional<std::string> problem;
    if (!Files::isDirectory(folderPath_)) {
        try {
            Files::createDirectories(historyFolderPath());
        } catch (const FileError& e) {
            problem = "the workspace folder \u201C" + folderPath_ + "\u201D could not be created: " +
                std::strerror(e.code()) + ".";
        }
    }
    folderProblem_ = std::move(problem);
}

std::optional<std::string> WorkspaceStore::readProblem() const {
    if (folderProblem_) return folderProblem_;
    if (documentUnreadable_) return documentProblem_;
    return std::nullopt;
}

void WorkspaceStore::reloadIfChanged() {
    if (folderProblem_) checkFolder();
    // An unread document that has gone can no longer be lost: the store works on its own again.
    if (documentUnreadable_ && !Files::exists(workspaceFilePath())) documentUnreadable_ = false;
    takeOverDocument();

    // The loaded histories.
    std::vector<std::pair<UUID, std::optional<Files::ModificationIdentity>>> entries(
        historyModification_.begin(), historyModification_.end());
    for (const auto& [id, seen] : entries) {
        const std::string file = historyFilePath(id);
        auto now = Files::identity(file);
        if (now == seen) continue;
        writer_->waitFor(file);  // never read past a write of ours still queued
        auto result = RequestHistory::read(file);
        setHistoryModification(id, result.identity ? result.identity : now);
        setHistoryEntry(id, std::move(result.responses));
    }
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

// MARK: - Undo and redo

void WorkspaceStore::checkpoint(const std::string& label, const std::optional<std::string>& key) {
    if (grouping_) return;
    const Date at = now();
    const bool joins = key && coalescing_ && coalescing_->key == *key && secondsBetween(at, coalescing_->at) < coalescingWindow;
    if (!joins) {
        if (!lastVersionAt_ || secondsBetween(at, *lastVersionAt_) >= autoVersionInterval) snapshotVersion("Autosave");
        observers_.modify(Property::undoStack, [&] {
            undoStack_.push_back(UndoStep{workspace_, label});
            if (undoStack_.size() > undoLimit)
                undoStack_.erase(undoStack_.begin(), undoStack_.begin() + static_cast<std::ptrdiff_t>(undoStack_.size() - undoLimit));
        });
        observers_.modify(Property::redoStack, [&] { redoStack_.clear(); });
    }
    observers_.assignAlways(Property::coalescing, coalescing_,
        key ? std::optional<Coalescing>(Coalescing{*key, at}) : std::nullopt);
}

void WorkspaceStore::group(const std::string& label, const std::function<void()>& body) {
    const Workspace kept = workspace_;
    const auto keptUndo = undoStack_;
    const auto keptRedo = redoStack_;
    checkpoint(label);
    observers_.assign(Property::grouping, grouping_, true);
    auto finish = [&] {
        observers_.assign(Property::grouping, grouping_, false);
        observers_.assignAlways(Property::coalescing, coalescing_, std::optional<Coalescing>());
        if (workspace_ == kept) {
            // Nothing changed: both stacks exactly as they were, also a full undo stack whose
            // oldest step the group's own step pushed out.
            observers_.assignAlways(Property::undoStack, undoStack_, keptUndo);
            observers_.assignAlways(Property::redoStack, redoStack_, keptRedo);
        }
    };
    try {
        body();
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

void WorkspaceStore::undo() {
    if (undoStack_.empty()) return;
    UndoStep step = undoStack_.back();
    observers_.modify(Property::undoStack, [&] { undoStack_.pop_back(); });
    observers_.modify(Property::redoStack, [&] { redoStack_.push_back(UndoStep{workspace_, step.label}); });
    apply(std::move(step.workspace));
}

void WorkspaceStore::redo() {
    if (redoStack_.empty()) return;
    UndoStep step = redoStack_.back();
    observers_.modify(Property::redoStack, [&] { redoStack_.pop_back(); });
    observers_.modify(Property::undoStack, [&] { undoStack_.push_back(UndoStep{workspace_, step.label}); });
    apply(std::move(step.workspace));
}

std::optional<std::string> WorkspaceStore::undoLabel() const {
    if (undoStack_.empty()) return std::nullopt;
    return undoStack_.back().label;
}

std::optional<std::string> WorkspaceStore::redoLabel() const {
    if (redoStack_.empty()) return std::nullopt;
    return redoStack_.back().label;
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
    observers_.assignAlways(Property::coalescing, coalescing_, std::optional<Coalescing>());
    preloadHistory();
    scheduleSave();
}

// MARK: - Versions

void WorkspaceStore::snapshotVersion(const std::string& reason) {
    std::string bytes;
    try {
        bytes = encoder_.encode(workspace_).flattened();
    } catch (const std::exception&) {
        return;
    }
    const bool large = bytes.size() >= Memory::hugePageAdviceMinimum;
    const bool saved = versions_.save(bytes, reason, now()).has_value();
    // The document's bytes in one piece were a second copy of the document, left behind by
    // the allocator for a size the session rarely asks for again.
    std::string().swap(bytes);
    if (large) Memory::returnFreedMemory();
    if (saved) observers_.assign(Property::versionsRevision, versionsRevision_, versionsRevision_ + 1);
    observers_.assign(Property::lastVersionAt, lastVersionAt_, std::optional<Date>(now()));
    observers_.assign(Property::lastVersionWorkspace, lastVersionWorkspace_, std::optional<Workspace>(workspace_));
}

void WorkspaceStore::snapshotVersionIfEdited(const UUID& requestID) {
    auto current = request(requestID);
    if (!current) return;
    const APIRequest* copy = nullptr;
    if (lastVersionWorkspace_) {
        for (const auto& c : lastVersionWorkspace_->collections)
            if ((copy = Tree::firstRequestWithID(c.items, requestID))) break;
    }
    if (!copy || !(*copy == *current)) snapshotVersion("Edited \u201C" + current->name + "\u201D");
}

void WorkspaceStore::restoreVersion(const WorkspaceVersion& version) {
    Workspace restored = versions_.load(version);
    snapshotVersion("Before restoring a version");
    checkpoint("Restore Version");
    apply(std::move(restored));
}

} // namespace dovremark
