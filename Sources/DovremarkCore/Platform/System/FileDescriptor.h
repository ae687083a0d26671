#pragma once
// One owned POSIX file descriptor.
#include <utility>

namespace dovremark {

// One owned file descriptor, closed when the owner goes; move-only. -1 is "none".
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes the descriptor held (if any) and takes `fd`; the result of that close is not seen.
    void reset(int fd = -1);
    // Closes now and gives close()'s result (0, or -1 with errno set), for a writer that must
    // know whether its data reached the file. Afterwards nothing is held.
    int close();

private:
    int fd_ = -1;
};

} // namespace dovremark
