// The loopback redirect receiver, driven over raw sockets: exactly the bytes a browser (or
// anything else on the machine) might send, and exactly the bytes that come back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Support/ErrorText.h"
#include "OAuth2/LoopbackReceiver.h"
#include "OAuth2/OAuth2.h"
#include "Platform/System/Socket.h"

using namespace dovremark;
using test::errorText;
using namespace std::chrono_literals;

namespace {

constexpr auto bound = 10s;  // the longest any read waits

// Throws when the connection is refused, which some tests read through errorText. The returned
// descriptor closes the connection when it goes out of scope, so a test must hold it for as long
// as the connection should stay open.
FileDescriptor connectTo(std::uint16_t port, socket::Loopback address = socket::Loopback::ipv4) {
    return socket::connectLoopback(address, port);
}

// send may take just part of the bytes, so the rest is sent in further rounds. MSG_NOSIGNAL turns
// a write to a closed connection into an error; otherwise SIGPIPE would end the whole test
// program. ASSERT needs a function that returns void, and it leaves this helper, not the calling
// test.
void sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        ASSERT_GT(n, 0);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Everything the receiver sends until it closes, or nothing when it does not close in time.
std::optional<std::string> readToEnd(int fd, std::chrono::milliseconds wait = bound) {
    std::string out;
    // One deadline covers the whole reply. Each poll gets just the time that is left, so a peer
    // that sends a byte now and then cannot stretch the wait.
    auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // This has to come before poll, which takes a negative timeout as a wish to wait forever.
        if (left <= 0ms) return std::nullopt;
        pollfd p{fd, POLLIN, 0};
        // A timeout returns 0 and an error -1; both end as no result.
        if (::poll(&p, 1, static_cast<int>(left.count())) != 1) return std::nullopt;
        char buffer[4096];
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0) return std::nullopt;
        // Zero bytes mean that the peer has closed in an orderly way, the one path that returns a
        // text. It may be empty, which is different from no result.
        if (n == 0) return out;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string exchange(std::uint16_t port, std::string_view request) {
    FileDescriptor fd = connectTo(port);
    sendAll(fd.get(), request);
    return readToEnd(fd.get()).value_or("(no reply)");
}

// Without a line break, find returns npos and substr gives the whole text, so "(no reply)" passes
// through unchanged.
std::string statusLine(const std::string& response) { return response.substr(0, response.find("\r\n")); }

} // namespace

// The success page is compared as a whole, the failure page by its title and its message.
TEST(LoopbackReceiver, PagesAreStatic) {
    EXPECT_EQ(LoopbackReceiver::page(true),
        "<!doctype html><html><head><meta charset=\"utf-8\"><title>Signed in \u00b7 Dovremark</title>\n"
        "<style>body{font:16px -apple-system,system-ui,sans-serif;background:#0d0f1b;color:#e8e9f3;display:grid;"
        "place-items:center;height:100vh;margin:0}\n"
        "main{text-align:center;max-width:420px}h1{font-size:22px;margin:0 0 8px}p{color:#a3a6bf;line-height:1.5}"
        "</style></head>\n"
        "<body><main><h1>Signed in</h1><p>Dovremark has the authorization. You can close this tab and go back to "
        "the app.</p></main></body></html>");
    std::string failed = LoopbackReceiver::page(false);
    EXPECT_NE(failed.find("<title>Sign-in failed \u00b7 Dovremark</title>"), std::string::npos);
    EXPECT_NE(failed.find("<h1>Sign-in failed</h1><p>The server returned an error. Dovremark shows the details "
                          "\u2014 you can close this tab.</p>"),
        std::string::npos);
}

TEST(LoopbackReceiver, RequestLines) {
    struct Case {
        const char* request;
        const char* status;
        const char* body;            // "success" or "failure" for the pages
        const char* accepted;        // the URL's target, or nullptr when the receiver goes on waiting
    };
    const Case cases[] = {
        {"GET /callback?code=abc&state=xyz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "200 OK", "success",
            "/callback?code=abc&state=xyz"},
        {"GET /callback HTTP/1.1\r\n\r\n", "200 OK", "success", "/callback"},
        {"GET /callback?error=access_denied&state=s HTTP/1.1\r\n\r\n", "200 OK", "failure",
            "/callback?error=access_denied&state=s"},
        {"GET /callback#error=x HTTP/1.1\r\n\r\n", "404 Not Found", "Not found", nullptr},
        {"\r\nGET /callback?code=1 HTTP/1.1\r\n\r\n", "200 OK", "success", "/callback?code=1"},
        {"GET   /callback?code=2   HTTP/1.1\r\n\r\n", "200 OK", "success", "/callback?code=2"},
        {"GET /callback?code=%41%20b HTTP/1.1\r\n\r\n", "200 OK", "success", "/callback?code=%41%20b"},
        {"GET /callback?code=a|b HTTP/1.1\r\n\r\n", "200 OK", "success", "/callback?code=a%7Cb"},
        {"GET /favicon.ico HTTP/1.1\r\n\r\n", "404 Not Found", "Not found", nullptr},
        {"GET /callback/more?code=1 HTTP/1.1\r\n\r\n", "404 Not Found", "Not found", nullptr},
        {"GET /Callback?code=1 HTTP/1.1\r\n\r\n", "404 Not Found", "Not found", nullptr},
        {"GET http://127.0.0.1/callback?code=1 HTTP/1.1\r\n\r\n", "404 Not Found", "Not found", nullptr},
        {"POST /callback HTTP/1.1\r\n\r\n", "400 Bad Request", "Bad request", nullptr},
        {"get /callback?code=1 HTTP/1.1\r\n\r\n", "400 Bad Request", "Bad request", nullptr},
        {"GET\r\n\r\n", "400 Bad Request", "Bad request", nullptr},
        {"\r\n\r\nGET /callback?code=1 HTTP/1.1\r\n\r\n", "400 Bad Request", "Bad request", nullptr},
        {"\xff\xfe /callback HTTP/1.1\r\n\r\n", "400 Bad Request", "Bad request", nullptr},
    };
    // Kept to the end: each listens for its last second at the same time as the others.
    std::vector<std::unique_ptr<LoopbackReceiver>> finished;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        auto& receiver = finished.emplace_back(LoopbackReceiver::start(std::nullopt, "/callback"));
        std::string reply = exchange(receiver->port(), c.request);
        EXPECT_EQ(statusLine(reply), std::string("HTTP/1.1 ") + c.status);
        std::string body = c.body == std::string("success")   ? LoopbackReceiver::page(true)
                           : c.body == std::string("failure") ? LoopbackReceiver::page(false)
                                                              : c.body;
        EXPECT_EQ(reply, "HTTP/1.1 " + std::string(c.status) +
                             "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\nConnection: close\r\nCache-Control: no-store\r\n\r\n" +
                             body);
        if (c.accepted) {
            EXPECT_EQ(receiver->wait(1), "http://127.0.0.1:" + std::to_string(receiver->port()) + c.accepted);
        } else {
            EXPECT_FALSE(receiver->finished());
            // The receiver goes on listening: the right path still succeeds.
            EXPECT_EQ(statusLine(exchange(receiver->port(), "GET /callback?code=late HTTP/1.1\r\n\r\n")), "HTTP/1.1 200 OK");
            EXPECT_EQ(receiver->wait(1), "http://127.0.0.1:" + std::to_string(receiver->port()) + "/callback?code=late");
        }
    }
}

TEST(LoopbackReceiver, PathIsComparedPercentEncoded) {
    // The path is given in its encoded spelling and has to arrive the same way: the request with a
    // raw space gets a 404, the one with %20 is accepted.
    auto receiver = LoopbackReceiver::start(std::nullopt, "/my%20cb");
    EXPECT_EQ(statusLine(exchange(receiver->port(), "GET /my cb?code=1 HTTP/1.1\r\n\r\n")), "HTTP/1.1 404 Not Found");
    EXPECT_EQ(statusLine(exchange(receiver->port(), "GET /my%20cb?code=1 HTTP/1.1\r\n\r\n")), "HTTP/1.1 200 OK");
}

TEST(LoopbackReceiver, AnIdleConnectionDoesNotBlockTheRedirect) {
    auto receiver = LoopbackReceiver::start(std::nullopt, "/cb");
    FileDescriptor idle = connectTo(receiver->port());          // a browser's preconnection: no bytes
    FileDescriptor partial = connectTo(receiver->port());       // a request line still on its way
    // There is no line end, so this request is incomplete. The descriptor is kept to the end of
    // the test, since closing it would end the request.
    sendAll(partial.get(), "GET /cb?code=slow");
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(statusLine(exchange(receiver->port(), "GET /cb?code=fast&state=s HTTP/1.1\r\n\r\n")), "HTTP/1.1 200 OK");
    // The limit lies well below the ten seconds a read may take, so a receiver that served one
    // connection after another would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    EXPECT_EQ(receiver->wait(1), "http://127.0.0.1:" + std::to_string(receiver->port()) + "/cb?code=fast&state=s");
}

TEST(LoopbackReceiver, RequestLineInTwoPieces) {
    auto receiver = LoopbackReceiver::start(std::nullopt, "/cb");
    FileDescriptor fd = connectTo(receiver->port());
    sendAll(fd.get(), "GET /cb?code=abc");
    // The pause lets the first piece arrive alone; sent back to back, both could be picked up in a
    // single read. The code must then be joined from "abc" and "def".
    std::this_thread::sleep_for(50ms);
    sendAll(fd.get(), "def&state=s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(statusLine(readToEnd(fd.get()).value_or("")), "HTTP/1.1 200 OK");
    EXPECT_EQ(receiver->wait(1), "http://127.0.0.1:" + std::to_string(receiver->port()) + "/cb?code=abcdef&state=s");
}

TEST(LoopbackReceiver, RequestEndsWhenThePeerClosesOrAtTheSizeLimit) {
    {
        auto receiver = LoopbackReceiver::start(std::nullopt, "/cb");
        FileDescriptor fd = connectTo(receiver->port());
        // No line break follows. Closing the sending side is what completes the request, while the
        // other direction stays open for the reply.
        sendAll(fd.get(), "GET /cb?code=eof HTTP/1.1");
        ::shutdown(fd.get(), SHUT_WR);
        EXPECT_EQ(statusLine(readToEnd(fd.get()).value_or("")), "HTTP/1.1 200 OK");
        EXPECT_EQ(receiver->wait(1), "http://127.0.0.1:" + std::to_string(receiver->port()) + "/cb?code=eof");
    }
    {
        // A request line longer than the limit is cut there: only its first 65,536 bytes count.
        auto receiver = LoopbackReceiver::start(std::nullopt, "/cb");
        FileDescriptor fd = connectTo(receiver->port());
        std::string head = "GET /cb?code=";
        // The run of letters alone is as long as the limit, so the cut falls inside the code and
        // the HTTP version is not among the bytes that count.
        std::string request = head + std::string(LoopbackReceiver::maximumRequestBytes, 'a') + " HTTP/1.1\r\n\r\n";
        // Sent from a second thread, because a blocking send could wait for a receiver that has
        // stopped reading while this thread is needed to take the reply. The result is not
        // checked: the receiver may close before everything is sent.
        std::thread writer([&] { ::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL); });
        EXPECT_EQ(statusLine(readToEnd(fd.get()).value_or("")), "HTTP/1.1 200 OK");
        // The thread uses request and fd by reference, so it has to end before they go out of
        // scope.
        writer.join();
        std::string url = receiver->wait(1);
        // Of the 65,536 bytes that count, "GET " takes four. The other 65,532 are the target,
        // which follows the scheme, address and port.
        EXPECT_EQ(url.size(), std::string("http://127.0.0.1:" + std::to_string(receiver->port())).size() +
                                  LoopbackReceiver::maximumRequestBytes - 4);
    }
    {
        // A connection that closes without a byte gets no answer; the receiver goes on waiting.
        auto receiver = LoopbackReceiver::start(std::nullopt, "/cb");
        FileDescriptor fd = connectTo(receiver->port());
        ::shutdown(fd.get(), SHUT_WR);
        // The empty text says that the connection was closed without a reply; a timeout would give
        // no value and fail the comparison.
        EXPECT_EQ(readToEnd(fd.get()), "");
        EXPECT_FALSE(receiver->finished());
    }
}

TEST(LoopbackReceiver, FirstOutcomeWins) {
    auto receiver = LoopbackReceiver::start(std::nullopt, "/cb");
    const std::string base = "http://127.0.0.1:" + std::to_string(receiver->port());
    EXPECT_EQ(statusLine(exchange(receiver->port(), "GET /cb?code=first HTTP/1.1\r\n\r\n")), "HTTP/1.1 200 OK");
    // The second redirect is answered like the first, but the URL from wait stays that of the
    // first.
    EXPECT_EQ(statusLine(exchange(receiver->port(), "GET /cb?code=second HTTP/1.1\r\n\r\n")), "HTTP/1.1 200 OK");
    // Cancelling after the outcome changes nothing, and doing it twice is allowed.
    receiver->cancel();
    receiver->cancel();
    EXPECT_EQ(receiver->wait(1), base + "/cb?code=first");
    // The outcome is not used up by reading it, and with a wait of 0 it is returned even though
    // there is no time to wait.
    EXPECT_EQ(receiver->wait(0), base + "/cb?code=first");

    // The listener closes a second after the outcome.
    std::this_thread::sleep_for(1500ms);
    // The port number can still be read after the listener has closed, and a new connection to it
    // is refused.
    EXPECT_EQ(errorText([&] { connectTo(receiver->port()); }), std::strerror(ECONNREFUSED));
}

TEST(LoopbackReceiver, CancelAndTimeOut) {
    {
        auto receiver = LoopbackReceiver::start(std::nullopt, "/cb");
        // The lambda holds the receiver by reference, so the thread is joined before the block
        // destroys it.
        std::thread canceller([&] {
            std::this_thread::sleep_for(50ms);
            receiver->cancel();
        });
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(errorText([&] { receiver->wait(30); }), "Sign-in was cancelled.");
        // Far less than the 30 seconds asked for, which shows that cancel wakes a wait already in
        // progress.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
        canceller.join();
        receiver->cancel();
        EXPECT_EQ(errorText([&] { receiver->wait(30); }), "Sign-in was cancelled.");
        // A redirect after the outcome is still answered, and ignored.
        EXPECT_EQ(statusLine(exchange(receiver->port(), "GET /cb?code=late HTTP/1.1\r\n\r\n")), "HTTP/1.1 200 OK");
        // An accepted redirect does not replace the cancellation: the first outcome stands in this
        // order too.
        EXPECT_EQ(errorText([&] { receiver->wait(30); }), "Sign-in was cancelled.");
    }
    {
        auto receiver = LoopbackReceiver::start(std::nullopt, "/cb");
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(errorText([&] { receiver->wait(0.2); }), "Timed out waiting for the sign-in to finish.");
        auto took = std::chrono::steady_clock::now() - started;
        // The timeout takes fractions of a second. The lower limit is 10 ms short of 200 to allow
        // for rounding, and the upper one leaves room for a slow machine.
        EXPECT_GE(took, 190ms);
        EXPECT_LT(took, 5s);
    }
}

TEST(LoopbackReceiver, Ports) {
    // A free port, known before start returns; then that very port asked for by number.
    std::uint16_t port = 0;
    {
        auto receiver = LoopbackReceiver::start(std::nullopt, "/");
        port = receiver->port();
        EXPECT_NE(port, 0);
        // Served, without an outcome: letting go of it closes the port at once.
        EXPECT_EQ(statusLine(exchange(port, "GET /other HTTP/1.1\r\n\r\n")), "HTTP/1.1 404 Not Found");
    }
    {
        auto receiver = LoopbackReceiver::start(port, "/");
        EXPECT_EQ(receiver->port(), port);
        // While it listens, nobody else gets the port.
        EXPECT_EQ(errorText([&] { LoopbackReceiver::start(port, "/"); }),
            "Couldn't listen on 127.0.0.1:" + std::to_string(port) +
                " for the redirect (Address already in use). Is another app using the port?");
    }
    {
        // A port that another socket holds.
        std::uint16_t held = 0;
        FileDescriptor other = socket::listenLoopback(socket::Loopback::ipv4, 0, held);
        EXPECT_EQ(errorText([&] { LoopbackReceiver::start(held, "/"); }),
            "Couldn't listen on 127.0.0.1:" + std::to_string(held) +
                " for the redirect (Address already in use). Is another app using the port?");
    }
}

TEST(LoopbackReceiver, AlsoListensOnIPv6WhenAsked) {
    std::uint16_t probe = 0;
    try {
        // Only a probe: the returned descriptor is dropped at once, which closes the socket again.
        // A machine without IPv6 loopback skips the test instead of failing it.
        socket::listenLoopback(socket::Loopback::ipv6, 0, probe);
    } catch (const SocketError&) {
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    }
    // The flag adds a listener on ::1 under the same port number that port() reports.
    auto receiver = LoopbackReceiver::start(std::nullopt, "/cb", true);
    FileDescriptor fd = connectTo(receiver->port(), socket::Loopback::ipv6);
    sendAll(fd.get(), "GET /cb?code=six HTTP/1.1\r\n\r\n");
    EXPECT_EQ(statusLine(readToEnd(fd.get()).value_or("")), "HTTP/1.1 200 OK");
    // The URL handed on names 127.0.0.1 all the same.
    EXPECT_EQ(receiver->wait(1), "http://127.0.0.1:" + std::to_string(receiver->port()) + "/cb?code=six");

    // Without the flag, nothing listens on ::1.
    auto v4only = LoopbackReceiver::start(std::nullopt, "/cb");
    EXPECT_EQ(errorText([&] { connectTo(v4only->port(), socket::Loopback::ipv6); }), std::strerror(ECONNREFUSED));
}

TEST(LoopbackReceiver, ReleasedWithAnOpenConnection) {
    auto receiver = LoopbackReceiver::start(std::nullopt, "/cb");
    FileDescriptor idle = connectTo(receiver->port());
    auto started = std::chrono::steady_clock::now();
    // Destroying the receiver has to end its work although a client is still connected and silent.
    // The time limit catches a destructor that waits for that client.
    receiver.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    // Closed (or reset, when it was never taken from the backlog), without an answer.
    pollfd p{idle.get(), POLLIN, 0};
    // A closed connection counts as readable, so poll returns 1 for it. Without this check, recv
    // could block for good if the connection had stayed open.
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    char byte = 0;
    // Zero stands for an orderly close and -1 for a reset; a result of 1 would mean that the
    // receiver had sent something.
    EXPECT_LE(::recv(idle.get(), &byte, 1, 0), 0);
}

TEST(LoopbackReceiver, ListensOneSecondAfterTheOutcomeEvenWhenReleasedAtOnce) {
    auto receiver = LoopbackReceiver::start(std::nullopt, "/cb");
    const std::uint16_t port = receiver->port();
    EXPECT_EQ(statusLine(exchange(port, "GET /cb?code=first HTTP/1.1\r\n\r\n")), "HTTP/1.1 200 OK");
    const auto outcome = std::chrono::steady_clock::now();
    // Its owner lets go of it at once; letting go returns when the second is over.
    std::thread owner([&] { receiver.reset(); });
    // A reload of the redirect within the second is still answered...
    EXPECT_EQ(statusLine(exchange(port, "GET /cb?code=reload HTTP/1.1\r\n\r\n")), "HTTP/1.1 200 OK");
    EXPECT_EQ(statusLine(exchange(port, "GET /favicon.ico HTTP/1.1\r\n\r\n")), "HTTP/1.1 404 Not Found");
    owner.join();
    EXPECT_GE(std::chrono::steady_clock::now() - outcome, 900ms);
    // ...and after it nothing listens.
    EXPECT_EQ(errorText([&] { connectTo(port); }), std::strerror(ECONNREFUSED));
}

namespace {

// Connections that open and then send nothing, as many as asked for (fewer when the test
// process itself runs out of descriptors).
std::vector<FileDescriptor> idleConnections(std::uint16_t port, int count) {
    std::vector<FileDescriptor> idle;
    for (int i = 0; i < count; ++i) {
        try {
            idle.push_back(connectTo(port));
        } catch (const SocketError&) {
            break;
        }
    }
    return idle;
}

} // namespace

TEST(LoopbackReceiver, ManyIdleConnectionsDoNotCrowdOutTheRedirect) {
    auto receiver = LoopbackReceiver::start(std::nullopt, "/cb");
    const int crowd = 10 * static_cast<int>(LoopbackReceiver::maximumConnections);
    auto idle = idleConnections(receiver->port(), crowd);
    ASSERT_EQ(idle.size(), static_cast<std::size_t>(crowd));
    EXPECT_EQ(statusLine(exchange(receiver->port(), "GET /cb?code=real HTTP/1.1\r\n\r\n")), "HTTP/1.1 200 OK");
    EXPECT_EQ(receiver->wait(1), "http://127.0.0.1:" + std::to_string(receiver->port()) + "/cb?code=real");
    // The receiver closed the oldest of the crowd to stay within its bound.
    std::size_t closed = 0;
    for (auto& fd : idle) {
        pollfd p{fd.get(), POLLIN, 0};
        if (::poll(&p, 1, 0) == 1) ++closed;
    }
    EXPECT_GE(closed, idle.size() - LoopbackReceiver::maximumConnections);
}

TEST(LoopbackReceiver, OutOfDescriptorsTheRedirectIsStillAnswered) {
    // The receiver runs in a child process with a handful of descriptors to spare; this process
    // opens far more idle connections to it than it can take, then sends the redirect.
    // Under UndefinedBehaviorSanitizer, the first check of an object of a polymorphic type probes
    // its memory through a pipe and fails when no descriptor is free: nothing on the way from the
    // redirect to the outcome may make such an object (an error, say) while the crowd is there.
    int toParent[2], toChild[2];
    ASSERT_EQ(::pipe(toParent), 0);
    ASSERT_EQ(::pipe(toChild), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(toParent[0]);
        ::close(toChild[1]);
        int highest = 0;
        for (int fd = 0; fd < 4096; ++fd)
            if (::fcntl(fd, F_GETFD) != -1) highest = std::max(highest, fd);
        // The free numbers below the highest are taken too, so that the room is the same whatever
        // this process was started with.
        for (int fd = 0; fd < highest; ++fd)
            if (::fcntl(fd, F_GETFD) == -1 && ::open("/dev/null", O_RDONLY) == -1) ::_exit(3);
        // Room for the listener, the wake-up pipe and four connections.
        rlimit limit{static_cast<rlim_t>(highest + 1 + 7), static_cast<rlim_t>(highest + 1 + 7)};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(3);
        int code = 4;
        try {
            auto receiver = LoopbackReceiver::start(std::nullopt, "/cb");
            std::uint16_t port = receiver->port();
            if (::write(toParent[1], &port, sizeof port) != sizeof port) ::_exit(3);
            std::string url = receiver->wait(20);
            code = url == "http://127.0.0.1:" + std::to_string(port) + "/cb?code=real" ? 0 : 2;
            // Stays until the reply has been read.
            pollfd done{toChild[0], POLLIN, 0};
            ::poll(&done, 1, 20000);
        } catch (...) {
            code = 4;
        }
        ::_exit(code);
    }
    ::close(toParent[1]);
    ::close(toChild[0]);
    FileDescriptor toChildEnd(toChild[1]);
    FileDescriptor fromChild(toParent[0]);
    std::uint16_t port = 0;
    pollfd p{fromChild.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    ASSERT_EQ(::read(fromChild.get(), &port, sizeof port), static_cast<ssize_t>(sizeof port));

    auto idle = idleConnections(port, 300);
    EXPECT_EQ(idle.size(), 300u);
    std::string reply = exchange(port, "GET /cb?code=real HTTP/1.1\r\n\r\n");
    EXPECT_EQ(statusLine(reply), "HTTP/1.1 200 OK");
    toChildEnd.reset();

    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "4: the receiver finished with an error; 2: another URL; 1: a sanitizer's report, above";
}
