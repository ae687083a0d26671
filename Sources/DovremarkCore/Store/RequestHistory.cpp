// Response histories: the files and the serial background writer.
#include "Store/RequestHistory.h"

#include <cstring>
#include <span>

#include "Platform/JSON/StoreJSON.h"
#include "Platform/Text/Base64.h"
#include "Platform/Text/Text.h"

namespace dovremark {

// ---- Files ----

namespace RequestHistory {

std::string fileName(const UUID& requestID) { return requestID.string() + ".json"; }

namespace {

// The file form of `records`, without copying them.
std::string encodeRecords(std::span<const StoredResponse> records) {
    StoreJSON::Writer writer;
    writer.beginArray();
    for (const auto& r : records) encode(writer, r);
    writer.endArray();
    return writer.take();
}

} // namespace

std::string encodeList(const ResponseList& responses) { return encodeRecords(responses.vector()); }

namespace {

ResponseList decodeDocument(const StoreJSON::Document& document) {
    const StoreJSON::Node root = document.root();
    std::vector<StoredResponse> list;
    list.reserve(root.size());
    root.forEach([&](const StoreJSON::Node& element) { list.push_back(decodeStoredResponse(element)); });
    return ResponseList(std::move(list));
}

// The records of a file's bytes as Files::read gives them: parsed in place (the read leaves
// room for that behind them), and released before the records are built, so that a large
// history is not held three times over.
ResponseList decodeRead(std::string bytes) {
    StoreJSON::Document document(bytes, Files::paddingOf(bytes));
    std::string().swap(bytes);
    return decodeDocument(document);
}

} // namespace

ResponseList decodeList(std::string_view bytes) { return decodeDocument(StoreJSON::Document(bytes)); }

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
        result.responses = decodeRead(std::move(contents->bytes));
    } catch (const std::exception&) {
        result.unreadable = true;
    }
    return result;
}

ResponseList prepended(const StoredResponse& response, const ResponseList& old, std::size_t limit) {
    std::vector<StoredResponse> list;
    // The limit must be at least 1, because the subtraction is unsigned and 0 would wrap round.
    // With limit 3 and five old entries, keep is 2 and the new list has three.
    const std::size_t keep = std::min(old.size(), limit - 1);
    list.reserve(keep + 1);
    list.push_back(response);
    list.insert(list.end(), old.begin(), old.begin() + static_cast<std::ptrdiff_t>(keep));
    return ResponseList(std::move(list));
}

namespace {

// The file's form is "[", then each record's text after "\n  " (the first) or ",\n  ", then
// "\n]": a record's text is the same wherever it stands in the list. Its closing brace is the
// only one at the start of a line indented by two spaces (texts never hold a raw line break).
constexpr std::string_view listOpening = "[\n  ";
constexpr std::string_view recordSeparator = ",\n  ";
constexpr std::string_view listClosing = "\n]";

// A length that no record's text in the file is shorter than: its body's Base64 and its longest
// texts, which escapes and repairs only make longer.
std::size_t leastLength(const StoredResponse& r) {
    return base64::encodedLength(r.body.size()) + r.url.size() + (r.requestBody ? r.requestBody->size() : 0);
}

// The length of the record's text in the file, found without writing its body's Base64, whose
// length is known.
std::size_t recordLength(StoredResponse& record) {
    std::string body = std::move(record.body);
    record.body.clear();
    std::size_t length = 0;
    try {
        length = encodeRecords({&record, 1}).size() - listOpening.size() - listClosing.size();
    } catch (...) {
        record.body = std::move(body);
        throw;
    }
    record.body = std::move(body);
    return length + base64::encodedLength(record.body.size());
}

// The history file's bytes for `list` (newest first), without its oldest records past
// `byteLimit`; the newest record always stays. `list` is shortened to what was encoded.
std::string encodeWithin(std::vector<StoredResponse>& list, std::size_t byteLimit) {
    for (std::size_t keep = list.size();; --keep) {
        list.resize(keep);
        std::string bytes = encodeRecords(list);
        if (bytes.size() <= byteLimit || keep <= 1) return bytes;
    }
}

// Shortens `list` (newest first) to the records whose file fits in `byteLimit`, the newest
// always, from the exact length of each record's text: for a file that is written as it is
// encoded, never held whole.
void keepWithin(std::vector<StoredResponse>& list, std::size_t byteLimit) {
    std::size_t total = listOpening.size() + listClosing.size();
    std::size_t keep = 0;
    for (auto& record : list) {
        total += recordLength(record) + (keep > 0 ? recordSeparator.size() : 0);
        if (keep > 0 && total > byteLimit) break;
        ++keep;
    }
    list.resize(keep);
}

// The file form of `records`, handed to `sink` in runs as it is encoded.
void encodeRecordsInto(const std::vector<StoredResponse>& records, const Files::ByteSink& sink) {
    StoreJSON::Writer writer;
    writer.streamTo(sink);
    writer.beginArray();
    for (const auto& r : records) encode(writer, r);
    writer.endArray();
    writer.flush();
}

std::vector<std::size_t> recordEndsOf(std::string_view bytes) {
    std::vector<std::size_t> ends;
    constexpr std::string_view closer = "\n  }";
    for (std::size_t at = bytes.find(closer); at != std::string_view::npos; at = bytes.find(closer, at + closer.size()))
        ends.push_back(at + closer.size());
    return ends;
}

// The new record followed by the first `keep` records of `previous`, from its bytes.
std::string spliced(const StoredResponse& response, const WrittenFile& previous, std::size_t keep,
    std::vector<std::size_t>& ends) {
    const std::string alone = encodeRecords({&response, 1});
    const std::string_view record =
        std::string_view(alone).substr(listOpening.size(), alone.size() - listOpening.size() - listClosing.size());
    std::string bytes;
    bytes.reserve(listOpening.size() + record.size() + recordSeparator.size() +
        (keep > 0 ? previous.recordEnds[keep - 1] : 0) + listClosing.size());
    bytes.append(listOpening).append(record);
    ends.clear();
    ends.push_back(bytes.size());
    if (keep > 0) {
        const std::size_t shift = bytes.size() + recordSeparator.size() - listOpening.size();
        bytes.append(recordSeparator);
        bytes.append(previous.bytes, listOpening.size(), previous.recordEnds[keep - 1] - listOpening.size());
        for (std::size_t i = 0; i < keep; ++i) ends.push_back(previous.recordEnds[i] + shift);
    }
    bytes.append(listClosing);
    return bytes;
}

} // namespace

AppendResult append(const std::string& path, const std::string& lockPath, StoredResponse response,
    const ResponseList& cached, std::size_t limit, HistoryWriter* folderSync, std::size_t byteLimit,
    std::optional<Files::ModificationIdentity> cachedIdentity, const WrittenFile* previous) {
    AppendResult result;
    Files::FileLock lock(lockPath);
    if (!lock.held()) {
        // Another store could append between our read and our rename and lose its record.
        result.responses = prepended(response, cached, limit);
        result.problem = text::quotedName("the lock file ", lockPath) + " could not be taken: " + std::strerror(lock.error()) + ".";
        return result;
    }
    // The file as the cache knows it (no other writer since): nothing to read.
    const auto onDiskNow = Files::identity(path);
    const bool known = cachedIdentity && onDiskNow == cachedIdentity;
    // And as the last append wrote it, holding the cached records: their text is at hand.
    const bool written = known && previous && onDiskNow == previous->identity &&
        previous->recordEnds.size() == cached.size() && previous->bytes.starts_with(listOpening);
    ReadResult current = known ? ReadResult{} : read(path);
    const bool onDisk = current.identity.has_value();
    // The new record, then the older ones as far as `limit` allows and as far as they can fit in
    // `byteLimit` by the least length of their texts: those that cannot are neither copied nor
    // encoded. The records read are this call's own: moved, not copied, into the new list.
    std::vector<StoredResponse> list;
    list.push_back(std::move(response));
    std::size_t least = listOpening.size() + leastLength(list.front()) + listClosing.size();
    auto follows = [&](const StoredResponse& older) {
        if (list.size() >= limit) return false;
        least += recordSeparator.size() + leastLength(older);
        return least <= byteLimit;
    };
    if (onDisk && !current.unreadable) {
        std::vector<StoredResponse>& old = current.responses.mutate();
        for (std::size_t i = 0; i < old.size() && follows(old[i]); ++i) list.push_back(std::move(old[i]));
        current.responses.clear();
    } else {
        for (std::size_t i = 0; i < cached.size() && follows(cached[i]); ++i) list.push_back(cached[i]);
    }
    try {
        std::vector<std::size_t> ends;
        std::string bytes;
        // A history of large records is written as it is encoded, never held whole.
        const bool streamed = least > keptWrittenFileLimit;
        if (streamed) {
            keepWithin(list, byteLimit);
        } else {
            if (written && !cached.empty()) bytes = spliced(list.front(), *previous, list.size() - 1, ends);
            if (bytes.empty() || bytes.size() > byteLimit) {
                bytes = encodeWithin(list, byteLimit);
                ends = recordEndsOf(bytes);
            }
        }
        result.responses = ResponseList(std::move(list));
        if (current.unreadable && Files::isRegularFile(path)) Files::moveAside(path);
        if (streamed) {
            const std::vector<StoredResponse>& records = result.responses.vector();
            result.identity = Files::writeAtomicallyStreamed(
                path, [&](const Files::ByteSink& sink) { encodeRecordsInto(records, sink); }, folderSync == nullptr);
        } else if (folderSync) {
            result.identity = Files::writeAtomicallyLeavingFolderUnsynced(path, bytes);
        } else {
            result.identity = Files::writeAtomically(path, bytes);
        }
        if (folderSync) folderSync->syncFolderSoon(Files::parent(path));
        result.written = true;
        if (!streamed && bytes.size() <= keptWrittenFileLimit && ends.size() == result.responses.size())
            result.file = std::make_shared<const WrittenFile>(WrittenFile{*result.identity, std::move(bytes), std::move(ends)});
    } catch (const Error& e) {
        result.problem = e.description();
    } catch (const std::exception& e) {
        result.problem = e.what();
    }
    // Not written: the cache still gets the new record, at the head of what it held.
    if (!result.written && result.responses.empty()) result.responses = prepended(list.front(), cached, limit);
    return result;
}

} // namespace RequestHistory

// ---- The serial writer ----

HistoryWriter::HistoryWriter() : thread_([this] { run(); }) {}

HistoryWriter::~HistoryWriter() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex, or the writer could test its condition, miss the wake-up and sleep
        // on while join() waits.
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void HistoryWriter::enqueue(std::string path, Job job) {
    {
        std::lock_guard lock(mutex_);
        // Numbering and queuing share one lock, so the queue stays sorted by sequence; both waits
        // rely on that.
        queue_.push_back(Item{nextSequence_++, std::move(path), std::move(job)});
    }
    wake_.notify_one();
}

void HistoryWriter::waitFor(const std::string& path) {
    std::unique_lock lock(mutex_);
    // Nothing was ever queued; without this test the subtraction below would wrap round.
    if (nextSequence_ == 0) return;
    // The last number given out: with nextSequence_ at 5 the mark is 4, and jobs queued during the
    // wait do not prolong it.
    const std::uint64_t mark = nextSequence_ - 1;
    auto pending = [&] {
        // The running job has already left the queue, so it needs its own test.
        if (running_ != UINT64_MAX && running_ <= mark && (runningPath_.empty() || runningPath_ == path)) return true;
        for (const auto& item : queue_) {
            if (item.sequence > mark) break;
            if (item.path.empty() || item.path == path) return true;
        }
        return false;
    };
    done_.wait(lock, [&] { return !pending(); });
}

// Must not be called from a job, which would wait for itself to end.
void HistoryWriter::waitAll() {
    std::unique_lock lock(mutex_);
    if (nextSequence_ == 0) return;
    const std::uint64_t mark = nextSequence_ - 1;
    done_.wait(lock, [&] {
        bool runningOld = running_ != UINT64_MAX && running_ <= mark;
        // The front is the oldest job, so it answers for the whole queue.
        bool queuedOld = !queue_.empty() && queue_.front().sequence <= mark;
        return !runningOld && !queuedOld;
    });
}

void HistoryWriter::syncFolderSoon(const std::string& folder) {
    {
        std::lock_guard lock(mutex_);
        if (!syncsQueued_.insert(folder).second) return;
    }
    // The label is neither empty nor a file's path; waitAll() still counts the job. The lock is
    // released first because enqueue() takes the same mutex.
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
        // Jobs run unlocked, so that others can queue meanwhile and a job can itself call
        // syncFolderSoon().
        lock.unlock();
        try {
            item.job();
        } catch (...) {
            // Jobs report nothing; a failing one must not stop the writer.
        }
        // Releases what the job captured before any waiter learns that it is done.
        item.job = nullptr;
        lock.lock();
        running_ = UINT64_MAX;
        runningPath_.clear();
        done_.notify_all();
    }
}

} // namespace dovremark
