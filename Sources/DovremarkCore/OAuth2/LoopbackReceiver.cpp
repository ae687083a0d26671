// The loopback redirect receiver: listening sockets, one poll loop on the receiver's own thread
// that serves every connection, the request-line rules, the static pages and the outcome that
// the waiting sign-in receives.
#include "OAuth2/LoopbackReceiver.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include "OAuth2/OAuth2.h"
#include "Platform/System/Socket.h"
#include "Platform/Text/Text.h"
#include "Platform/Text/URL.h"

namespace dovremark {

namespace {

using Steady = std::chrono::steady_clock;

// Catches one browser redirect on the loopback address and hands its URL to the thread that waits
// for it. The start method binds the sockets and launches run, which takes each connection from
// reading through writing to lingering, while answer judges from the request line whether it is
// the redirect. The first finish, called by the loop, by cancel or by a wait that ran out, fixes
// the outcome. The lock guards that outcome and the release and closing times, and the wake pipe
// gets the loop out of poll to read them again. The destructor joins the thread, so it may block
// for about flushOnRelease seconds.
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

// A 400 or 404 reply leaves accepted empty, so a stray request, such as one for a page icon, gets
// its answer without ending the sign-in.
struct Reply {
    std::string status;
    std::string body;
    std::optional<std::string> accepted;  // the redirect URL, when the request is one
};

std::string response(const std::string& status, const std::string& body) {
    std::string out = "HTTP/1.1 " + status + "\r\n";
    out += "Content-Type: text/html; charset=utf-8\r\n";
    // The length is in bytes, as HTTP counts it; the dash and the middle dot in the page take more
    // than one byte each.
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += "Connection: close\r\n";
    out += "Cache-Control: no-store\r\n\r\n";
    out += body;
    return out;
}

// True when the bytes hold a whole request line (one CR LF at the very start is skipped).
bool hasRequestLine(std::string_view bytes) {
    // Without the skip, a leading empty line would pass for a finished request line: "\r\nGET /cb"
    // must still give false.
    if (bytes.starts_with("\r\n")) bytes.remove_prefix(2);
    return bytes.find("\r\n") != std::string_view::npos;
}

} // namespace

struct LoopbackReceiver::Loop {
    using Outcome = std::variant<std::string, std::exception_ptr>;
    enum class Phase { reading, writing, lingering };
    struct Connection {
        FileDescriptor fd;
        Phase phase = Phase::reading;
        std::string in;
        std::string out;
        std::size_t sent = 0;
        // Chooses the time-out while reading (requestSilence or connectionIdle) and whether a
        // close by the peer ends a request or just drops the connection.
        bool gotBytes = false;
        Steady::time_point lastActivity = Steady::now();
    };

    Loop(std::string path, std::uint16_t port, std::vector<FileDescriptor> listeners)
        : path(std::move(path)), port(port), listeners(std::move(listeners)) {}

    const std::string path;
    const std::uint16_t port;

    std::mutex lock;  // guards the five below
    std::condition_variable changed;
    std::optional<Outcome> result;
    bool released = false;
    bool listening = true;
    std::optional<Steady::time_point> closeListenersAt;
    // Must be set together with released, because run dereferences it whenever released is true.
    std::optional<Steady::time_point> releasedAt;

    // The thread's own.
    std::vector<FileDescriptor> listeners;
    std::vector<Connection> connections;
    std::optional<Steady::time_point> acceptAgainAt;  // a pause after running out of descriptors
    std::optional<Steady::time_point> flushUntil;     // released and no longer listening
    WakePipe wake;

    void finish(Outcome outcome);
    void run();

private:
    // Closes the listeners and tells listening() so, whatever the reason.
    void stopListening();
    void accept(int listener, Steady::time_point now, bool& failed);
    bool closeOldestIdle();
    void progress(Connection& c, short events, Steady::time_point now);
};

LoopbackReceiver::LoopbackReceiver(std::shared_ptr<Loop> loop) : loop_(std::move(loop)) {}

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

    std::shared_ptr<Loop> loop;
    try {
        loop = std::make_shared<Loop>(std::move(path), bound, std::move(listeners));
    } catch (const SocketError& e) {
        throw failure(e);
    }
    std::unique_ptr<LoopbackReceiver> receiver(new LoopbackReceiver(loop));
    try {
        receiver->thread_ = std::thread([loop] { loop->run(); });
    } catch (const std::system_error& e) {
        throw OAuth2Error::invalidConfig("Couldn't listen on 127.0.0.1:" + std::to_string(requested) +
            " for the redirect: " + e.what());
    }
    return receiver;
}

LoopbackReceiver::~LoopbackReceiver() {
    {
        std::lock_guard guard(loop_->lock);
        loop_->released = true;
        loop_->releasedAt = Steady::now();
    }
    loop_->wake.notify();
    if (thread_.joinable()) thread_.join();
}

std::uint16_t LoopbackReceiver::port() const { return loop_->port; }

const std::string& LoopbackReceiver::path() const { return loop_->path; }

bool LoopbackReceiver::listening() const {
    std::lock_guard guard(loop_->lock);
    return loop_->listening;
}

bool LoopbackReceiver::finished() const {
    std::lock_guard guard(loop_->lock);
    return loop_->result.has_value();
}

void LoopbackReceiver::Loop::finish(Outcome outcome) {
    {
        std::lock_guard guard(lock);
        if (result) return;
        result = std::move(outcome);
        closeListenersAt = Steady::now() + seconds(closeAfterOutcome);
    }
    changed.notify_all();
    wake.notify();
}

void LoopbackReceiver::cancel() { loop_->finish(std::make_exception_ptr(OAuth2Error::cancelled())); }

std::string LoopbackReceiver::wait(double timeout) {
    if (!(timeout > 0)) timeout = 0;
    timeout = std::min(timeout, 1e9);  // about 31 years: no overflow of the clock's range
    const auto deadline = Steady::now() + seconds(timeout);
    bool hasOutcome = false;
    {
        std::unique_lock guard(loop_->lock);
        hasOutcome = loop_->changed.wait_until(guard, deadline, [&] { return loop_->result.has_value(); });
    }
    // The time-out error is made only when there is no outcome yet (finish keeps one that came since).
    if (!hasOutcome) loop_->finish(std::make_exception_ptr(OAuth2Error::timedOut()));
    Loop::Outcome outcome;
    {
        std::lock_guard guard(loop_->lock);
        outcome = *loop_->result;
    }
    if (auto* url = std::get_if<std::string>(&outcome)) return *url;
    std::rethrow_exception(std::get<std::exception_ptr>(outcome));
}

// Built from fixed text alone; nothing of the request enters the page, so there is nothing to
// escape.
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

namespace {

// What the request line asks for; the bytes are everything read from the connection.
Reply answer(std::string_view bytes, const std::string& path, std::uint16_t port) {
    // The views below point into this string, so it has to live until the URL is built.
    std::string text = text::repairUTF8(bytes);
    std::string_view rest(text);
    if (rest.starts_with("\r\n")) rest.remove_prefix(2);
    // With no CR LF, as when the peer closed early or fell silent, the whole text counts as the
    // line.
    std::string_view line = rest.substr(0, rest.find("\r\n"));
    std::vector<std::string_view> pieces;
    while (!line.empty()) {
        std::size_t space = line.find(' ');
        std::string_view piece = line.substr(0, space);
        // Runs of spaces give empty pieces, which are skipped: "GET  /cb" still yields "GET" and
        // "/cb".
        if (!piece.empty()) pieces.push_back(piece);
        if (space == std::string_view::npos) break;
        line.remove_prefix(space + 1);
    }
    // The HTTP version is not looked at, so a bare "GET /cb" passes; the method must be upper
    // case.
    if (pieces.size() < 2 || pieces[0] != "GET") return {"400 Bad Request", "Bad request", std::nullopt};
    std::string_view target = pieces[1];
    // Compares without the query: "/cb?code=1" matches the path "/cb", while "/cbx" does not.
    if (target.substr(0, target.find('?')) != path) return {"404 Not Found", "Not found", std::nullopt};
    auto url = URL::parse(url::encodeInvalidCharacters("http://127.0.0.1:" + std::to_string(port) + std::string(target)));
    if (!url) return {"404 Not Found", "Not found", std::nullopt};
    auto parameters = OAuth2Service::callbackParameters(url->string());
    // Decides only which page the browser shows. A redirect that carries an error is accepted too,
    // and its URL goes to the waiting caller, who finds the error in it.
    bool success = parameters.empty() || parameters.find("error") == parameters.end();
    return {"200 OK", LoopbackReceiver::page(success), url->string()};
}

// Failures of accept() that leave the listener sound: the process (or the system) is out of
// descriptors or buffers for the moment.
bool outOfResources(int error) { return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM; }

} // namespace

void LoopbackReceiver::Loop::run() {
    std::vector<pollfd> fds;
    for (;;) {
        bool isReleased = false;
        std::optional<Steady::time_point> closeAt;
        {
            std::lock_guard guard(lock);
            isReleased = released;
            closeAt = closeListenersAt;
        }
        auto now = Steady::now();
        // The listeners close a second after the outcome, or at once when the receiver is let go
        // of before it has one.
        if (!listeners.empty() && ((closeAt && now >= *closeAt) || (isReleased && !closeAt))) stopListening();
        if (isReleased && listeners.empty()) {
            // Only replies under way are finished, for a short while.
            if (!flushUntil) flushUntil = now + seconds(flushOnRelease);
            std::erase_if(connections, [&](const Connection& c) {
                return (c.phase == Phase::reading && !c.gotBytes) || now >= *flushUntil;
            });
            if (connections.empty()) return;
        }
        if (acceptAgainAt && now >= *acceptAgainAt) acceptAgainAt.reset();

        // Deadlines of the connections, of the listeners and of a pause in accepting.
        Steady::time_point next = Steady::time_point::max();  // max: nothing to wait for
        auto consider = [&](Steady::time_point t) { next = std::min(next, t); };
        if (closeAt && !listeners.empty()) consider(*closeAt);
        if (flushUntil) consider(*flushUntil);
        if (acceptAgainAt && !listeners.empty()) consider(*acceptAgainAt);
        for (auto& c : connections) {
            switch (c.phase) {
            case Phase::reading: consider(c.lastActivity + seconds(c.gotBytes ? requestSilence : connectionIdle)); break;
            case Phase::writing: consider(c.lastActivity + seconds(connectionIdle)); break;
            case Phase::lingering: consider(c.lastActivity + seconds(lingerSeconds)); break;
            }
        }

        fds.clear();
        fds.push_back({wake.fd(), POLLIN, 0});
        for (auto& c : connections)
            fds.push_back({c.fd.get(), static_cast<short>(c.phase == Phase::writing ? POLLOUT : POLLIN), 0});
        const std::size_t firstListener = fds.size();
        if (!acceptAgainAt)
            for (auto& l : listeners) fds.push_back({l.get(), POLLIN, 0});
        int timeoutMs = -1;
        if (next != Steady::time_point::max()) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Steady::now()).count();
            timeoutMs = static_cast<int>(std::clamp<long long>(left, 0, 60'000));
        }
        int ready = ::poll(fds.data(), static_cast<nfds_t>(fds.size()), timeoutMs);
        if (ready < 0 && errno != EINTR) {
            finish(std::make_exception_ptr(SocketError(SocketError::Stage::io, errno)));
            stopListening();
            connections.clear();
            return;
        }
        if (fds[0].revents) wake.drain();
        now = Steady::now();

        // The connections that were polled, then the new ones.
        for (std::size_t i = 0; i + 1 < firstListener; ++i) progress(connections[i], fds[i + 1].revents, now);
        std::erase_if(connections, [](const Connection& c) { return !c.fd.valid(); });

        bool listenerFailed = false;
        for (std::size_t i = firstListener; i < fds.size(); ++i) {
            if (fds[i].revents & (POLLERR | POLLNVAL)) listenerFailed = true;
            if (fds[i].revents & POLLIN) accept(fds[i].fd, now, listenerFailed);
        }
        if (listenerFailed) {
            finish(std::make_exception_ptr(SocketError(SocketError::Stage::io, EIO)));
            stopListening();
        }
    }
}

void LoopbackReceiver::Loop::stopListening() {
    listeners.clear();
    {
        std::lock_guard guard(lock);
        listening = false;
    }
    changed.notify_all();
}

void LoopbackReceiver::Loop::accept(int listener, Steady::time_point now, bool& failed) {
    for (int taken = 0; taken < 64; ++taken) {
        if (connections.size() >= maximumConnections && !closeOldestIdle()) {
            acceptAgainAt = now + seconds(descriptorBackOff);
            return;
        }
        int error = 0;
        FileDescriptor fd = socket::accept(listener, error);
        if (!fd.valid()) {
            if (error == 0) return;  // nothing more waiting
            if (outOfResources(error)) {
                // A descriptor of an idle connection is worth more to the redirect still to come.
                if (closeOldestIdle()) continue;
                acceptAgainAt = now + seconds(descriptorBackOff);
                return;
            }
            finish(std::make_exception_ptr(SocketError(SocketError::Stage::io, error)));
            failed = true;
            return;
        }
        Connection c;
        c.fd = std::move(fd);
        c.lastActivity = now;
        connections.push_back(std::move(c));
        // A browser has usually sent its request by the time it is taken from the backlog: read it
        // now, so that a crowd of connections behind it cannot push it out before its turn.
        progress(connections.back(), POLLIN, now);
        if (!connections.back().fd.valid()) connections.pop_back();
    }
}

// Closes the idle connection that has waited longest: one that sent nothing comes first, then
// one whose request line is still incomplete, then one that was answered and waits for the peer
// to close. A reply being written is never cut. False when no connection is idle.
bool LoopbackReceiver::Loop::closeOldestIdle() {
    auto rank = [](const Connection& c) {
        if (c.phase == Phase::reading) return c.gotBytes ? 1 : 0;
        return c.phase == Phase::lingering ? 2 : 3;
    };
    auto oldest = connections.end();
    for (auto it = connections.begin(); it != connections.end(); ++it) {
        if (rank(*it) == 3) continue;
        if (oldest == connections.end() || rank(*it) < rank(*oldest) ||
            (rank(*it) == rank(*oldest) && it->lastActivity < oldest->lastActivity))
            oldest = it;
    }
    if (oldest == connections.end()) return false;
    connections.erase(oldest);
    return true;
}

// One step of a connection: what its poll events allow, then its timers. Closes its descriptor
// when it is done.
void LoopbackReceiver::Loop::progress(Connection& c, short events, Steady::time_point now) {
    bool complete = false;
    bool drop = false;
    if (c.phase == Phase::reading && (events & (POLLIN | POLLHUP | POLLERR))) {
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
    } else if (c.phase == Phase::lingering && (events & (POLLIN | POLLHUP | POLLERR))) {
        char buffer[4096];
        ssize_t n = ::recv(c.fd.get(), buffer, sizeof buffer, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) drop = true;
    }
    if (c.phase == Phase::reading && !complete && !drop) {
        if (c.gotBytes && now >= c.lastActivity + seconds(requestSilence)) complete = true;
        else if (!c.gotBytes && now >= c.lastActivity + seconds(connectionIdle)) drop = true;
    }
    if (complete) {
        Reply reply = answer(c.in, path, port);
        c.in.clear();
        c.out = response(reply.status, reply.body);
        c.phase = Phase::writing;
        c.lastActivity = now;
        if (reply.accepted) finish(*reply.accepted);
    }
    if (c.phase == Phase::writing && !drop) {
        ssize_t n = ::send(c.fd.get(), c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
        if (n > 0) {
            c.sent += static_cast<std::size_t>(n);
            c.lastActivity = now;
        } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            drop = true;
        }
        if (!drop && c.sent == c.out.size()) {
            ::shutdown(c.fd.get(), SHUT_WR);
            c.phase = Phase::lingering;
            c.lastActivity = now;
        } else if (!drop && now >= c.lastActivity + seconds(connectionIdle)) {
            drop = true;
        }
    }
    if (c.phase == Phase::lingering && now >= c.lastActivity + seconds(lingerSeconds)) drop = true;
    if (drop) c.fd.reset();
}

} // namespace dovremark
