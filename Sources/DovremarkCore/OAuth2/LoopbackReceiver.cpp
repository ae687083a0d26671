// The loopback redirect receiver: listening sockets, one poll loop on the receiver's own thread
// that serves every connection, the request-line rules, the static pages and the outcome that
// the waiting sign-in receives.
#include "OAuth2/LoopbackReceiver.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <vector>

#include "OAuth2/OAuth2.h"
#include "Platform/System/Socket.h"
#include "Platform/Text/Text.h"
#include "Platform/Text/URL.h"

namespace dovremark {

namespace {

using Steady = std::chrono::steady_clock;

Steady::duration seconds(double s) {
    return std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(s));
}

// How long a finished reply waits for the peer to close before the connection is dropped (the
// rest of a request that was never read would otherwise turn the close into a reset).
constexpr double lingerSeconds = 2;
// The listener stays open this long after the first outcome.
constexpr double closeAfterOutcome = 1;
// How long the receiver, once released, still finishes replies under way.
constexpr double flushOnRelease = 1;

struct Reply {
    std::string status;
    std::string body;
    std::optional<std::string> accepted;  // the redirect URL, when the request is one
};

std::string response(const std::string& status, const std::string& body) {
    std::string out = "HTTP/1.1 " + status + "\r\n";
    out += "Content-Type: text/html; charset=utf-8\r\n";
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += "Connection: close\r\n";
    out += "Cache-Control: no-store\r\n\r\n";
    out += body;
    return out;
}

// True when the bytes hold a whole request line (one CR LF at the very start is skipped).
bool hasRequestLine(std::string_view bytes) {
    if (bytes.starts_with("\r\n")) bytes.remove_prefix(2);
    return bytes.find("\r\n") != std::string_view::npos;
}

} // namespace

struct LoopbackReceiver::Loop {
    enum class Phase { reading, writing, lingering };
    struct Connection {
        FileDescriptor fd;
        Phase phase = Phase::reading;
        std::string in;
        std::string out;
        std::size_t sent = 0;
        bool gotBytes = false;
        Steady::time_point lastActivity = Steady::now();
    };

    std::vector<FileDescriptor> listeners;
    std::vector<Connection> connections;
    WakePipe wake;
    // Guarded by the receiver's lock.
    bool released = false;
    std::optional<Steady::time_point> closeListenersAt;
    std::optional<Steady::time_point> releasedAt;
};

LoopbackReceiver::LoopbackReceiver(std::string path, std::uint16_t port) : path_(std::move(path)), port_(port) {}

std::unique_ptr<LoopbackReceiver> LoopbackReceiver::start(std::optional<std::uint16_t> port, std::string path,
    bool alsoIPv6) {
    const std::uint16_t requested = port.value_or(0);
    auto failure = [&](const SocketError& e) {
        std::string prefix = "Couldn't listen on 127.0.0.1:" + std::to_string(requested) + " for the redirect";
        if (e.stage() == SocketError::Stage::create) return OAuth2Error::invalidConfig(prefix + ": " + e.description());
        return OAuth2Error::invalidConfig(prefix + " (" + e.description() + "). Is another app using the port?");
    };
    std::vector<FileDescriptor> listeners;
    std::uint16_t bound = 0;
    // With any free port, the IPv6 listener needs the port that IPv4 got; another program may hold
    // it on ::1, so a few ports are tried.
    for (int attempt = 0;; ++attempt) {
        listeners.clear();
        try {
            listeners.push_back(socket::listenLoopback(socket::Loopback::ipv4, requested, bound));
        } catch (const SocketError& e) {
            throw failure(e);
        }
        if (!alsoIPv6) break;
        try {
            std::uint16_t same = 0;
            listeners.push_back(socket::listenLoopback(socket::Loopback::ipv6, bound, same));
            break;
        } catch (const SocketError& e) {
            if (requested != 0 || e.code() != EADDRINUSE || attempt >= 16) throw failure(e);
        }
    }

    std::unique_ptr<LoopbackReceiver> receiver(new LoopbackReceiver(std::move(path), bound));
    try {
        receiver->loop_ = std::make_unique<Loop>();
    } catch (const SocketError& e) {
        throw failure(e);
    }
    receiver->loop_->listeners = std::move(listeners);
    LoopbackReceiver* self = receiver.get();
    try {
        receiver->thread_ = std::thread([self] { self->run(); });
    } catch (const std::system_error& e) {
        throw OAuth2Error::invalidConfig("Couldn't listen on 127.0.0.1:" + std::to_string(requested) +
            " for the redirect: " + e.what());
    }
    return receiver;
}

LoopbackReceiver::~LoopbackReceiver() {
    if (loop_) {
        {
            std::lock_guard guard(lock_);
            loop_->released = true;
            loop_->releasedAt = Steady::now();
        }
        loop_->wake.notify();
    }
    if (thread_.joinable()) thread_.join();
}

bool LoopbackReceiver::finished() const {
    std::lock_guard guard(lock_);
    return result_.has_value();
}

void LoopbackReceiver::finish(Outcome outcome) {
    {
        std::lock_guard guard(lock_);
        if (result_) return;
        result_ = std::move(outcome);
        if (loop_) loop_->closeListenersAt = Steady::now() + seconds(closeAfterOutcome);
    }
    changed_.notify_all();
    if (loop_) loop_->wake.notify();
}

void LoopbackReceiver::cancel() { finish(std::make_exception_ptr(OAuth2Error::cancelled())); }

std::string LoopbackReceiver::wait(double timeout) {
    if (!(timeout > 0)) timeout = 0;
    timeout = std::min(timeout, 1e9);  // about 31 years: no overflow of the clock's range
    const auto deadline = Steady::now() + seconds(timeout);
    {
        std::unique_lock guard(lock_);
        changed_.wait_until(guard, deadline, [&] { return result_.has_value(); });
    }
    finish(std::make_exception_ptr(OAuth2Error::timedOut()));  // does nothing when there is an outcome
    Outcome outcome;
    {
        std::lock_guard guard(lock_);
        outcome = *result_;
    }
    if (auto* url = std::get_if<std::string>(&outcome)) return *url;
    std::rethrow_exception(std::get<std::exception_ptr>(outcome));
}

std::string LoopbackReceiver::page(bool success) {
    const std::string title = success ? "Signed in" : "Sign-in failed";
    const std::string message = success
        ? "Dovremark has the authorization. You can close this tab and go back to the app."
        : "The server returned an error. Dovremark shows the details \u2014 you can close this tab.";
    std::string out = "<!doctype html><html><head><meta charset=\"utf-8\"><title>";
    out += title;
    out += " \u00b7 Dovremark</title>\n";
    out += "<style>body{font:16px -apple-system,system-ui,sans-serif;background:#0d0f1b;color:#e8e9f3;"
           "display:grid;place-items:center;height:100vh;margin:0}\n";
    out += "main{text-align:center;max-width:420px}h1{font-size:22px;margin:0 0 8px}"
           "p{color:#a3a6bf;line-height:1.5}</style></head>\n";
    out += "<body><main><h1>";
    out += title;
    out += "</h1><p>";
    out += message;
    out += "</p></main></body></html>";
    return out;
}

// MARK: - The loop

namespace {

// What the request line asks for; the bytes are everything read from the connection.
Reply answer(std::string_view bytes, const std::string& path, std::uint16_t port) {
    std::string text = text::repairUTF8(bytes);
    std::string_view rest(text);
    if (rest.starts_with("\r\n")) rest.remove_prefix(2);
    std::string_view line = rest.substr(0, rest.find("\r\n"));
    std::vector<std::string_view> pieces;
    while (!line.empty()) {
        std::size_t space = line.find(' ');
        std::string_view piece = line.substr(0, space);
        if (!piece.empty()) pieces.push_back(piece);
        if (space == std::string_view::npos) break;
        line.remove_prefix(space + 1);
    }
    if (pieces.size() < 2 || pieces[0] != "GET") return {"400 Bad Request", "Bad request", std::nullopt};
    std::string_view target = pieces[1];
    if (target.substr(0, target.find('?')) != path) return {"404 Not Found", "Not found", std::nullopt};
    auto url = URL::parse(url::encodeInvalidCharacters("http://127.0.0.1:" + std::to_string(port) + std::string(target)));
    if (!url) return {"404 Not Found", "Not found", std::nullopt};
    auto parameters = OAuth2Service::callbackParameters(url->string());
    bool success = parameters.empty() || parameters.find("error") == parameters.end();
    return {"200 OK", LoopbackReceiver::page(success), url->string()};
}

} // namespace

void LoopbackReceiver::run() {
    Loop& loop = *loop_;
    std::vector<pollfd> fds;
    for (;;) {
        bool released = false;
        std::optional<Steady::time_point> closeAt, releasedAt;
        {
            std::lock_guard guard(lock_);
            released = loop.released;
            closeAt = loop.closeListenersAt;
            releasedAt = loop.releasedAt;
        }
        auto now = Steady::now();
        if (released || (closeAt && now >= *closeAt)) loop.listeners.clear();
        if (released) {
            // Only replies under way are finished, for a short while.
            std::erase_if(loop.connections, [&](const Loop::Connection& c) {
                return c.phase == Loop::Phase::reading || now >= *releasedAt + seconds(flushOnRelease);
            });
            if (loop.connections.empty()) return;
        }

        // Deadlines of the connections, and of the listeners.
        Steady::time_point next = Steady::time_point::max();  // max: nothing to wait for
        if (closeAt && !loop.listeners.empty()) next = *closeAt;
        if (released) next = *releasedAt + seconds(flushOnRelease);
        auto consider = [&](Steady::time_point t) { next = std::min(next, t); };
        for (auto& c : loop.connections) {
            switch (c.phase) {
            case Loop::Phase::reading:
                consider(c.lastActivity + seconds(c.gotBytes ? requestSilence : connectionIdle));
                break;
            case Loop::Phase::writing: consider(c.lastActivity + seconds(connectionIdle)); break;
            case Loop::Phase::lingering: consider(c.lastActivity + seconds(lingerSeconds)); break;
            }
        }

        fds.clear();
        fds.push_back({loop.wake.fd(), POLLIN, 0});
        for (auto& l : loop.listeners) fds.push_back({l.get(), POLLIN, 0});
        for (auto& c : loop.connections)
            fds.push_back({c.fd.get(), static_cast<short>(c.phase == Loop::Phase::writing ? POLLOUT : POLLIN), 0});
        int timeoutMs = -1;
        if (next != Steady::time_point::max()) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Steady::now()).count();
            timeoutMs = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
        }
        int ready = ::poll(fds.data(), static_cast<nfds_t>(fds.size()), timeoutMs);
        if (ready < 0 && errno != EINTR) {
            finish(std::make_exception_ptr(SocketError(SocketError::Stage::io, errno)));
            std::lock_guard guard(lock_);
            loop.released = true;
            if (!loop.releasedAt) loop.releasedAt = Steady::now();
            continue;
        }
        if (fds[0].revents) loop.wake.drain();
        now = Steady::now();

        // New connections.
        std::size_t index = 1;
        bool listenerFailed = false;
        for (auto& l : loop.listeners) {
            const pollfd& p = fds[index++];
            if (p.revents & (POLLERR | POLLNVAL)) listenerFailed = true;
            if (!(p.revents & POLLIN)) continue;
            for (int taken = 0; taken < 64; ++taken) {
                int error = 0;
                FileDescriptor fd = socket::accept(l.get(), error);
                if (!fd.valid()) {
                    if (error != 0) {
                        finish(std::make_exception_ptr(SocketError(SocketError::Stage::io, error)));
                        listenerFailed = true;
                    }
                    break;
                }
                Loop::Connection c;
                c.fd = std::move(fd);
                c.lastActivity = now;
                loop.connections.push_back(std::move(c));
            }
        }
        if (listenerFailed) {
            finish(std::make_exception_ptr(SocketError(SocketError::Stage::io, EIO)));
            loop.listeners.clear();
        }

        // The connections that were polled (those accepted just now come next round).
        const std::size_t polled = fds.size() - index;
        for (std::size_t i = 0; i < polled && i < loop.connections.size(); ++i) {
            Loop::Connection& c = loop.connections[i];
            const short events = fds[index + i].revents;
            bool complete = false;
            bool drop = false;
            if (c.phase == Loop::Phase::reading && (events & (POLLIN | POLLHUP | POLLERR))) {
                char buffer[4096];
                std::size_t room = maximumRequestBytes - c.in.size();
                ssize_t n = ::recv(c.fd.get(), buffer, std::min(room, sizeof buffer), 0);
                if (n > 0) {
                    c.in.append(buffer, static_cast<std::size_t>(n));
                    c.gotBytes = true;
                    c.lastActivity = now;
                    complete = c.in.size() >= maximumRequestBytes || hasRequestLine(c.in);
                } else if (n == 0) {
                    complete = c.gotBytes;  // the peer closed: what came is the request
                    drop = !c.gotBytes;
                } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    drop = true;
                }
            } else if (c.phase == Loop::Phase::lingering && (events & (POLLIN | POLLHUP | POLLERR))) {
                char buffer[4096];
                ssize_t n = ::recv(c.fd.get(), buffer, sizeof buffer, 0);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) drop = true;
            }
            if (c.phase == Loop::Phase::reading && !complete && !drop) {
                if (c.gotBytes && now >= c.lastActivity + seconds(requestSilence)) complete = true;
                else if (!c.gotBytes && now >= c.lastActivity + seconds(connectionIdle)) drop = true;
            }
            if (complete) {
                Reply reply = answer(c.in, path_, port_);
                c.in.clear();
                c.out = response(reply.status, reply.body);
                c.phase = Loop::Phase::writing;
                c.lastActivity = now;
                if (reply.accepted) finish(*reply.accepted);
            }
            if (c.phase == Loop::Phase::writing && !drop) {
                ssize_t n = ::send(c.fd.get(), c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
                if (n > 0) {
                    c.sent += static_cast<std::size_t>(n);
                    c.lastActivity = now;
                } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                    drop = true;
                }
                if (!drop && c.sent == c.out.size()) {
                    ::shutdown(c.fd.get(), SHUT_WR);
                    c.phase = Loop::Phase::lingering;
                    c.lastActivity = now;
                } else if (!drop && now >= c.lastActivity + seconds(connectionIdle)) {
                    drop = true;
                }
            }
            if (c.phase == Loop::Phase::lingering && now >= c.lastActivity + seconds(lingerSeconds)) drop = true;
            if (drop) c.fd.reset();
        }
        std::erase_if(loop.connections, [](const Loop::Connection& c) { return !c.fd.valid(); });
    }
}

} // namespace dovremark
