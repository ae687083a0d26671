// Response histories: the files and the serial background writer.
#include "Store/RequestHistory.h"

#include "Platform/JSON/StoreJSON.h"

namespace dovremark {

// MARK: - Files

namespace RequestHistory {

std::string fileName(const UUID& requestID) { return requestID.string() + ".json"; }

std::string encodeList(const ResponseList& responses) {
    StoreJSON::Writer writer;
    writer.beginArray();
    for (const auto& r : responses) encode(writer, r);
    writer.endArray();
    return writer.take();
}

ResponseList decodeList(std::string_view bytes) {
    StoreJSON::Document document(bytes);
    const StoreJSON::Node root = document.root();
    std::vector<StoredResponse> list;
    list.reserve(root.size());
    root.forEach([&](const StoreJSON::Node& element) { list.push_back(decodeStoredResponse(element)); });
    return ResponseList(std::move(list));
}

ReadResult read(const std::string& path) {
    ReadResult result;
    std::optional<Files::Contents> contents;
    try {
        contents = Files::read(path);
    } catch (const std::exception&) {
        result.unreadable = true;
        result.identity = Files::identity(path);
        return result;
    }
    if (!contents) return result;
    result.identity = contents->identity;
    try {
        result.responses = decodeList(contents->bytes);
    } catch (const std::exception&) {
        result.unreadable = true;
    }
    return result;
}

ResponseList prepended(const StoredResponse& response, const ResponseList& old, std::size_t limit) {
    std::vector<StoredResponse> list;
    const std::size_t keep = std::min(old.size(), limit - 1);
    list.reserve(keep + 1);
    list.push_back(response);
    list.insert(list.end(), old.begin(), old.begin() + static_cast<std::ptrdiff_t>(keep));
    return ResponseList(std::move(list));
}

AppendResult append(const std::string& path, const std::string& lockPath, const StoredResponse& response,
    const ResponseList& cached, std::size_t limit, HistoryWriter* folderSync) {
    AppendResult result;
    Files::FileLock lock(lockPath);
    ReadResult current = read(path);
    const bool onDisk = current.identity.has_value();
    result.responses = prepended(response, onDisk && !current.unreadable ? current.responses : cached, limit);
    try {
        std::string bytes = encodeList(result.responses);
        if (current.unreadable && Files::isRegularFile(path)) Files::moveAside(path);
        if (folderSync) {
            Files::writeAtomicallyLeavingFolderUnsynced(path, bytes);
            folderSync->syncFolderSoon(Files::parent(path));
        } else {
            Files::writeAtomically(path, bytes);
        }
        result.written = true;
    } catch (const std::exception&) {
    }
    return result;
}

} // namespace RequestHistory

// MARK: - The serial writer

HistoryWriter::HistoryWriter() : thread_([this] { run(); }) {}

HistoryWriter::~HistoryWriter() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void HistoryWriter::enqueue(std::string path, Job job) {
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(Item{nextSequence_++, std::move(path), std::move(job)});
    }
    wake_.notify_one();
}

void HistoryWriter::waitFor(const std::string& path) {
    std::unique_lock lock(mutex_);
    if (nextSequence_ == 0) return;
    const std::uint64_t mark = nextSequence_ - 1;
    auto pending = [&] {
        if (running_ != UINT64_MAX && running_ <= mark && (runningPath_.empty() || runningPath_ == path)) return true;
        for (const auto& item : queue_) {
            if (item.sequence > mark) break;
            if (item.path.empty() || item.path == path) return true;
        }
        return false;
    };
    done_.wait(lock, [&] { return !pending(); });
}

void HistoryWriter::waitAll() {
    std::unique_lock lock(mutex_);
    if (nextSequence_ == 0) return;
    const std::uint64_t mark = nextSequence_ - 1;
    done_.wait(lock, [&] {
        bool runningOld = running_ != UINT64_MAX && running_ <= mark;
        bool queuedOld = !queue_.empty() && queue_.front().sequence <= mark;
        return !runningOld && !queuedOld;
    });
}

void HistoryWriter::syncFolderSoon(const std::string& folder) {
    {
        std::lock_guard lock(mutex_);
        if (!syncsQueued_.insert(folder).second) return;
    }
    enqueue("\x01sync", [this, folder] {
        {
            std::lock_guard lock(mutex_);
            syncsQueued_.erase(folder);  // before the sync: a rename from now on asks for another
        }
        Files::syncFolder(folder);
    });
}

void HistoryWriter::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping, and everything ran
        Item item = std::move(queue_.front());
        queue_.pop_front();
        running_ = item.sequence;
        runningPath_ = item.path;
        lock.unlock();
        try {
            item.job();
        } catch (...) {
            // Jobs report nothing; a failing one must not stop the writer.
        }
        item.job = nullptr;
        lock.lock();
        running_ = UINT64_MAX;
        runningPath_.clear();
        done_.notify_all();
    }
}

} // namespace dovremark
