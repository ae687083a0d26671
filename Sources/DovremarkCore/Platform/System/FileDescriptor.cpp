/*
 * Closes the descriptor held before taking another, and keeps -1 once nothing is held.
 */
#include "Platform/System/FileDescriptor.h"

#include <unistd.h>

namespace dovremark {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
}

void FileDescriptor::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

int FileDescriptor::close() {
    int rc = fd_ >= 0 ? ::close(fd_) : 0;
    // Cleared even when close() failed, so the destructor does not close that number again.
    fd_ = -1;
    return rc;
}

} // namespace dovremark
