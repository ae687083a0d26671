#pragma once
// The response histories of one workspace folder: the histories loaded so far (newest first,
// 25 kept per request), the files in "history" that hold them, and the one background writer
// that reads, writes and prunes those files.
//
// Belongs to the store's thread, like the store; only the writer's jobs run elsewhere. The merge
// of histories read in the background goes through the main queue and holds this weakly.
// Changes of the loaded histories and of the identities of their files notify the store's
// observers (`history`, `historyModification`).
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Model/Models.h"
#include "Model/StoredResponse.h"
#include "Model/Variables.h"
#include "Platform/System/Files.h"
#include "Platform/Time/Clock.h"
#include "Platform/Time/MainQueue.h"
#include "Store/RequestHistory.h"
#include "Store/StoreProperty.h"

namespace dovremark {

class ResponseHistories {
public:
    static constexpr std::size_t limit = 25;  // responses kept in one request's history

    // `folderPath` is the workspace folder; the histories live in its "history" folder.
    ResponseHistories(std::string folderPath, const StoreObservers& observers, std::shared_ptr<MainQueue> mainQueue,
        std::shared_ptr<const Clock> clock);
    // Finishes the queued writes; a merge still queued on the main queue then does nothing.
    ~ResponseHistories();
    ResponseHistories(const ResponseHistories&) = delete;
    ResponseHistories& operator=(const ResponseHistories&) = delete;

    // The histories loaded so far, by request id.
    const std::unordered_map<UUID, ResponseList>& loaded() const { return history_; }
    std::string folderPath() const;                   // "history" in the workspace folder
    std::string filePath(const UUID& requestID) const;  // the history file of a request
    std::string lockFilePath() const;                 // ".history.lock" in the workspace folder

    // Newest first; reads the history file on first use.
    ResponseList responses(const UUID& requestID);
    // The newest of responses(requestID), or none.
    std::optional<StoredResponse> lastResponse(const UUID& requestID);
    // Puts the response at the head of its request's history and writes the file on the
    // background writer.
    void record(const StoredResponse& response);
    // The same, with the file written before it returns (after any queued write of that file).
    // True when the file was written; otherwise recordProblem() says why.
    bool recordAndFlush(StoredResponse response);
    const std::optional<std::string>& recordProblem() const { return recordProblem_; }
    // The newest loaded response; never reads the disk.
    std::optional<StoredResponse> cachedLatest(const UUID& requestID) const;
    // Empties the loaded history and deletes the file.
    void clear(const UUID& requestID);
    // Drops the loaded histories of `ids`, notifying `history` observers when one was loaded,
    // or with `notifyWhenNoneLoaded` whenever `ids` is not empty.
    void forget(const std::vector<UUID>& ids, bool notifyWhenNoneLoaded = false);
    // Reads the histories of the workspace's requests that are not loaded in the background and
    // merges them through the main queue (what is loaded by then wins over the disk). Does
    // nothing with a main queue that never runs tasks.
    void preload(const Workspace& workspace);
    // Deletes, in the background, entries of the history folder older than `seconds` that
    // belong to no request of the workspace.
    void pruneOrphaned(const Workspace& workspace, double seconds);
    // Re-reads the loaded histories whose files changed since they were loaded or written.
    void reloadChanged();
    // Waits until the background writer has done everything queued so far.
    void waitForBackgroundWork();

    // The chained-value lookup over `items` (one collection's): the first request with the
    // name, its newest response that records no transport error. It holds the histories loaded
    // now and reads one that is not loaded from its file on first use (once per lookup, without
    // loading it here). Safe on any thread.
    VariableResolver::ResponseLookup chainLookup(CollectionItems items) const;

private:
    void setEntry(const UUID& id, ResponseList list);
    void setIdentity(const UUID& id, std::optional<Files::ModificationIdentity> identity);

    std::string folderPath_;
    const StoreObservers& observers_;
    std::shared_ptr<MainQueue> mainQueue_;
    std::shared_ptr<const Clock> clock_;
    std::unordered_map<UUID, ResponseList> history_;
    std::unordered_map<UUID, std::optional<Files::ModificationIdentity>> historyModification_;
    std::optional<std::string> recordProblem_;
    // The history file the last flushed record wrote, for the next record of the same request.
    std::pair<UUID, std::shared_ptr<const RequestHistory::WrittenFile>> lastWrittenHistory_;
    // Background merges hold this weakly and do nothing once the histories are gone.
    std::shared_ptr<ResponseHistories*> self_;
    std::shared_ptr<HistoryWriter> writer_;  // shared with lookups, which wait for its writes
};

} // namespace dovremark
