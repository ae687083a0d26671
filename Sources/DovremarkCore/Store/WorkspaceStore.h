#pragma once
// The single owner of one workspace folder: the workspace document "workspace.json", the
// per-request response histories in "history", the version archive in "versions" and the OAuth 2
// token file "oauth-tokens.json", with the undo and redo stacks kept in memory.
//
// The store belongs to one thread (the main thread): every member is called there. Deferred work
// (the save 0.4 seconds after the last change, the merge of histories read in the background,
// the watch timer) goes through the injected MainQueue and holds the store weakly; the only
// work done elsewhere is reading, writing and pruning history files on the store's one
// background writer. A host whose main thread never runs queued work (the MCP server) injects a
// NeverMainQueue and uses the operations that finish before they return: saveNow(),
// flushPendingSave(), recordAndFlush(), responses() and resolver().
//
// The store is a facade over parts that each do one job: the document on disk
// (WorkspaceDocument: opening, writing, the folder's lock file, outside changes, the incremental
// writer), the response histories and their writer (ResponseHistories), the undo and redo
// stacks (UndoStack), the versions it takes (VersionKeeper over the VersionArchive), and the
// functions that restore from an older workspace (WorkspaceRestore) and upgrade sample content
// (SampleUpgrades). The store keeps the document in memory, the unsaved changes and the delayed
// save, and runs every change of the document through one sequence: note how to make it again,
// take a version when it deletes or restores, record the undo step, make it, schedule the save.
//
// Every rule on elapsed time (the 2-second coalescing window, the 600-second automatic
// version) reads the injected Clock.
//
// An existing "workspace.json" that cannot be read or decoded at opening is never overwritten:
// the store then works on an empty workspace and refuses to save (lastError says why) until a
// readable document has been taken over by reloadIfChanged(), or the file has gone. A document
// that stops decoding while the store runs (a hand edit with a typo) is moved aside to
// "workspace.json.unreadable" (then "-2", ...) before the next save replaces it.
//
// Several stores (other processes: the desktop client, a second server) may share the folder.
// Every save runs under an exclusive lock of the folder (flock on ".workspace.lock"): it takes
// over the document when another store changed it since this one last saw it, applies this
// store's unsaved changes again on top of that document, and writes; right before the rename it
// checks the file's identity once more, for writers that do not take the lock. Histories are
// appended under their own lock (".history.lock"), on top of what the file holds then. Readers
// take no lock.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Model/Models.h"
#include "Model/StoredResponse.h"
#include "Model/Variables.h"
#include "OAuth2/OAuth2.h"
#include "Platform/Time/Clock.h"
#include "Platform/Time/MainQueue.h"
#include "Platform/Utility/Observable.h"
#include "Store/ResponseHistories.h"
#include "Store/SampleUpgrades.h"
#include "Store/StoreProperty.h"
#include "Store/UndoStack.h"
#include "Store/VersionKeeper.h"
#include "Store/WorkspaceDocument.h"
#include "Store/WorkspaceIndex.h"
#include "Store/WorkspaceVersions.h"

namespace dovremark {

class HTTPTransport;
class Preferences;
struct WorkspaceChange;

class WorkspaceStore {
public:
    // ---- Constants ----

    static constexpr std::size_t historyLimit = ResponseHistories::limit;
    static constexpr std::size_t undoLimit = UndoStack::limit;
    static constexpr double autoVersionInterval = VersionKeeper::autoVersionInterval;  // seconds
    static constexpr double saveDelay = 0.4;                                            // seconds after the last change
    static constexpr double coalescingWindow = UndoStack::coalescingWindow;             // seconds
    static constexpr double watchInterval = 1.0;                                        // seconds
    // The deepest that folders nest inside a collection (a folder at the top level is 1 deep):
    // the most that the document's writer and reader take with any request inside. Changes
    // that would nest deeper throw Error and change nothing.
    static constexpr std::size_t maxFolderDepth = 125;

    // ---- Observation ----

    using Property = StoreProperty;
    using Observer = StoreObservers::Callback;
    // The callback hears each change of a property, before and after it is stored. Replacing a
    // value with an equal one notifies nothing; the undo and redo stacks and the coalescing key
    // notify on every assignment; an entry set in `history` or `historyModification` always notifies.
    Subscription subscribe(Observer observer);

    // ---- Opening ----

    struct Options {
        // The OAuth 2 service's transport; none: the service makes its own.
        std::shared_ptr<HTTPTransport> oauthTransport;
        // Where deferred work runs; none: a NeverMainQueue (nothing deferred ever runs).
        std::shared_ptr<MainQueue> mainQueue;
        // The clock of every elapsed-time rule; none: the system clock.
        std::shared_ptr<const Clock> clock;
        // Where the sample upgrades keep "starterVersion"; none: the user's preferences file
        // (Preferences::defaultPath()), opened on first use.
        std::shared_ptr<Preferences> preferences;
    };

    // Opens the folder: creates it and its "history" folder (mode 0700) when missing, creates the
    // token cache and the OAuth 2 service, reads "workspace.json", and installs the sample
    // workspace (with a pending save) when the folder holds no document. Never throws.
    explicit WorkspaceStore(std::string folderPath, Options options = {});
    ~WorkspaceStore();
    WorkspaceStore(const WorkspaceStore&) = delete;
    WorkspaceStore& operator=(const WorkspaceStore&) = delete;

    // The default workspace folder: "Dovremark" in the user's Application Support folder on
    // macOS; elsewhere $XDG_DATA_HOME/Dovremark, or ~/.local/share/Dovremark without it.
    // Only computed: nothing is created or read.
    static std::string defaultFolder();
    // The file's modification date, or none when it does not exist or cannot be examined.
    // Safe on any thread.
    static std::optional<Date> modificationDate(const std::string& path);

    // ---- Properties ----

    const Workspace& workspace() const { return workspace_; }
    // Replaces the document (notifying when it differs). Records no undo step and schedules no
    // save: the caller saves.
    void setWorkspace(Workspace workspace);
    const std::unordered_map<UUID, ResponseList>& history() const { return histories_.loaded(); }
    const std::optional<std::string>& lastError() const { return document_.lastError(); }
    const std::string& folderPath() const { return document_.folderPath(); }
    std::string workspaceFilePath() const { return document_.filePath(); }
    const std::shared_ptr<OAuth2TokenCache>& oauthTokens() const { return oauthTokens_; }
    const std::shared_ptr<OAuth2Service>& oauth() const { return oauth_; }
    const VersionArchive& versions() const { return versions_.archive(); }
    std::int64_t versionsRevision() const { return versions_.revision(); }
    // Why the store has no workspace to work on, or none: the workspace folder could not be
    // created or is not a folder, or "workspace.json" exists but could not be read or decoded
    // (naming the file, and saying that it was kept). reloadIfChanged() tries again.
    std::optional<std::string> readProblem() const { return document_.readProblem(); }

    // The parts, for what the store does not forward: the files' paths, the state that only
    // tests and benchmarks look at.
    const WorkspaceDocument& document() const { return document_; }
    const ResponseHistories& histories() const { return histories_; }
    ResponseHistories& histories() { return histories_; }
    const UndoStack& undoStack() const { return undo_; }
    const VersionKeeper& versionKeeper() const { return versions_; }

    // ---- Saving ----

    // Writes "workspace.json" at once, atomically. True when the document was written; on
    // failure `lastError` becomes "Couldn't save workspace: " and the reason. Never throws.
    bool saveNow();
    // Runs `body` (look-ups and mutators) as one change of the shared folder: under the folder's
    // lock, takes over the document if another store changed it, runs the body on that fresh
    // document, and saves. True when the change is on disk (or the body changed nothing). When
    // the save fails, the workspace and the undo and redo stacks are put back as they were
    // before the body ran, `lastError` says why, and the result is false; when the body throws,
    // the same clean-up is done and the exception passed on. The body may run more than once
    // (again on a newer document when a writer that takes no lock replaced the file meanwhile),
    // so it must read everything it needs from the store each time.
    bool edit(const std::function<void()>& body);
    // Runs the pending delayed save now (cancelling its queued task), or retries a delayed save
    // that failed, and tells whether the changes made through the mutators are on disk: true
    // when nothing was unsaved or the write succeeded.
    bool flushPendingSave();
    bool hasPendingSave() const { return saveTask_ != nullptr; }

    // ---- Look-ups (copies; first match in document order) ----

    std::optional<APICollection> collection(const UUID& id) const;
    std::optional<APIRequest> request(const UUID& id) const;
    std::optional<APICollection> collectionContaining(const UUID& requestID) const;
    std::optional<std::pair<APICollection, Folder>> folder(const UUID& id) const;
    std::optional<APIEnvironment> activeEnvironment() const;
    // The index of the current workspace by id and by name, rebuilt on the first call after the
    // workspace changed. The reference (and the pointers it hands out) stay valid until the next
    // call of index() after a change.
    const WorkspaceIndex& index() const;
    // Counts the changes of the workspace: every mutator, undo, redo, takeover of an outside
    // change and direct replacement moves it on.
    std::uint64_t generation() const { return generation_; }

    // ---- Mutators ----

    APICollection addCollection(APICollection collection);
    std::optional<Folder> addFolder(Folder folder, const UUID& toCollection, const std::optional<UUID>& parent);
    std::optional<APIRequest> addRequest(
        APIRequest request, const UUID& toCollection, const std::optional<UUID>& folder);
    APIEnvironment addEnvironment(APIEnvironment environment);
    void update(const APIRequest& request);
    void update(const APICollection& collection);
    void update(const APIEnvironment& environment);
    void renameFolder(const UUID& id, const std::string& name);
    std::optional<APIRequest> duplicateRequest(const UUID& id);
    void move(const UUID& itemID, const UUID& toCollection, const std::optional<UUID>& folder);
    void deleteItem(const UUID& id);
    void deleteEnvironment(const UUID& id);
    void setActiveEnvironment(const std::optional<UUID>& id);

    // ---- Outside changes ----

    // Takes over a changed "workspace.json" (after the version "Before external change" and the
    // undo step "External Change") and re-reads the loaded histories whose files changed.
    void reloadIfChanged();
    // Calls reloadIfChanged() every second through the main queue (a NeverMainQueue: never).
    void startWatching();

    // ---- Histories and the resolver (ResponseHistories) ----

    // Newest first; reads the history file on first use.
    ResponseList responses(const UUID& requestID) { return histories_.responses(requestID); }
    // Puts the response at the head of its request's history (25 kept) and writes the file on
    // the background writer.
    void record(const StoredResponse& response) { histories_.record(response); }
    // The same, with the file written before it returns (after any queued write of that file).
    // True when the file was written; otherwise recordProblem() says why (the response is
    // still at the head of the history in memory).
    bool recordAndFlush(StoredResponse response) { return histories_.recordAndFlush(std::move(response)); }
    // Why the last recordAndFlush() did not write its history file; none when it did.
    const std::optional<std::string>& recordProblem() const { return histories_.recordProblem(); }
    std::optional<StoredResponse> cachedLatestResponse(const UUID& requestID) const {
        return histories_.cachedLatest(requestID);
    }
    void clearHistory(const UUID& requestID) { histories_.clear(requestID); }
    // Reads the uncached histories of all requests in the background and merges them through
    // the main queue (the cache wins over the disk).
    void preloadHistory() { histories_.preload(workspace_); }
    // Deletes, in the background, entries of the history folder older than `seconds` that
    // belong to no request of the workspace.
    void pruneOrphanedHistory(double seconds) { histories_.pruneOrphaned(workspace_, seconds); }
    // Waits until the background writer has done everything queued so far.
    void waitForBackgroundWork() { histories_.waitForBackgroundWork(); }
    // Scopes: the active environment's variables, then the effective variables of the request's
    // collection; chained values from the first request of that collection with the name, its
    // newest response that records no transport error. The lookup holds the histories cached
    // now and reads a history that is not cached from its file on first use (once per
    // resolver, without filling the store's cache), so that responses recorded in an earlier
    // session or by another process count. It may be called on any thread.
    VariableResolver resolver(const APIRequest& request) const;

    // ---- Undo and redo (UndoStack) ----

    // Runs `body` as one undo step labelled `label`; a body that changes nothing leaves both
    // stacks as they were. A failure of the body is passed on after the clean-up.
    void group(const std::string& label, const std::function<void()>& body);
    void undo();
    void redo();
    bool canUndo() const { return undo_.canUndo(); }
    bool canRedo() const { return undo_.canRedo(); }
    std::optional<std::string> undoLabel() const { return undo_.undoLabel(); }
    std::optional<std::string> redoLabel() const { return undo_.redoLabel(); }

    // ---- Versions (VersionKeeper) ----

    void snapshotVersion(const std::string& reason);
    void snapshotVersionIfEdited(const UUID& requestID);
    // Makes the version the workspace as one undo step "Restore Version". Throws FileError or
    // StoreJSON::DecodingError, changing nothing, when the version cannot be read or decoded.
    void restoreVersion(const WorkspaceVersion& version);

    // ---- Restoring from an older workspace (WorkspaceRestore) ----

    // Undoes one line of a comparison (WorkspaceDiff::changes) whose older side is `from`: makes
    // the entity the line names as it was in `from`, absent when it did not exist there, else
    // with its old content at its old place; ids it brings back are first taken out of wherever
    // they stand now. Content that no restored id names is never dropped: what stood inside a
    // folder that is taken out goes to the end of that folder's restored copy. A version
    // "Before restoring “name”" first, then one undo step ("Remove “name”" for an added line,
    // else "Restore “name”"); the save is scheduled. Never fails.
    void restoreChange(const WorkspaceChange& change, const Workspace& from);
    // Puts an older copy of a request back in place of the request with its id (a version
    // "Before restoring “old name”" and the undo step "Restore “old name”" first). Does nothing
    // when no collection holds a request with that id. Never fails.
    void restoreRequest(const APIRequest& oldCopy);

    // ---- Sample upgrades (SampleUpgrades) ----

    // Once per user (the preference "starterVersion" below 2): replaces every collection named
    // like sample content and the "DummyJSON" environment (and a legacy "Local" one) by fresh
    // sample content at the front, makes the sample environment active, and saves at once.
    void resetStarterIfOutdated();
    // Whenever the legacy "Getting Started" sample collection is present: replaces it (and a
    // legacy "Local" environment that holds only a token) by the current sample content, and
    // saves at once. Dropping the histories of the requests either removes notifies observers
    // of `history` also when none was cached; the files stay on disk until
    // pruneOrphanedHistory() finds them.
    void migrateLegacyStarterIfNeeded();

    // ---- Sample workspace ----

    static Workspace starterWorkspace();
    static APICollection starterCollection();
    static const std::set<std::string>& starterNames();

private:
    // What a change that cannot be saved gives back: the document and the undo state.
    struct Mark {
        Workspace workspace;
        UndoStack::State undo;
    };
    Mark mark() const { return Mark{workspace_, undo_.state()}; }
    void restore(const Mark& mark);

    // What a change of the document records around it.
    struct Step {
        std::optional<std::string> label = {};    // the undo step; none: no undo step
        std::optional<std::string> key = {};      // coalesces edits of one thing into one undo step
        std::optional<std::string> version = {};  // the reason of a version taken first
        std::vector<UUID> forget = {};            // requests whose loaded histories go with the change
        bool endsCoalescing = false;              // the next edit starts a new undo step
        bool preloads = false;                    // it may bring back requests with histories on disk
    };
    // Every change that a mutator or a restore makes goes through here: keeps the way to make it
    // again on another document (`replay`, until the change is saved), takes the version and
    // records the undo step, makes the change (`body`, on the document in place), and schedules
    // the delayed save.
    template <class F>
    void commit(std::function<void()> replay, const Step& step, F&& body) {
        noteChange(std::move(replay));
        if (step.version) snapshotVersion(*step.version);
        if (step.label) checkpoint(*step.label, step.key);
        change(std::forward<F>(body));
        if (!step.forget.empty()) histories_.forget(step.forget);
        if (step.endsCoalescing) undo_.endCoalescing();
        if (step.preloads) preloadHistory();
        scheduleSave();
    }
    // Called by every change of the document before it is made, with the way to make it again
    // on another document: kept until the change is saved.
    void noteChange(std::function<void()> replay);
    void checkpoint(const std::string& label, const std::optional<std::string>& key = std::nullopt);
    // Changes the workspace in place, with notifications.
    template <class F>
    void change(F&& f) {
        ++generation_;
        observers_.modify(Property::workspace, std::forward<F>(f));
        ++generation_;
    }
    void assignWorkspace(Workspace workspace);
    // Makes a workspace from an undo or redo step or a version the current one.
    void apply(Workspace workspace);
    // Makes again, on the current document, a step that replaced the whole document `before`
    // by `after` (an undo, a redo, a restored version, setWorkspace): only the collections,
    // folders, requests and environments that the step changed are made as in `after`, so an
    // outside change of anything else survives.
    void reapplyDocument(const Workspace& before, const Workspace& after);
    // Takes over "workspace.json" when it changed since the store last saw it (a version, the
    // undo step "External Change", then the unsaved changes made again on top). True when a
    // document was taken over.
    bool takeOverDocument();
    // Writes the document; call with the folder's lock held.
    WorkspaceDocument::WriteResult writeDocument();
    void upgradeSample(std::optional<SampleUpgrades::Upgrade> upgrade);
    // Throws Error when folders would nest `depth` levels deep, past maxFolderDepth.
    static void checkFolderNesting(std::size_t depth);
    std::optional<APIRequest> duplicateRequestAs(const UUID& id, const UUID& copyID);

    void scheduleSave();
    void cancelPendingSave();
    Date now() const { return clock_->now(); }

    std::shared_ptr<const Clock> clock_;
    std::shared_ptr<MainQueue> mainQueue_;
    StoreObservers observers_;  // before the parts, which notify through it
    WorkspaceDocument document_;
    ResponseHistories histories_;
    UndoStack undo_;
    VersionKeeper versions_;

    Workspace workspace_;
    std::shared_ptr<OAuth2TokenCache> oauthTokens_;
    std::shared_ptr<OAuth2Service> oauth_;
    std::shared_ptr<Preferences> preferences_;
    std::shared_ptr<Cancellable> saveTask_;
    std::shared_ptr<Cancellable> watchTimer_;
    std::shared_ptr<std::function<void()>> watchFire_;  // the timer's firing, owned here

    std::uint64_t generation_ = 0;
    mutable std::unique_ptr<WorkspaceIndex> index_;
    mutable std::uint64_t indexGeneration_ = 0;

    bool unsaved_ = false;  // a change was scheduled for saving and no save has succeeded since
    // The unsaved changes, as ways to make them again, and the state before the first of them.
    std::vector<std::function<void()>> pendingChanges_;
    std::optional<Mark> pendingMark_;
    int editing_ = 0;          // inside edit(): the body is the change that is kept
    bool replaying_ = false;   // making the unsaved changes again
    bool saving_ = false;      // inside saveNow() or edit()
    std::uint64_t changeCount_ = 0;
    // Deferred tasks hold this weakly and do nothing once the store is gone.
    std::shared_ptr<WorkspaceStore*> self_;
};

} // namespace dovremark
