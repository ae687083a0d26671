#pragma once
// TCP on the loopback interface over POSIX sockets: an owned descriptor, a listening socket on
// 127.0.0.1 or ::1, and a wake-up pipe that lets another thread interrupt a poll().
#include <cstdint>
#include <string>

#include "Platform/System/FileDescriptor.h"
#include "Platform/Utility/Error.h"

namespace dovremark {

// A failed socket call. `stage` says whether the socket could not be made at all (`create`), could
// not take the address (`bind`: in use, not available) or failed once in use (`io`);
// description() is the system's text.
class SocketError : public Error {
public:
    enum class Stage { create, bind, io };
    SocketError(Stage stage, int code);
    Stage stage() const { return stage_; }
    int code() const { return code_; }

private:
    Stage stage_;
    int code_;
};

namespace socket {

enum class Loopback { ipv4, ipv6 };

// A non-blocking listening TCP socket on 127.0.0.1 or ::1 (IPv6 only) at `port`, 0 for any free
// port, with SO_REUSEADDR (never SO_REUSEPORT, so no other process can share the port). Sets
// `boundPort` to the port it got. Throws SocketError.
FileDescriptor listenLoopback(Loopback address, std::uint16_t port, std::uint16_t& boundPort);

// A non-blocking connected socket taken from a listener; an invalid descriptor when nothing is
// waiting. `error` is set to errno for a failure other than "nothing to accept" (0 otherwise).
FileDescriptor accept(int listener, int& error);

// A blocking connection to 127.0.0.1 (or ::1) at `port`; throws SocketError (for tests and peers).
FileDescriptor connectLoopback(Loopback address, std::uint16_t port);

} // namespace socket

// A self-pipe: notify() from any thread makes the read end readable until drain() is called.
class WakePipe {
public:
    WakePipe();  // throws SocketError
    int fd() const { return read_.get(); }
    void notify();
    void drain();

private:
    FileDescriptor read_;
    FileDescriptor write_;
};

} // namespace dovremark
