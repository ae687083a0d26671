#include "Platform/System/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "Platform/System/FileDescriptor.h"
#include "Platform/System/Memory.h"
#include "Platform/Text/Text.h"

namespace dovremark::Files {
namespace {

[[noreturn]] void fail(const char* what, const std::string& path, int code) {
    throw FileError(std::string("Couldn't ") + what + " " + text::quotedName(path) + ": " + std::strerror(code), code);
}

ModificationIdentity identityOf(const struct stat& st) {
    ModificationIdentity id;
    id.mtimeNanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 +
                          static_cast<std::int64_t>(st.st_mtim.tv_nsec);
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.inode = static_cast<std::uint64_t>(st.st_ino);
    id.size = static_cast<std::int64_t>(st.st_size);
    return id;
}

// The parts one after the other, up to IOV_MAX of them per call, straight from where they are.
void writeAll(int fd, std::span<const std::string_view> parts, const std::string& path) {
    constexpr std::size_t batch = IOV_MAX < 1024 ? IOV_MAX : 1024;
    iovec vectors[batch];
    std::size_t part = 0;
    std::size_t offset = 0;  // bytes of parts[part] already written
    for (;;) {
        while (part < parts.size() && offset == parts[part].size()) {
            ++part;
            offset = 0;
        }
        if (part == parts.size()) return;
        std::size_t count = 0;
        for (std::size_t i = part; i < parts.size() && count < batch; ++i) {
            const std::size_t skip = i == part ? offset : 0;
            if (parts[i].size() == skip) continue;
            vectors[count].iov_base = const_cast<char*>(parts[i].data() + skip);
            vectors[count].iov_len = parts[i].size() - skip;
            ++count;
        }
        ssize_t n = ::writev(fd, vectors, static_cast<int>(count));
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("write", path, errno);
        }
        // Past what was written, which may end inside a part.
        auto left = static_cast<std::size_t>(n);
        while (left > 0) {
            const std::size_t rest = parts[part].size() - offset;
            if (left < rest) {
                offset += left;
                break;
            }
            left -= rest;
            ++part;
            offset = 0;
        }
    }
}

// A new temporary file beside `path`, mode 0600: "<folder>/.<name>.XXXXXX.tmp", hidden and never
// ending in ".json". The name part is cut so that the temporary name stays within the 255 bytes
// a folder entry may have, also when the target's own name uses them all.
std::pair<int, std::string> createTemporary(const std::string& path, const char* what) {
    constexpr std::size_t nameMax = 255;
    constexpr std::string_view suffix = ".XXXXXX.tmp";
    std::string name = lastComponent(path);
    if (name.size() > nameMax - 1 - suffix.size()) name.resize(nameMax - 1 - suffix.size());
    std::string tmpl = join(parent(path), "." + name + std::string(suffix));
    std::vector<char> buffer(tmpl.begin(), tmpl.end());
    buffer.push_back('\0');
    int fd = ::mkstemps(buffer.data(), 4);
    if (fd < 0) fail(what, path, errno);
    return {fd, std::string(buffer.data())};
}

} // namespace

Date ModificationIdentity::modificationDate() const {
    return Date(std::chrono::duration_cast<Date::duration>(std::chrono::nanoseconds(mtimeNanoseconds)));
}

namespace {

// A string: its characters are set when it grows (C++20 has no way to grow a string without
// writing it), and the padding lies within its capacity.
void reserveBuffer(std::string& s, std::size_t room) {
    s.reserve(room + readPadding);
    Memory::adviseHugePages(s.data(), s.capacity());
    s.resize(room);
}
void growBuffer(std::string& s, std::size_t, std::size_t room) { s.resize(room); }
char* bufferData(std::string& s) { return s.data(); }
void finishBuffer(std::string& s, std::size_t length) {
    // The padding: zeros written within the capacity, then the size set back.
    s.resize(length + readPadding);
    s.resize(length);
}

// A buffer of its own, left as the allocator gives it until read() fills it.
void reserveBuffer(PaddedBuffer& b, std::size_t room) {
    b.storage = std::make_unique_for_overwrite<char[]>(room + readPadding);
    Memory::adviseHugePages(b.storage.get(), room + readPadding);
}
void growBuffer(PaddedBuffer& b, std::size_t length, std::size_t room) {
    auto larger = std::make_unique_for_overwrite<char[]>(room + readPadding);
    std::memcpy(larger.get(), b.storage.get(), length);
    b.storage = std::move(larger);
}
char* bufferData(PaddedBuffer& b) { return b.storage.get(); }
void finishBuffer(PaddedBuffer& b, std::size_t length) {
    std::memset(b.storage.get() + length, 0, readPadding);
    b.size = length;
}

// Opens `path` and reads it whole through one descriptor into the buffer that `Buffer` (a
// std::string or a PaddedBuffer) gives: reserve(n) makes room for n bytes plus the padding,
// grow(n) keeps the bytes read and makes room for n, data() and room() tell where the next read
// goes, finish(length) writes the padding and sets the size. Nothing when the file does not
// exist; read again, a few times, when a writer changed the file in place meanwhile.
template <class Buffer, class Result>
std::optional<Result> readWhole(const std::string& path) {
    for (int attempt = 0;; ++attempt) {
        // O_NONBLOCK: a FIFO or device in the file's place must not block the open; only
        // regular files are read.
        int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (raw < 0) {
            if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
            fail("read", path, errno);
        }
        FileDescriptor fd(raw);
        struct stat before {};
        if (::fstat(fd.get(), &before) != 0) fail("read", path, errno);
        if (S_ISDIR(before.st_mode)) fail("read", path, EISDIR);
        if (!S_ISREG(before.st_mode)) fail("read", path, EINVAL);

        Result result;
        Buffer& buffer = result.bytes;
        // Straight into the buffer: the size from fstat, one spare byte to see the end, and
        // growth when the file grew meanwhile.
        std::size_t length = 0;
        std::size_t room = static_cast<std::size_t>(before.st_size) + 1;
        reserveBuffer(buffer, room);
        for (;;) {
            if (length == room) {
                room = room * 2 + 65536;
                growBuffer(buffer, length, room);
            }
            ssize_t n = ::read(fd.get(), bufferData(buffer) + length, room - length);
            if (n < 0) {
                if (errno == EINTR) continue;
                fail("read", path, errno);
            }
            if (n == 0) break;
            length += static_cast<std::size_t>(n);
        }
        finishBuffer(buffer, length);
        struct stat after {};
        if (::fstat(fd.get(), &after) != 0) fail("read", path, errno);
        result.identity = identityOf(after);
        if (identityOf(before) == result.identity || attempt >= 3) {
            return result;
        }
    }
}

} // namespace

std::optional<Contents> read(const std::string& path) { return readWhole<std::string, Contents>(path); }

std::optional<PaddedContents> readPadded(const std::string& path) {
    return readWhole<PaddedBuffer, PaddedContents>(path);
}

std::optional<std::string> readRegularFile(const std::string& path, std::size_t maxBytes) {
    if (path.empty()) return std::nullopt;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > maxBytes)
        return std::nullopt;
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.valid()) return std::nullopt;
    // The process's standard input is never read as a file, also when it is a regular file
    // reached through "/dev/stdin", "/dev/fd/0" or a path of its own.
    struct stat input {};
    if (::fstat(fd.get(), &st) != 0) return std::nullopt;
    if (::fstat(STDIN_FILENO, &input) == 0 && input.st_dev == st.st_dev && input.st_ino == st.st_ino)
        return std::nullopt;
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > maxBytes) return std::nullopt;
    std::string data;
    data.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    // One byte past the limit is enough to see that a file that grew is too large.
    while (true) {
        if (got == data.size()) {
            if (data.size() >= maxBytes + 1) break;
            data.resize(std::min<std::size_t>(data.size() + 65536, maxBytes + 1));
        }
        ssize_t n = ::read(fd.get(), data.data() + got, data.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > maxBytes) return std::nullopt;
    data.resize(got);
    return data;
}

std::optional<ModificationIdentity> identity(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return identityOf(st);
}

std::optional<Date> modificationDate(const std::string& path) {
    auto id = identity(path);
    if (!id) return std::nullopt;
    return id->modificationDate();
}

void syncFolder(const std::string& folder) {
    // Makes the rename durable; a folder that cannot be opened for this is not an error.
    FileDescriptor fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) ::fsync(fd.get());
}

ModificationIdentity writeAtomically(const std::string& path, std::string_view bytes) {
    return *writeAtomicallyIf(path, bytes, {});
}

ModificationIdentity writeAtomicallyLeavingFolderUnsynced(const std::string& path, std::string_view bytes) {
    return *writeAtomicallyIf(path, std::span<const std::string_view>(&bytes, 1), {}, false);
}

std::optional<ModificationIdentity> writeAtomicallyIf(
    const std::string& path, std::string_view bytes, const std::function<bool()>& beforeRename) {
    return writeAtomicallyIf(path, std::span<const std::string_view>(&bytes, 1), beforeRename);
}

namespace {

// Fills the temporary file `fd` for `path` through `writeBytes`, syncs and closes it, and gives
// its status as it was before the close; any failure is reported with `verb`.
struct stat fillTemporary(
    FileDescriptor& fd, const std::string& path, const char* verb, const std::function<void(int)>& writeBytes) {
    if (::fchmod(fd.get(), 0600) != 0) fail(verb, path, errno);
    writeBytes(fd.get());
    if (::fsync(fd.get()) != 0) fail(verb, path, errno);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) fail(verb, path, errno);
    if (fd.close() != 0) fail(verb, path, errno);
    return st;
}

// The temporary file, its bytes from `writeBytes`, its sync, and its rename into place.
std::optional<ModificationIdentity> replaceAtomically(const std::string& path,
    const std::function<void(int)>& writeBytes, const std::function<bool()>& beforeRename, bool thenSyncFolder) {
    std::string folder = parent(path);
    auto [raw, tempPath] = createTemporary(path, "write");
    FileDescriptor fd(raw);
    try {
        struct stat st = fillTemporary(fd, path, "write", writeBytes);
        if (beforeRename && !beforeRename()) {
            ::unlink(tempPath.c_str());
            return std::nullopt;
        }
        if (::rename(tempPath.c_str(), path.c_str()) != 0) fail("write", path, errno);
        if (thenSyncFolder) syncFolder(folder);
        return identityOf(st);
    } catch (...) {
        ::unlink(tempPath.c_str());
        throw;
    }
}

} // namespace

std::optional<ModificationIdentity> writeAtomicallyIf(const std::string& path,
    std::span<const std::string_view> parts, const std::function<bool()>& beforeRename, bool thenSyncFolder) {
    return replaceAtomically(path, [&](int fd) { writeAll(fd, parts, path); }, beforeRename, thenSyncFolder);
}

ModificationIdentity writeAtomicallyStreamed(
    const std::string& path, const std::function<void(const ByteSink&)>& produce, bool thenSyncFolder) {
    return *replaceAtomically(path,
        [&](int fd) {
            produce([&](std::string_view run) { writeAll(fd, std::span<const std::string_view>(&run, 1), path); });
        },
        {}, thenSyncFolder);
}

ModificationIdentity createExclusively(const std::string& path, std::string_view bytes) {
    std::string folder = parent(path);
    auto [raw, tempPath] = createTemporary(path, "create");
    FileDescriptor fd(raw);
    try {
        struct stat st = fillTemporary(
            fd, path, "create", [&](int out) { writeAll(out, std::span<const std::string_view>(&bytes, 1), path); });
        // link() refuses an existing name: the name is taken exclusively, with the whole content.
        if (::link(tempPath.c_str(), path.c_str()) != 0) fail("create", path, errno);
        ::unlink(tempPath.c_str());
        syncFolder(folder);
        return identityOf(st);
    } catch (...) {
        ::unlink(tempPath.c_str());
        throw;
    }
}

namespace {

// ".NAME.XXXXXX.tmp" as createTemporary() makes it.
bool isTemporaryName(std::string_view name) {
    constexpr std::string_view suffix = ".tmp";
    constexpr std::size_t random = 6;
    if (name.size() < 1 + 1 + 1 + random + suffix.size() || name.front() != '.') return false;
    if (!name.ends_with(suffix)) return false;
    std::string_view stem = name.substr(0, name.size() - suffix.size());
    if (stem[stem.size() - random - 1] != '.') return false;
    for (char c : stem.substr(stem.size() - random)) {
        bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum) return false;
    }
    return true;
}

} // namespace

void removeStaleTemporaries(const std::string& folder, double olderThanSeconds) {
    std::optional<std::vector<std::string>> names;
    try {
        names = list(folder);
    } catch (const FileError&) {
        return;
    }
    if (!names) return;
    const auto now = std::chrono::system_clock::now();
    for (const auto& name : *names) {
        if (!isTemporaryName(name)) continue;
        const std::string path = join(folder, name);
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        const Date modified = identityOf(st).modificationDate();
        if (std::chrono::duration<double>(now - modified).count() > olderThanSeconds) ::unlink(path.c_str());
    }
}

FileLock::FileLock(const std::string& path) {
    FileDescriptor fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.valid()) {
        error_ = errno;
        return;
    }
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            error_ = errno;
            return;
        }
    }
    fd_ = std::move(fd);  // closing the last descriptor releases the lock
}

FileLock::~FileLock() = default;

void createDirectories(const std::string& path) {
    if (path.empty()) return;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return;
        fail("create the folder", path, ENOTDIR);
    }
    std::string up = parent(path);
    if (!up.empty() && up != path) createDirectories(up);
    if (::mkdir(path.c_str(), 0700) != 0) {
        int code = errno;
        if (code == EEXIST && isDirectory(path)) return;
        fail("create the folder", path, code);
    }
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool removeFile(const std::string& path) {
    if (::unlink(path.c_str()) == 0) return true;
    if (errno == ENOENT) return false;
    fail("remove", path, errno);
}

void rename(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) fail("move", from, errno);
}

std::string moveAside(const std::string& path) {
    for (int n = 1;; ++n) {
        std::string target = path + ".unreadable" + (n == 1 ? std::string() : "-" + std::to_string(n));
        if (exists(target)) continue;
        // link + unlink would refuse to replace; a rename onto a name checked just now is enough
        // for one owner of the folder.
        rename(path, target);
        return target;
    }
}

std::optional<std::vector<std::string>> list(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) {
        if (errno == ENOENT) return std::nullopt;
        fail("list", folder, errno);
    }
    std::vector<std::string> names;
    errno = 0;
    while (struct dirent* entry = ::readdir(dir)) {
        std::string_view name(entry->d_name);
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::string homeFolder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

std::string join(std::string_view folder, std::string_view name) {
    if (folder.empty()) return std::string(name);
    std::string out(folder);
    if (out.back() != '/') out += '/';
    out += name;
    return out;
}

std::string parent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

std::string lastComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return std::string(path);
    return std::string(path.substr(slash + 1));
}

} // namespace dovremark::Files
