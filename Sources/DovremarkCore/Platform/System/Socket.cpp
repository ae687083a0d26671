/*
 * Opens loopback TCP sockets and a self-pipe for waking a poll(). Both listenLoopback and
 * connectLoopback get their address from loopbackAddress and turn a failed system call into a
 * SocketError that carries errno and the stage reached. accept instead reports through its `error`
 * argument, because an empty queue is normal for a non-blocking listener. WakePipe relies on both
 * of its ends being non-blocking: notify() must not stall and drain() must come to an end.
 */
#include "Platform/System/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace dovremark {

namespace {

std::string systemText(int code) {
    // strerror_r comes in two shapes; strerror is enough for the constant texts of errno values.
    return std::strerror(code);
}

// The address and length for a loopback socket at `port`.
struct LoopbackAddress {
    // Large and aligned enough for either family. Zeroing it also leaves the IPv6 flow and scope
    // fields at 0, since loopbackAddress does not set them.
    sockaddr_storage storage{};
    // The size of the structure actually filled in, not of `storage`; bind and connect are given
    // this value.
    socklen_t length = 0;
    int family = AF_INET;
};

LoopbackAddress loopbackAddress(socket::Loopback which, std::uint16_t port) {
    LoopbackAddress a;
    if (which == socket::Loopback::ipv4) {
        auto* in = reinterpret_cast<sockaddr_in*>(&a.storage);
        in->sin_family = AF_INET;
        // Ports and IPv4 addresses are stored in network byte order, while in6addr_loopback is
        // already a byte array in that order.
        in->sin_port = htons(port);
        in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.length = sizeof(sockaddr_in);
        a.family = AF_INET;
    } else {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&a.storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(port);
        in6->sin6_addr = in6addr_loopback;
        a.length = sizeof(sockaddr_in6);
        a.family = AF_INET6;
    }
    return a;
}

void setNonBlocking(int fd) {
    int flags = ::fcntl(fd, F_GETFL, 0);
    // F_SETFL replaces the whole set of status flags, so the current ones are read first and kept.
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

} // namespace

SocketError::SocketError(Stage stage, int code) : Error(systemText(code)), stage_(stage), code_(code) {}

namespace socket {

// `boundPort` is assigned only after every call has succeeded; when this throws, the caller's
// value is untouched.
FileDescriptor listenLoopback(Loopback which, std::uint16_t port, std::uint16_t& boundPort) {
    LoopbackAddress address = loopbackAddress(which, port);
    FileDescriptor fd(::socket(address.family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.valid()) throw SocketError(SocketError::Stage::create, errno);
    int on = 1;
    // Both options have to be set before bind, which is where they take effect.
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0)
        throw SocketError(SocketError::Stage::create, errno);
    if (which == Loopback::ipv6 && ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0)
        throw SocketError(SocketError::Stage::create, errno);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0)
        throw SocketError(SocketError::Stage::bind, errno);
    if (::listen(fd.get(), SOMAXCONN) != 0) throw SocketError(SocketError::Stage::bind, errno);
    // With `port` 0 the system picks the port during bind, so the real number has to be read back
    // from the socket.
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0)
        throw SocketError(SocketError::Stage::bind, errno);
    boundPort = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port)
                                            : ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
    return fd;
}

FileDescriptor accept(int listener, int& error) {
    error = 0;
    // On Linux an accepted socket does not inherit the listener's non-blocking mode, so the flags
    // are given again here.
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) return FileDescriptor(fd);
    int code = errno;
    // Nothing waiting, or a connection that went away before it was taken: try again later.
    if (code != EAGAIN && code != EWOULDBLOCK && code != EINTR && code != ECONNABORTED && code != EPROTO)
        error = code;
    return FileDescriptor();
}

FileDescriptor connectLoopback(Loopback which, std::uint16_t port) {
    LoopbackAddress address = loopbackAddress(which, port);
    FileDescriptor fd(::socket(address.family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) throw SocketError(SocketError::Stage::create, errno);
    int rc;
    do {
        rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) throw SocketError(SocketError::Stage::bind, errno);
    return fd;
}

} // namespace socket

WakePipe::WakePipe() {
    // pipe2 puts the read end in fds[0] and the write end in fds[1].
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw SocketError(SocketError::Stage::create, errno);
    read_.reset(fds[0]);
    write_.reset(fds[1]);
    setNonBlocking(fds[0]);
    setNonBlocking(fds[1]);
}

void WakePipe::notify() {
    char byte = 1;
    // A full pipe already wakes the reader: nothing is lost when the write fails.
    [[maybe_unused]] ssize_t n = ::write(write_.get(), &byte, 1);
}

void WakePipe::drain() {
    char buffer[64];
    // Ends when the empty non-blocking pipe makes read fail. With 100 bytes pending it reads 64,
    // then 36, then stops, so many notifications collapse into one wake-up.
    while (::read(read_.get(), buffer, sizeof buffer) > 0) {
    }
}

} // namespace dovremark
