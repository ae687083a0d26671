// The response histories of one workspace folder: loaded on first use, recorded, written and
// pruned by the background writer, and looked up for chained values.
#include "Store/ResponseHistories.h"

#include <chrono>
#include <filesystem>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "Platform/System/Files.h"
#include "Store/RequestHistory.h"

namespace dovremark {

ResponseHistories::ResponseHistories(std::string folderPath, const StoreObservers& observers,
    std::shared_ptr<MainQueue> mainQueue, std::shared_ptr<const Clock> clock)
    : folderPath_(std::move(folderPath)),
      observers_(observers),
      mainQueue_(std::move(mainQueue)),
      clock_(std::move(clock)),
      self_(std::make_shared<ResponseHistories*>(this)),
      writer_(std::make_shared<HistoryWriter>()) {}

ResponseHistories::~ResponseHistories() {
    *self_ = nullptr;
    writer_.reset();  // finishes queued history writes
}

std::string ResponseHistories::folderPath() const { return Files::join(folderPath_, "history"); }
std::string ResponseHistories::lockFilePath() const { return Files::join(folderPath_, ".history.lock"); }
std::string ResponseHistories::filePath(const UUID& requestID) const {
    return Files::join(folderPath(), RequestHistory::fileName(requestID));
}

void ResponseHistories::setEntry(const UUID& id, ResponseList list) {
    observers_.modify(StoreProperty::history, [&] { history_[id] = std::move(list); });
}

void ResponseHistories::setIdentity(const UUID& id, std::optional<Files::ModificationIdentity> identity) {
    observers_.modify(StoreProperty::historyModification, [&] { historyModification_[id] = identity; });
}

void ResponseHistories::forget(const std::vector<UUID>& ids, bool notifyWhenNoneLoaded) {
    bool any = notifyWhenNoneLoaded && !ids.empty();
    for (const auto& id : ids) any = any || history_.count(id);
    if (!any) return;
    observers_.modify(StoreProperty::history, [&] {
        for (const auto& id : ids) history_.erase(id);
    });
}

ResponseList ResponseHistories::responses(const UUID& requestID) {
    if (auto found = history_.find(requestID); found != history_.end()) return found->second;
    const std::string path = filePath(requestID);
    writer_->waitFor(path);  // a write queued before the entry left the cache lands first
    auto result = RequestHistory::read(path);
    setEntry(requestID, result.responses);
    setIdentity(requestID, result.identity);
    return result.responses;
}

std::optional<StoredResponse> ResponseHistories::lastResponse(const UUID& requestID) {
    auto list = responses(requestID);
    if (list.empty()) return std::nullopt;
    return list.front();
}

void ResponseHistories::record(const StoredResponse& response) {
    const UUID id = response.requestID;
    ResponseList old = responses(id);
    setEntry(id, RequestHistory::prepended(response, old, limit));
    writer_->enqueue(filePath(id), [path = filePath(id), lock = lockFilePath(), response, old]() mutable {
        RequestHistory::append(path, lock, std::move(response), old, limit);
    });
}

bool ResponseHistories::recordAndFlush(StoredResponse response) {
    const UUID id = response.requestID;
    ResponseList old = responses(id);
    const std::string path = filePath(id);
    writer_->waitFor(path);
    // The identity of the file the cached records came from, so that the append need not read
    // them again when no one else wrote it since. An empty cache may stand for a file that could
    // not be decoded (it is moved aside, not written over): the append reads it then.
    std::optional<Files::ModificationIdentity> known;
    if (auto seen = historyModification_.find(id); seen != historyModification_.end() && !old.empty())
        known = seen->second;
    const RequestHistory::WrittenFile* previous =
        lastWrittenHistory_.first == id ? lastWrittenHistory_.second.get() : nullptr;
    // The folder is synced on the writer's thread, off the caller's path; the file itself is
    // whole and in place when this returns.
    auto result = RequestHistory::append(path, lockFilePath(), std::move(response), old, limit, writer_.get(),
        RequestHistory::fileByteLimit, known, previous);
    lastWrittenHistory_ = {id, std::move(result.file)};
    setEntry(id, std::move(result.responses));
    if (result.written) {
        // The file now holds what the cache holds: the next look for outside changes must not
        // read this write back.
        setIdentity(id, result.identity);
        recordProblem_.reset();
    } else {
        recordProblem_ = result.problem.empty() ? std::string("the history file could not be written.") : result.problem;
    }
    return result.written;
}

std::optional<StoredResponse> ResponseHistories::cachedLatest(const UUID& requestID) const {
    auto found = history_.find(requestID);
    if (found == history_.end() || found->second.empty()) return std::nullopt;
    return found->second.front();
}

void ResponseHistories::clear(const UUID& requestID) {
    setEntry(requestID, ResponseList());
    const std::string path = filePath(requestID);
    writer_->waitFor(path);
    try {
        Files::removeFile(path);
    } catch (const std::exception&) {
    }
}

void ResponseHistories::preload(const Workspace& workspace) {
    // Its only result is a task on the main queue: nothing to do where that never runs.
    if (!mainQueue_->runsTasks()) return;
    std::vector<std::pair<UUID, std::string>> pairs;
    for (const auto& c : workspace.collections) {
        Tree::forEachRequest(c.items, [&](const APIRequest& r) {
            if (!history_.count(r.id)) pairs.emplace_back(r.id, filePath(r.id));
        });
    }
    if (pairs.empty()) return;
    std::weak_ptr<ResponseHistories*> weak = self_;
    std::weak_ptr<MainQueue> queue = mainQueue_;
    writer_->enqueue("\x01preload", [pairs = std::move(pairs), weak, queue] {
        auto results = std::make_shared<std::vector<std::pair<UUID, RequestHistory::ReadResult>>>();
        for (const auto& [id, path] : pairs) results->emplace_back(id, RequestHistory::read(path));
        auto q = queue.lock();
        if (!q) return;
        q->async([weak, results] {
            auto self = weak.lock();
            if (!self || !*self) return;
            ResponseHistories& histories = **self;
            for (auto& [id, result] : *results) {
                if (histories.history_.count(id)) continue;  // the cache wins over the disk
                histories.setEntry(id, std::move(result.responses));
                histories.setIdentity(id, result.identity);
            }
        });
    });
}

void ResponseHistories::pruneOrphaned(const Workspace& workspace, double seconds) {
    std::unordered_set<std::string> ids;
    for (const auto& c : workspace.collections)
        Tree::forEachRequest(c.items, [&](const APIRequest& r) { ids.insert(r.id.string()); });
    std::string folder = this->folderPath();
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

void ResponseHistories::waitForBackgroundWork() { writer_->waitAll(); }

void ResponseHistories::reloadChanged() {
    std::vector<std::pair<UUID, std::optional<Files::ModificationIdentity>>> entries(
        historyModification_.begin(), historyModification_.end());
    for (const auto& [id, seen] : entries) {
        const std::string file = filePath(id);
        auto now = Files::identity(file);
        if (now == seen) continue;
        writer_->waitFor(file);  // never read past a write of ours still queued
        auto result = RequestHistory::read(file);
        setIdentity(id, result.identity ? result.identity : now);
        setEntry(id, std::move(result.responses));
    }
}

VariableResolver::ResponseLookup ResponseHistories::chainLookup(CollectionItems items) const {
    // The items share their storage with the workspace; the loaded histories are copied as
    // they stand now, and one that is not loaded is read from its file at its first lookup.
    // Later records are not seen.
    struct Histories {
        std::unordered_map<UUID, ResponseList> loaded;
        std::string folder;
        std::weak_ptr<HistoryWriter> writer;
        std::mutex mutex;
    };
    auto histories = std::make_shared<Histories>();
    histories->loaded = history_;
    histories->folder = folderPath();
    histories->writer = writer_;
    return [items = std::move(items), histories](std::string_view name) -> std::shared_ptr<const StoredResponse> {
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
}

} // namespace dovremark
