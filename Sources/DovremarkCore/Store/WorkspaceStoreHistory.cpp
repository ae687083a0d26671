// The store's response histories (loaded lazily, recorded, written by the background writer,
// pruned) and the variable resolver it gives for a request.
#include "Store/WorkspaceStore.h"

#include <chrono>
#include <filesystem>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "Platform/System/Files.h"
#include "Store/RequestHistory.h"

namespace dovremark {

// MARK: - The store's histories

void WorkspaceStore::setHistoryEntry(const UUID& id, ResponseList list) {
    observers_.modify(Property::history, [&] { history_[id] = std::move(list); });
}

void WorkspaceStore::setHistoryModification(const UUID& id, std::optional<Files::ModificationIdentity> identity) {
    observers_.modify(Property::historyModification, [&] { historyModification_[id] = identity; });
}

void WorkspaceStore::eraseHistoryEntries(const std::vector<UUID>& ids, bool notifyWhenNoneCached) {
    bool any = notifyWhenNoneCached && !ids.empty();
    for (const auto& id : ids) any = any || history_.count(id);
    if (!any) return;
    observers_.modify(Property::history, [&] {
        for (const auto& id : ids) history_.erase(id);
    });
}

ResponseList WorkspaceStore::responses(const UUID& requestID) {
    if (auto found = history_.find(requestID); found != history_.end()) return found->second;
    const std::string path = historyFilePath(requestID);
    writer_->waitFor(path);  // a write queued before the entry left the cache lands first
    auto result = RequestHistory::read(path);
    setHistoryEntry(requestID, result.responses);
    setHistoryModification(requestID, result.identity);
    return result.responses;
}

std::optional<StoredResponse> WorkspaceStore::lastResponse(const UUID& requestID) {
    auto list = responses(requestID);
    if (list.empty()) return std::nullopt;
    return list.front();
}

void WorkspaceStore::record(const StoredResponse& response) {
    const UUID id = response.requestID;
    ResponseList old = responses(id);
    setHistoryEntry(id, RequestHistory::prepended(response, old, historyLimit));
    writer_->enqueue(historyFilePath(id), [path = historyFilePath(id), lock = historyLockFilePath(), response, old] {
        RequestHistory::append(path, lock, response, old, historyLimit);
    });
}

bool WorkspaceStore::recordAndFlush(const StoredResponse& response) {
    const UUID id = response.requestID;
    ResponseList old = responses(id);
    const std::string path = historyFilePath(id);
    writer_->waitFor(path);
    // The folder is synced on the writer's thread, off the caller's path; the file itself is
    // whole and in place when this returns.
    // The identity of the file the cached records came from, so that the append need not read
    // them again when no one else wrote it since. An empty cache may stand for a file that could
    // not be decoded (it is moved aside, not written over): the append reads it then.
    std::optional<Files::ModificationIdentity> known;
    if (auto seen = historyModification_.find(id); seen != historyModification_.end() && !old.empty())
        known = seen->second;
    const RequestHistory::WrittenFile* previous =
        lastWrittenHistory_.first == id ? lastWrittenHistory_.second.get() : nullptr;
    auto result = RequestHistory::append(path, historyLockFilePath(), response, old, historyLimit, writer_.get(),
        RequestHistory::fileByteLimit, known, previous);
    lastWrittenHistory_ = {id, std::move(result.file)};
    setHistoryEntry(id, std::move(result.responses));
    if (result.written) {
        // The file now holds what the cache holds: the next look for outside changes must not
        // read this write back.
        setHistoryModification(id, result.identity);
        recordProblem_.reset();
    } else {
        recordProblem_ = result.problem.empty() ? std::string("the history file could not be written.") : result.problem;
    }
    return result.written;
}

std::optional<StoredResponse> WorkspaceStore::cachedLatestResponse(const UUID& requestID) const {
    auto found = history_.find(requestID);
    if (found == history_.end() || found->second.empty()) return std::nullopt;
    return found->second.front();
}

void WorkspaceStore::clearHistory(const UUID& requestID) {
    setHistoryEntry(requestID, ResponseList());
    const std::string path = historyFilePath(requestID);
    writer_->waitFor(path);
    try {
        Files::removeFile(path);
    } catch (const std::exception&) {
    }
}

void WorkspaceStore::preloadHistory() {
    // Its only result is a task on the main queue: nothing to do where that never runs.
    if (!mainQueue_->runsTasks()) return;
    std::vector<std::pair<UUID, std::string>> pairs;
    for (const auto& c : workspace_.collections) {
        for (const auto& r : Tree::allRequests(c.items)) {
            if (history_.count(r.id)) continue;
            pairs.emplace_back(r.id, historyFilePath(r.id));
        }
    }
    if (pairs.empty()) return;
    std::weak_ptr<WorkspaceStore*> weak = self_;
    std::weak_ptr<MainQueue> queue = mainQueue_;
    writer_->enqueue("\x01preload", [pairs = std::move(pairs), weak, queue] {
        auto results = std::make_shared<std::vector<std::pair<UUID, RequestHistory::ReadResult>>>();
        for (const auto& [id, path] : pairs) results->emplace_back(id, RequestHistory::read(path));
        auto q = queue.lock();
        if (!q) return;
        q->async([weak, results] {
            auto self = weak.lock();
            if (!self || !*self) return;
            WorkspaceStore& store = **self;
            for (auto& [id, result] : *results) {
                if (store.history_.count(id)) continue;  // the cache wins over the disk
                store.setHistoryEntry(id, std::move(result.responses));
                store.setHistoryModification(id, result.identity);
            }
        });
    });
}

void WorkspaceStore::pruneOrphanedHistory(double seconds) {
    std::unordered_set<std::string> ids;
    for (const auto& c : workspace_.collections)
        for (const auto& r : Tree::allRequests(c.items)) ids.insert(r.id.string());
    std::string folder = historyFolderPath();
    auto clock = clock_;
    writer_->enqueue("", [ids = std::move(ids), folder = std::move(folder), clock, seconds] {
        std::optional<std::vector<std::string>> names;
        try {
            names = Files::list(folder);
        } catch (const std::exception&) {
            return;
        }
        if (!names) return;
        const Date now = clock->now();
        for (const auto& name : *names) {
            auto dot = name.rfind('.');
            std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
            if (ids.count(stem)) continue;
            const std::string path = Files::join(folder, name);
            auto date = Files::modificationDate(path);
            double age = date ? std::chrono::duration<double>(now - *date).count()
                              : std::numeric_limits<double>::infinity();
            if (age > seconds) {
                // Whatever the entry is: a file, a link (not what it points to), a folder with
                // everything in it.
                std::error_code ignored;
                std::filesystem::remove_all(path, ignored);
            }
        }
    });
}

void WorkspaceStore::waitForBackgroundWork() { writer_->waitAll(); }

// MARK: - The resolver

VariableResolver WorkspaceStore::resolver(const APIRequest& request) const {
    std::vector<std::vector<KeyValue>> scopes;
    if (auto environment = activeEnvironment()) scopes.push_back(environment->variables.vector());
    auto collection = collectionContaining(request.id);
    if (collection) scopes.push_back(collection->effectiveVariables());

    VariableResolver::ResponseLookup lookup;
    if (collection) {
        // The items share their storage with the workspace; the cached histories are copied as
        // they stand now, and one that is not cached is read from its file at its first lookup.
        // Later records are not seen.
        struct Histories {
            std::unordered_map<UUID, ResponseList> loaded;
            std::string folder;
            std::weak_ptr<HistoryWriter> writer;
            std::mutex mutex;
        };
        auto histories = std::make_shared<Histories>();
        histories->loaded = history_;
        histories->folder = historyFolderPath();
        histories->writer = writer_;
        CollectionItems items = collection->items;
        lookup = [items = std::move(items), histories](std::string_view name) -> std::shared_ptr<const StoredResponse> {
            const APIRequest* namesake = Tree::firstRequestNamed(items, name);
            if (!namesake) return nullptr;
            std::lock_guard<std::mutex> lock(histories->mutex);
            auto found = histories->loaded.find(namesake->id);
            if (found == histories->loaded.end()) {
                const std::string path = Files::join(histories->folder, RequestHistory::fileName(namesake->id));
                if (auto writer = histories->writer.lock()) writer->waitFor(path);  // a queued write lands first
                found = histories->loaded.emplace(namesake->id, RequestHistory::read(path).responses).first;
            }
            const ResponseList& list = found->second;
            for (std::size_t i = 0; i < list.size(); ++i)
                if (!list[i].error) return list.sharedElement(i);  // the record itself, not a copy
            return nullptr;
        };
    } else {
        lookup = [](std::string_view) -> std::shared_ptr<const StoredResponse> { return nullptr; };
    }
    return VariableResolver(std::move(scopes), std::move(lookup), Clock::function(clock_));
}

} // namespace dovremark
