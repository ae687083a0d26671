// The store as a whole: opening a folder, saving, look-ups, taking over outside changes,
// watching, undo and redo, and versions. Mutators: WorkspaceStoreMutators.cpp; histories and
// the resolver: WorkspaceStoreHistory.cpp.
#include "Store/WorkspaceStore.h"

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "Platform/StoreJSON.h"
#include "Platform/Text.h"
#include "Store/SampleWorkspace.h"

namespace dovremark {

namespace {

constexpr std::string_view savePrefix = "Couldn't save workspace: ";

double secondsBetween(Date later, Date earlier) {
    return std::chrono::duration<double>(later - earlier).count();
}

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

std::string homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

} // namespace

// MARK: - Opening

WorkspaceStore::WorkspaceStore(std::string folderURL, Options options)
    : folderURL_(std::move(folderURL)),
      clock_(options.clock ? std::move(options.clock) : Clock::system()),
      mainQueue_(options.mainQueue ? std::move(options.mainQueue) : std::make_shared<NeverMainQueue>()),
      versions_(Files::join(folderURL_, "versions")),
      self_(std::make_shared<WorkspaceStore*>(this)),
      writer_(std::make_unique<HistoryWriter>()) {
    oauthTokens_ = std::make_shared<OAuth2TokenCache>(Files::join(folderURL_, "oauth-tokens.json"));
    oauth_ = std::make_shared<OAuth2Service>(oauthTokens_, options.oauthTransport, Clock::function(clock_));

    try {
        Files::createDirectories(historyFolderURL());
    } catch (const std::exception&) {
        // History writes fail later in their turn; the workspace can still be read.
    }

    const std::string path = workspaceFileURL();
    bool unreadable = false;
    try {
        if (auto contents = Files::read(path)) {
            try {
                workspace_ = decodeWorkspaceDocument(contents->bytes);
                lastWrittenData_ = std::move(contents->bytes);
                watchedModification_ = contents->identity;
            } catch (const std::exception&) {
                unreadable = true;
            }
        }
    } catch (const std::exception&) {
        unreadable = true;  // it exists (a folder in the way, no access, an I/O error)
    }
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
    return Files::join(homeFolder(), "Library/Application Support/Dovremark");
#else
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return Files::join(xdg, "Dovremark");
    return Files::join(homeFolder(), ".local/share/Dovremark");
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

std::string WorkspaceStore::workspaceFileURL() const { return Files::join(folderURL_, "workspace.json"); }
std::string WorkspaceStore::historyFolderURL() const { return Files::join(folderURL_, "history"); }
std::string WorkspaceStore::historyFileURL(const UUID& requestID) const {
    return Files::join(historyFolderURL(), RequestHistory::fileName(requestID));
}

void WorkspaceStore::setWorkspace(Workspace workspace) {
    observers_.assign(Property::workspace, workspace_, std::move(workspace));
}

// MARK: - Saving

bool WorkspaceStore::saveNow() {
    const std::string path = workspaceFileURL();
    auto failed = [this](const std::string& reason) {
        observers_.assign(Property::lastError, lastError_, std::optional<std::string>(std::string(savePrefix) + reason));
        return false;
    };
    if (documentUnreadable_) {
        if (Files::exists(path))
            return failed("the existing file \u201C" + path +
                          "\u201D could not be read, so it was kept as it is and not replaced.");
        documentUnreadable_ = false;  // the unread document has gone: nothing can be lost now
    }
    std::string bytes;
    try {
        bytes = encodeWorkspaceDocument(workspace_);
    } catch (const Error& e) {
        return failed(e.description());
    } catch (const std::exception& e) {
        return failed(e.what());
    }
    Files::ModificationIdentity written;
    try {
        written = Files::writeAtomically(path, bytes);
    } catch (const Error& e) {
        return failed(e.description());
    }
    unsaved_ = false;
    observers_.assign(Property::lastWrittenData, lastWrittenData_, std::optional<std::string>(std::move(bytes)));
    observers_.assign(Property::watchedModification, watchedModification_,
        std::optional<Files::ModificationIdentity>(written));
    return true;
}

void WorkspaceStore::scheduleSave() {
    unsaved_ = true;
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
    for (const auto& c : workspace_.collections)
        if (const APIRequest* r = Tree::firstRequestWithID(c.items, id)) return *r;
    return std::nullopt;
}

std::optional<APICollection> WorkspaceStore::collectionContaining(const UUID& requestID) const {
    for (const auto& c : workspace_.collections)
        if (Tree::firstRequestWithID(c.items, requestID)) return c;
    return std::nullopt;
}

std::optional<std::pair<APICollection, Folder>> WorkspaceStore::folder(const UUID& id) const {
    for (const auto& c : workspace_.collections)
        if (const Folder* f = Tree::firstFolder(c.items, id)) return std::make_pair(c, *f);
    return std::nullopt;
}

std::optional<APIEnvironment> WorkspaceStore::activeEnvironment() const {
    if (!workspace_.activeEnvironmentID) return std::nullopt;
    for (const auto& e : workspace_.environments)
        if (e.id == *workspace_.activeEnvironmentID) return e;
    return std::nullopt;
}

// MARK: - Outside changes

void WorkspaceStore::reloadIfChanged() {
    // The document.
    const std::string path = workspaceFileURL();
    auto current = Files::identity(path);
    if (current != watchedModification_) {
        observers_.assign(Property::watchedModification, watchedModification_, current);
        std::optional<Files::Contents> contents;
        try {
            contents = Files::read(path);
        } catch (const std::exception&) {
        }
        if (contents) {
            // The identity of the bytes actually read, from the same descriptor.
            observers_.assign(Property::watchedModification, watchedModification_,
                std::optional<Files::ModificationIdentity>(contents->identity));
            if (!(lastWrittenData_ && *lastWrittenData_ == contents->bytes)) {
                std::optional<Workspace> decoded;
                try {
                    decoded = decodeWorkspaceDocument(contents->bytes);
                } catch (const std::exception&) {
                }
                if (decoded) {
                    snapshotVersion("Before external change");
                    checkpoint("External Change");
                    setWorkspace(std::move(*decoded));
                    observers_.assign(Property::lastWrittenData, lastWrittenData_,
                        std::optional<std::string>(std::move(contents->bytes)));
                    documentUnreadable_ = false;
                    preloadHistory();
                }
            }
        }
    }

    // The loaded histories.
    std::vector<std::pair<UUID, std::optional<Files::ModificationIdentity>>> entries(
        historyModification_.begin(), historyModification_.end());
    for (const auto& [id, seen] : entries) {
        const std::string file = historyFileURL(id);
        auto now = Files::identity(file);
        if (now == seen) continue;
        writer_->waitFor(file);  // never read past a write of ours still queued
        auto result = RequestHistory::read(file);
        setHistoryModification(id, result.identity ? result.identity : now);
        if (result.unreadable)
            unreadableHistories_.insert(id);
        else
            unreadableHistories_.erase(id);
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
    setWorkspace(std::move(workspace));
    observers_.assignAlways(Property::coalescing, coalescing_, std::optional<Coalescing>());
    preloadHistory();
    scheduleSave();
}

// MARK: - Versions

void WorkspaceStore::snapshotVersion(const std::string& reason) {
    std::string bytes;
    try {
        bytes = encodeWorkspaceDocument(workspace_);
    } catch (const std::exception&) {
        return;
    }
    if (versions_.save(bytes, reason, now()))
        observers_.assign(Property::versionsRevision, versionsRevision_, versionsRevision_ + 1);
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
