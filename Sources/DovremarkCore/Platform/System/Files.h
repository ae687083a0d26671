#pragma once
// Files on disk as the store and the token cache keep them.
//
// - Writes are atomic: the bytes go to a temporary file created with mkstemp in the same
//   folder (its name never ends in ".json", so no reader mistakes it for a document), are
//   flushed with fsync and then renamed over the target. A reader sees the old file or the
//   new one, never a part.
// - Files written here have mode 0600 and folders created here 0700: the workspace, its
//   histories, versions and tokens hold secrets in the clear.
// - A file's bytes and its modification identity come from one open descriptor.
// - A change is noticed by the modification identity: modification time in nanoseconds,
//   inode and size together, so that a rewrite within one clock tick is not missed.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/System/FileDescriptor.h"
#include "Platform/Text/Dates.h"
#include "Platform/Utility/Error.h"

namespace dovremark {

// A failed file operation: description() names the operation, the path and the system's
// reason ("Couldn't write “/x/workspace.json”: Is a directory").
class FileError : public Error {
public:
    FileError(std::string description, int code) : Error(std::move(description)), code_(code) {}
    int code() const { return code_; }  // the errno value, 0 when none applies

private:
    int code_;
};

namespace Files {

// What identifies one version of a file on disk.
struct ModificationIdentity {
    std::int64_t mtimeNanoseconds = 0;  // since 1970
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;

    Date modificationDate() const;
    friend bool operator==(const ModificationIdentity&, const ModificationIdentity&) = default;
};

// A file's bytes are followed by `readPadding` zero bytes inside the string's own storage (its
// capacity), so that a reader that looks a little past the end, as the JSON reader does, can
// work on them in place.
constexpr std::size_t readPadding = 64;
// The bytes after the end of `s` that lie within its own storage and may be read.
inline std::size_t paddingOf(const std::string& s) { return s.capacity() - s.size(); }

struct Contents {
    std::string bytes;  // followed by readPadding zero bytes within its capacity (see above)
    ModificationIdentity identity;
};

// The file's bytes and identity, read through one descriptor. Nothing when the file does not
// exist; throws FileError when it exists but cannot be read (a directory, no access, an I/O error).
std::optional<Contents> read(const std::string& path);

// Bytes in storage of their own, followed by `readPadding` zero bytes.
struct PaddedBuffer {
    std::unique_ptr<char[]> storage;
    std::size_t size = 0;

    std::string_view view() const { return {storage.get(), size}; }
};
struct PaddedContents {
    PaddedBuffer bytes;
    ModificationIdentity identity;
};

// As read(), into a buffer that is not written before the file's bytes are read into it: for a
// large document that is parsed in place and then let go, where a string would first be
// filled with zeros that the read writes over.
std::optional<PaddedContents> readPadded(const std::string& path);

// The bytes of a regular file of at most `maxBytes`, for a file a user names (a multipart
// upload); nothing for anything else: missing, unreadable, a folder, a device, a FIFO (the open
// never blocks), larger than `maxBytes` (also when it grows while being read), or the process's
// own standard input under any name. No padding, no identity, nothing thrown.
std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxBytes);

// Nothing when the file does not exist or cannot be examined.
std::optional<ModificationIdentity> identity(const std::string& path);
std::optional<Date> modificationDate(const std::string& path);

// Writes atomically with mode 0600 and returns the identity of the file now in place.
// The folder must exist. Throws FileError; on failure the old file is untouched and no
// temporary file is left behind.
ModificationIdentity writeAtomically(const std::string& path, std::string_view bytes);

// As writeAtomically, but `beforeRename` is asked right before the temporary file is moved into
// place: when it answers false, the temporary file is removed, the target is left as it is and
// the result is none. Lets a writer check that nobody replaced the target meanwhile.
std::optional<ModificationIdentity> writeAtomicallyIf(
    const std::string& path, std::string_view bytes, const std::function<bool()>& beforeRename);
// The same for bytes given in parts, written one after the other straight from where they are
// (no copy of the whole).
std::optional<ModificationIdentity> writeAtomicallyIf(const std::string& path,
    std::span<const std::string_view> parts, const std::function<bool()>& beforeRename, bool thenSyncFolder = true);

// As writeAtomically, except that the folder is not synced: the new file is in place, whole
// (its bytes were synced before the rename), and seen by every reader; a crash before the
// folder is synced may bring back the previous file, whole. syncFolder() makes the rename
// durable, at any later time.
ModificationIdentity writeAtomicallyLeavingFolderUnsynced(const std::string& path, std::string_view bytes);
// As writeAtomically (with `thenSyncFolder` false, as writeAtomicallyLeavingFolderUnsynced), for
// bytes that `produce` makes in runs and hands, in order, to the sink it is given: each run is
// written as it comes, so the whole is never held at once. An exception from `produce` leaves
// the old file as it is (and no temporary file) and goes on to the caller.
using ByteSink = std::function<void(std::string_view)>;
ModificationIdentity writeAtomicallyStreamed(
    const std::string& path, const std::function<void(const ByteSink&)>& produce, bool thenSyncFolder = true);
// Syncs the folder's entries (renames into it become durable); a folder that cannot be opened
// for this is not an error.
void syncFolder(const std::string& folder);

// Removes the temporary files that writes of this unit left in `folder` (a process killed
// between creating and renaming one): entries named ".NAME.XXXXXX.tmp" that are regular files
// modified more than `olderThanSeconds` ago. Nothing else is touched; failures are ignored.
void removeStaleTemporaries(const std::string& folder, double olderThanSeconds);

// An exclusive advisory lock (flock) on a lock file, created with mode 0600 when missing, held
// until the object is destroyed. Every acquisition opens the file anew, so two threads of one
// process exclude each other as two processes do. A lock file that cannot be opened or locked
// (a folder in its place, no permission) gives an object that holds nothing: held() is false
// and error() the errno value of the failure.
class FileLock {
public:
    explicit FileLock(const std::string& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    bool held() const { return fd_.valid(); }
    int error() const { return error_; }

private:
    FileDescriptor fd_;
    int error_ = 0;
};

// Creates a new file exclusively and atomically: the bytes go to a temporary file (as for
// writeAtomically) that is then linked to the name, which fails with FileError code EEXIST when
// any entry of that name exists. Mode 0600. No temporary file is left behind.
ModificationIdentity createExclusively(const std::string& path, std::string_view bytes);

// Creates the folder and any missing parents with mode 0700; existing folders are left as they
// are. Throws FileError (also when a non-folder is in the way).
void createDirectories(const std::string& path);

bool exists(const std::string& path);       // any kind of entry
bool isDirectory(const std::string& path);
bool isRegularFile(const std::string& path);

// Removes a file (not a folder). True when it was removed, false when it did not exist;
// throws FileError otherwise.
bool removeFile(const std::string& path);

// Renames; throws FileError.
void rename(const std::string& from, const std::string& to);

// Moves an existing file aside to "PATH.unreadable" (or "PATH.unreadable-2", "-3", ... when
// that name is taken) so that a new file can take its place without losing the old content.
// Returns the new path; throws FileError.
std::string moveAside(const std::string& path);

// Names of the entries of a folder (no "." or ".."), sorted by bytes. Nothing when the folder
// does not exist; throws FileError when it cannot be read.
std::optional<std::vector<std::string>> list(const std::string& folder);

// The user's home folder: $HOME, else the password database's entry, else "/".
std::string homeFolder();

// Path helpers on "/"-separated paths.
std::string join(std::string_view folder, std::string_view name);
std::string parent(std::string_view path);
std::string lastComponent(std::string_view path);

} // namespace Files
} // namespace dovremark
