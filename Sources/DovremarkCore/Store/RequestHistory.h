#pragma once
// Response histories on disk: one file per request in the "history" folder, named by the
// request id's upper-case text and ".json", holding a JSON array of its responses, newest first.
//
// HistoryWriter is the store's one background thread for history files: jobs run one at a time
// in the order queued, so that two writes of one file never land out of order.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Model/Models.h"
#include "Platform/Utility/CowVector.h"
#include "Platform/System/Files.h"
#include "Model/StoredResponse.h"

namespace dovremark {

using ResponseList = CowVector<StoredResponse>;

class HistoryWriter;

namespace RequestHistory {

std::string fileName(const UUID& requestID);  // "<UPPER-CASE ID>.json"

std::string encodeList(const ResponseList& responses);
// Throws StoreJSON::DecodingError.
ResponseList decodeList(std::string_view bytes);

struct ReadResult {
    ResponseList responses;
    std::optional<Files::ModificationIdentity> identity;  // none when the file does not exist
    bool unreadable = false;  // the file exists but could not be read or decoded
};
// Never throws: a missing, unreadable or undecodable file gives an empty list.
ReadResult read(const std::string& path);

// The response followed by the first `limit - 1` entries of `old`: a new list, never a change
// of one that a background write may be reading.
ResponseList prepended(const StoredResponse& response, const ResponseList& old, std::size_t limit);

// The most a history file holds: appending drops the oldest records past it (never the newest).
constexpr std::size_t fileByteLimit = std::size_t(64) << 20;  // 64 MiB

// The bytes of a history file as an append wrote them, and where the text of each record ends
// in them. A later append to the same file, while no one else has written it, takes its older
// records' text from these bytes instead of writing the records again.
struct WrittenFile {
    Files::ModificationIdentity identity;
    std::string bytes;
    std::vector<std::size_t> recordEnds;  // just past each record's closing brace
};
// Files larger than this are not kept for the next append.
constexpr std::size_t keptWrittenFileLimit = std::size_t(1) << 20;

struct AppendResult {
    ResponseList responses;  // the history now, newest first
    bool written = false;
    std::optional<Files::ModificationIdentity> identity;  // of the file written, when it was
    std::shared_ptr<const WrittenFile> file;  // the file written, when it was and is small enough
    std::string problem;     // why the file was not written, when it was not
};
// Puts the response at the head of the history file, holding the exclusive lock `lockPath`
// while it reads and writes, so that two stores appending to one file lose neither's
// responses: the history is what the file holds at that moment (another store may have
// added to it), or `cached` when there is no file. A file that exists but cannot be decoded
// is first renamed to "NAME.unreadable" (or "-2", ...), so its content is kept. The file is
// decoded once; when the history would pass `byteLimit`, its oldest records are dropped until
// it fits or only the new one is left. Nothing is written when the lock cannot be taken.
// When the file's identity under the lock is `cachedIdentity` (the identity of the file that
// `cached` was read from or written as), `cached` is what it holds, and it is not read again;
// when it is also `previous`'s (the file the last append wrote, holding `cached`), the older
// records are written from `previous`'s bytes.
// Never throws.
//
// The file's bytes are synced before it is renamed into place, so that a crash never leaves a
// torn history. The folder is synced before the call returns, or, when `folderSync` is given,
// on that writer's thread right after (the new file is then in place and seen by every reader
// when the call returns, and a crash in between may bring back the previous history, whole).
// A history of large records is written as it is encoded: the file's bytes are never held
// whole, and older records that cannot fit are dropped before they are copied or encoded.
AppendResult append(const std::string& path, const std::string& lockPath, StoredResponse response,
    const ResponseList& cached, std::size_t limit, HistoryWriter* folderSync = nullptr,
    std::size_t byteLimit = fileByteLimit, std::optional<Files::ModificationIdentity> cachedIdentity = std::nullopt,
    const WrittenFile* previous = nullptr);

} // namespace RequestHistory

class HistoryWriter {
public:
    using Job = std::function<void()>;

    HistoryWriter();
    // Runs every queued job, then stops the thread.
    ~HistoryWriter();
    HistoryWriter(const HistoryWriter&) = delete;
    HistoryWriter& operator=(const HistoryWriter&) = delete;

    // Queues a job that works on `path` (an empty path for a job that works on the whole folder,
    // which every waitFor() then also waits for). A job must not throw.
    void enqueue(std::string path, Job job);
    // Returns when every job queued so far for `path`, and every folder-wide job, has run.
    void waitFor(const std::string& path);
    // Returns when every job queued so far has run.
    void waitAll();
    // Syncs the folder on the writer's thread soon, as a job that no waitFor() of a file waits
    // for. A sync covers every rename into the folder made before it starts, so while one is
    // queued and has not started, asking again queues nothing.
    void syncFolderSoon(const std::string& folder);

private:
    void run();
    struct Item {
        std::uint64_t sequence;
        std::string path;
        Job job;
    };
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<Item> queue_;
    std::uint64_t nextSequence_ = 0;
    std::uint64_t running_ = UINT64_MAX;  // sequence of the job that runs, if any
    std::string runningPath_;
    bool stopping_ = false;
    std::set<std::string> syncsQueued_;  // folders whose sync is queued and has not started
    std::thread thread_;
};

} // namespace dovremark
