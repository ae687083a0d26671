/*
 * Sends real requests through HTTPRunner, nearly all to servers on the loopback interface, and
 * checks both ends: the StoredResponse that comes back and the request as the server received it.
 * A failed exchange is reported as a StoredResponse with status 0 and an error text, so the tests
 * read fields and expect no exceptions. LoopbackRecorder serves where the raw request or a
 * hand-written response matters, the httplib servers where routes, TLS or slow bodies do. The TLS
 * tests need the openssl tool and the parity test needs curl.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <fcntl.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <sys/wait.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>

#include "Engine/HTTPRunner.h"
#include "Engine/RequestBuilder.h"
#include "Support/LoopbackRecorder.h"
#include "Support/TemporaryFolder.h"

// POSIX leaves this declaration to the program. It is handed to posix_spawnp so that the tools
// started below inherit the environment of the test.
extern char** environ;

using namespace dovremark;
using test::LoopbackRecorder;
using test::WireRequest;

namespace {


ResolvedRequest resolvedRequest(std::string url, HTTPMethod method = HTTPMethod::get, HeaderPairs headers = {},
    std::optional<std::string> body = std::nullopt) {
    // The body goes into both body and bodyText, so it is copied and not moved. No body (nullopt)
    // stays distinct from an empty one.
    ResolvedRequest r;
    r.url = std::move(url);
    r.method = method;
    r.headers = std::move(headers);
    r.body = body;
    r.bodyText = body;
    return r;
}

// The saved request that send takes beside the resolved one: it supplies the id, the redirect
// switch and the time-out in seconds, while URL, method, headers and body come from the resolved
// request.
APIRequest original(bool followRedirects = true, double timeout = 10) {
    APIRequest r;
    r.id = UUID::random();
    r.followRedirects = followRedirects;
    r.timeout = timeout;
    return r;
}

// A cpp-httplib server on 127.0.0.1 and an ephemeral port, stopped when it goes out of scope.
struct HttplibServer {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    explicit HttplibServer(const std::function<void(httplib::Server&)>& routes) {
        // Routes are added before the listening thread starts, so no request can meet a
        // half-filled table.
        routes(server);
        // Binding happens on the constructing thread, so the port is known before anyone calls
        // base().
        port = server.bind_to_any_port("127.0.0.1");
        // The thread keeps a pointer to this object, which therefore has to stay where it was
        // built.
        thread = std::thread([this] { server.listen_after_bind(); });
    }
    ~HttplibServer() {
        // listen_after_bind returns only once the server is stopped; joining first would wait for
        // ever.
        server.stop();
        thread.join();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
};

// A gate that holds a server handler until the test lets it go (or ten seconds pass).
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    void wait() {
        std::unique_lock<std::mutex> lock(m);
        // The predicate covers both a spurious wake-up and a release() that came before wait().
        // The time limit lets the handler return even if the test never releases it, so that the
        // server can still be joined.
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return open; });
    }
    void release() {
        std::lock_guard<std::mutex> lock(m);
        // The gate is never shut again: once open, every later wait() returns at once.
        open = true;
        cv.notify_all();
    }
};

// Runs the curl command-line tool with these arguments (no shell), output discarded.
int runCurl(std::vector<std::string> args) {
    // The vector is the function's own copy, and it is filled before the pointers are taken below,
    // since inserting moves the strings.
    args.insert(args.begin(), {"curl", "-s", "-o", "/dev/null", "--max-time", "10"});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    // The argument array has to end with a null pointer, which is how the new program finds its
    // end.
    argv.push_back(nullptr);
    pid_t pid;
    // posix_spawnp returns an error number instead of setting errno. A failed start gives -1, as
    // does a tool ended by a signal; otherwise the caller gets curl's exit code, 0 for success.
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A self-signed certificate for 127.0.0.1 and localhost, made by the openssl tool in `dir`.
struct TestCertificate {
    std::string cert, key;
};
// Gives nullopt when openssl cannot be started or exits with an error, so callers assert on the
// result before they use the paths.
std::optional<TestCertificate> makeCertificate(const std::string& dir) {
    TestCertificate made{(std::filesystem::path(dir) / "cert.pem").string(), (std::filesystem::path(dir) / "key.pem").string()};
    // The key is written without a passphrase, so a server can load it unattended. Both the
    // address and localhost are named in the certificate, so a redirect from one to the other
    // still passes the host name check.
    std::vector<std::string> args{"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", made.key, "-out",
        made.cert, "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    // Sends the child's standard error, descriptor 2, to /dev/null; the output of the test itself
    // is untouched.
    posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    int spawned = posix_spawnp(&pid, "openssl", &quiet, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&quiet);
    if (spawned != 0) return std::nullopt;
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return made;
}

// An HTTP or HTTPS server on 127.0.0.1 and an ephemeral port: "/to?next=URL" redirects to URL
// with a 302, "/landed" answers and records the headers it got.
struct OriginServer {
    // Held by pointer because the kind is chosen at run time: SSLServer derives from Server, and
    // the routes below are the same for both.
    std::unique_ptr<httplib::Server> server;
    std::thread thread;
    int port = 0;
    bool secure = false;
    // Guards landed, which a server thread writes and the test thread takes.
    std::mutex mutex;
    std::optional<httplib::Headers> landed;
    explicit OriginServer(const TestCertificate* tls) : secure(tls != nullptr) {
        if (tls) server = std::make_unique<httplib::SSLServer>(tls->cert.c_str(), tls->key.c_str());
        else server = std::make_unique<httplib::Server>();
        server->Get("/to", [](const httplib::Request& req, httplib::Response& res) {
            res.status = 302;
            res.set_header("Location", req.get_param_value("next"));
        });
        server->Get("/landed", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> lock(mutex);
            landed = req.headers;
            res.set_content("landed", "text/plain");
        });
        port = server->bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server->listen_after_bind(); });
    }
    ~OriginServer() {
        server->stop();
        thread.join();
    }
    // With another host name the same listener gets a second origin, so a cross-host redirect can
    // land on the server it came from.
    std::string origin(const std::string& host = "127.0.0.1") const {
        return std::string(secure ? "https" : "http") + "://" + host + ":" + std::to_string(port);
    }
    std::optional<httplib::Headers> takeLanded() {
        std::lock_guard<std::mutex> lock(mutex);
        // Taking the headers also clears them, so a case in which nothing lands cannot pass on the
        // headers of the one before.
        return std::exchange(landed, std::nullopt);
    }
};

std::string lower(std::string s) {
    // The cast matters for bytes above 0x7F: where char is signed they are negative, and tolower
    // is undefined for negative values other than EOF.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

TEST(HTTPRunner, RecordsTheExchange) {
    LoopbackRecorder server([](const WireRequest&) {
        return LoopbackRecorder::response(201, "made", {{"X-Request-Id", "r1"}, {"date", "today"}, {"Content-Type", "text/plain"}});
    });
    HTTPRunner runner;
    APIRequest saved = original();
    auto request = resolvedRequest(server.base() + "/items?x=1", HTTPMethod::post, {{"X-A", "1"}, {"X-A", "2"}}, "body");
    auto before = dates::now();
    StoredResponse rec = runner.send(request, saved);
    EXPECT_EQ(rec.status, 201);
    EXPECT_EQ(rec.body, "made");
    EXPECT_FALSE(rec.error);
    EXPECT_EQ(rec.requestID, saved.id);
    EXPECT_EQ(rec.url, server.base() + "/items?x=1");
    EXPECT_EQ(rec.method, HTTPMethod::post);
    EXPECT_EQ(rec.requestBody.value(), "body");
    // One second of slack is allowed between the two clock readings.
    EXPECT_GE(rec.sentAt, before - std::chrono::seconds(1));
    EXPECT_GT(rec.duration, 0);
    // The record keeps the headers as the request held them, two separate X-A entries, while the
    // wire carries one X-A with the values joined as "1,2".
    ASSERT_EQ(rec.requestHeaders.size(), 2u);  // the default User-Agent is not recorded
    EXPECT_EQ(rec.requestHeaders[1].value, "2");
    std::vector<std::string> keys;
    for (const auto& h : rec.headers) keys.push_back(h.key);
    // The response headers come back sorted with case ignored: "date" stands between Content-Type
    // and X-Request-Id, where a sort by bytes would put it last.
    EXPECT_EQ(keys, (std::vector<std::string>{"Connection", "Content-Length", "Content-Type", "date", "X-Request-Id"}));

    WireRequest wire = server.last();
    EXPECT_EQ(wire.count("X-A"), 1u);
    EXPECT_EQ(wire.header("X-A").value(), "1,2");
    EXPECT_EQ(wire.header("User-Agent").value(), "Dovremark/1.0");
    EXPECT_EQ(wire.body, "body");
    EXPECT_FALSE(wire.header("Cookie"));
    EXPECT_FALSE(wire.header("Expect"));
    EXPECT_FALSE(wire.header("Content-Type"));  // nothing the caller did not ask for
}

TEST(HTTPRunner, HeaderEdgeCases) {
    LoopbackRecorder server;
    HTTPRunner runner;
    // Four cases in one request: a user-agent in lower case takes the place of the default, an
    // empty value is still sent, a header without a name stays off the wire, and a plain header
    // comes last to show that the ones before it did no harm.
    auto rec = runner.send(resolvedRequest(server.base() + "/", HTTPMethod::get,
                               {{"user-agent", "mine"}, {"X-Empty", ""}, {"", "nameless"}, {"X-Last", "z"}}),
        original());
    EXPECT_EQ(rec.status, 200);
    WireRequest wire = server.last();
    EXPECT_EQ(wire.count("User-Agent"), 1u);
    EXPECT_EQ(wire.header("User-Agent").value(), "mine");
    ASSERT_TRUE(wire.header("X-Empty"));
    EXPECT_EQ(wire.header("X-Empty").value(), "");
    // The nameless header is recorded all the same; it is dropped only on the way out.
    EXPECT_EQ(rec.requestHeaders.size(), 4u);
    for (const auto& [k, v] : wire.headers) EXPECT_NE(v, "nameless");
    // Custom header order is kept on the wire.
    std::vector<std::string> order;
    // Headers the runner adds itself, such as Host, are passed over, and the names are compared
    // exactly, so their spelling is checked as well as their order.
    for (const auto& [k, v] : wire.headers)
        if (k == "user-agent" || k == "X-Empty" || k == "X-Last") order.push_back(k);
    EXPECT_EQ(order, (std::vector<std::string>{"user-agent", "X-Empty", "X-Last"}));
}

TEST(HTTPRunner, TheBodyLengthIsAlwaysTheBodys) {
    LoopbackRecorder server;
    HTTPRunner runner;
    // "twelve bytes" is 12 bytes long. Had the caller's 3 gone out, the server would have taken
    // "twe" for the body.
    auto rec = runner.send(resolvedRequest(server.base() + "/", HTTPMethod::post,
                               {{"Content-Length", "3"}, {"Content-Type", "text/plain"}}, "twelve bytes"),
        original());
    EXPECT_EQ(rec.status, 200);
    EXPECT_EQ(server.last().count("Content-Length"), 1u);
    EXPECT_EQ(server.last().header("Content-Length").value(), "12");
    EXPECT_EQ(server.last().body, "twelve bytes");
    EXPECT_EQ(rec.requestHeaders[0].value, "3");  // recorded as the request held it

    // A POST without a body still states a length of 0, so the server knows that none will follow.
    auto empty = runner.send(resolvedRequest(server.base() + "/", HTTPMethod::post), original());
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(server.last().method, "POST");
    EXPECT_EQ(server.last().header("Content-Length").value_or(""), "0");
    EXPECT_FALSE(server.last().header("Content-Type"));
}

TEST(HTTPRunner, RefusesLineBreaksAndNULInHeaders) {
    LoopbackRecorder server;
    HTTPRunner runner;
    // The length 3 is given because a string built from the bare literal would stop at the NUL and
    // hold only "a". A line break matters since it would end the header and start another.
    for (auto header : {std::pair<std::string, std::string>{"X-Bad", "a\r\nInjected: 1"},
             std::pair<std::string, std::string>{"X-Bad\n", "v"}, std::pair<std::string, std::string>{"X-Nul", std::string("a\0b", 3)}}) {
        auto rec = runner.send(resolvedRequest(server.base() + "/", HTTPMethod::get, {{"X-Ok", "1"}, header}), original());
        EXPECT_EQ(rec.status, 0);
        ASSERT_TRUE(rec.error);
        EXPECT_NE(rec.error->find("X-"), std::string::npos) << *rec.error;
        EXPECT_NE(rec.error->find("line break or NUL"), std::string::npos) << *rec.error;
        EXPECT_TRUE(rec.headers.empty());
    }
    // One bad header refuses the whole request: X-Ok was not sent either.
    EXPECT_TRUE(server.requests().empty());
}

TEST(HTTPRunner, HeaderNamesMustBeTokens) {
    LoopbackRecorder server;
    HTTPRunner runner;
    // Each would put something else on the wire than one header of that name.
    for (std::string name : {"X Bad", "Host:", "Content-Length ", "X-A:B", "X\tTab", "(x)", "X,Y", "Caf\xC3\xA9", "\"q\"",
             "X-Del\x7F", "X/Y", "X@Y", "[X]", "X{Y}", "X=Y", "X;Y", "X?Y", "X\\Y"}) {
        // The valid X-Ok goes first, so the check has to look at every header and not only at the
        // first.
        auto rec = runner.send(resolvedRequest(server.base() + "/", HTTPMethod::get, {{"X-Ok", "1"}, {name, "v"}}), original());
        EXPECT_EQ(rec.status, 0) << name;
        EXPECT_NE(rec.error.value_or("").find("is not an HTTP token and was not sent"), std::string::npos)
            << name << ": " << rec.error.value_or("");
    }
    // The names are refused before anything is sent; the recorder saw no request at all.
    EXPECT_TRUE(server.requests().empty());

    // Every token character goes out exactly as written.
    const std::string odd = "X!#$%&'*+-.^_`|~09az";
    auto rec = runner.send(resolvedRequest(server.base() + "/", HTTPMethod::get, {{odd, "v"}}), original());
    EXPECT_EQ(rec.status, 200) << rec.error.value_or("");
    EXPECT_EQ(server.last().header(odd).value_or(""), "v");
}

TEST(HTTPRunner, ABodyIsHeldUpTo64MiB) {
    constexpr std::size_t cap = HTTPTransport::maxResponseBytes;
    HttplibServer server([&](httplib::Server& s) {
        // One byte over the cap, the smallest body that has to be refused.
        s.Get("/big", [&](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(cap + 1, 'x'), "application/octet-stream");
        });
        s.Get("/fits", [&](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(cap - 4096, 'x'), "application/octet-stream");
        });
        s.Get("/endless", [](const httplib::Request&, httplib::Response& res) {
            // This body states no length and never ends, so the cap has to act while bytes arrive.
            // The provider returns what write returns: once the runner hangs up, writing fails and
            // the handler ends, and the server can be joined.
            res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
                static const std::string block(1 << 20, 'y');
                return sink.write(block.data(), block.size());
            });
        });
    });
    HTTPRunner runner;
    for (const char* path : {"/big", "/endless"}) {
        auto rec = runner.send(resolvedRequest(server.base() + path), original(true, 10));
        EXPECT_EQ(rec.status, 0) << path;
        EXPECT_EQ(rec.error.value_or(""), "The response is too large to be held in memory.") << path;
        // What had arrived before the cap was hit is thrown away, not handed over as a short body.
        EXPECT_TRUE(rec.body.empty());
    }
    auto fits = runner.send(resolvedRequest(server.base() + "/fits"), original(true, 10));
    EXPECT_EQ(fits.status, 200) << fits.error.value_or("");
    // A body 4,096 bytes under the cap comes through whole.
    EXPECT_EQ(fits.body.size(), cap - 4096);
}

TEST(HTTPRunner, AnExchangeEndsAfterTenTimesItsTimeOut) {
    // A raw loopback server that sends a chunked body one byte every 40 ms, for at most 10 s.
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The port is left at 0, so the system picks a free one; getsockname reads it back below.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The assertions return from the test when they fail, so they stand before the thread starts:
    // destroying a thread that was not joined would end the program.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t length = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length);
    const int port = ntohs(addr.sin_port);
    std::thread trickler([listener] {
        // Waits at most ten seconds for a connection, so the thread ends, and can be joined, even
        // if the runner never connects.
        pollfd wait{listener, POLLIN, 0};
        if (::poll(&wait, 1, 10000) != 1) return;
        int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) return;
        // TCP_NODELAY sends each small chunk at once instead of gathering several, which keeps the
        // gaps near 40 ms.
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        char buffer[4096];
        (void)::recv(fd, buffer, sizeof buffer, 0);
        std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        // With MSG_NOSIGNAL, sending to a connection the runner has closed returns an error;
        // without it, SIGPIPE would kill the test process.
        bool open = ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) > 0;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (open && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(40));  // never idle for 0.2 s
            // One chunk of one byte: its size, the byte itself and two line ends, six bytes in
            // all. A failed send ends the loop, so the thread stops soon after the runner gives
            // up.
            open = ::send(fd, "1\r\nx\r\n", 6, MSG_NOSIGNAL) > 0;
        }
        ::close(fd);
    });
    HTTPRunner runner;
    auto started = std::chrono::steady_clock::now();
    // The time-out of 0.2 s bounds idle time, and a byte every 40 ms never trips it. What ends the
    // exchange is the limit on the whole, ten times 0.2 s, or 2 s.
    auto rec = runner.send(resolvedRequest("http://127.0.0.1:" + std::to_string(port) + "/trickle"), original(true, 0.2));
    auto waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    trickler.join();
    ::close(listener);
    EXPECT_EQ(rec.status, 0);
    EXPECT_EQ(rec.error.value_or(""), "The request timed out.");
    EXPECT_TRUE(rec.body.empty());
    // The bounds bracket the 2 s limit with room for a slow machine, and stay well below the 10 s
    // the server would go on for.
    EXPECT_GE(waited, 1.9);
    EXPECT_LT(waited, 6.0);
}

// Two lengths for one body leave its end to guesswork: such a response is a failed exchange.
TEST(HTTPRunner, AResponseStatesOneLength) {
    struct Case {
        const char* lengths;
        bool fails;
    };
    // Lengths are compared as numbers, so 3 and 003 agree. A list with commas counts like repeated
    // headers, and the case of the header name makes no difference.
    const Case cases[] = {
        {"Content-Length: 3\r\nContent-Length: 5\r\n", true},
        {"Content-Length: 5\r\ncontent-length: 3\r\n", true},
        {"Content-Length: 3, 5\r\n", true},
        {"Content-Length: 3\r\nContent-Length: 3\r\n", false},
        {"Content-Length: 3\r\nContent-Length: 003\r\n", false},
        {"Content-Length: 3, 3\r\n", false},
        {"Content-Length: 3\r\n", false},
    };
    for (const Case& c : cases) {
        LoopbackRecorder server([&](const WireRequest&) {
            // Five bytes follow whatever length is stated, so a length of 3 has to yield "abc"
            // with the rest left out.
            return std::string("HTTP/1.1 200 OK\r\n") + c.lengths + "Connection: close\r\n\r\nabcde";
        });
        HTTPRunner runner;
        auto rec = runner.send(resolvedRequest(server.base() + "/"), original(true, 5));
        if (c.fails) {
            EXPECT_EQ(rec.status, 0) << c.lengths;
            EXPECT_TRUE(rec.headers.empty()) << c.lengths;
            EXPECT_TRUE(rec.body.empty()) << c.lengths;
            EXPECT_NE(rec.error.value_or("").find("two different lengths"), std::string::npos) << c.lengths;
        } else {
            EXPECT_EQ(rec.status, 200) << c.lengths << rec.error.value_or("");
            EXPECT_EQ(rec.body, "abc") << c.lengths;
            EXPECT_FALSE(rec.error) << c.lengths;
        }
    }
}

TEST(HTTPRunner, OnlyHTTPAndHTTPSAreSent) {
    HTTPRunner runner;
    // "example.com/x" has no scheme at all; it is refused like the wrong ones, and no scheme is
    // filled in for it.
    for (const char* url : {"ftp://127.0.0.1/x", "file:///etc/passwd", "example.com/x", "gopher://127.0.0.1:1/"}) {
        auto rec = runner.send(resolvedRequest(url), original());
        EXPECT_EQ(rec.status, 0) << url;
        ASSERT_TRUE(rec.error) << url;
        EXPECT_NE(rec.error->find("only http and https"), std::string::npos) << *rec.error;
        // Even a request that was never sent is recorded with its URL as given.
        EXPECT_EQ(rec.url, url);
    }
}

TEST(HTTPRunner, TransportFailures) {
    HTTPRunner runner;
    // The recorder lives only in the block below. Once it is gone nothing listens on its port, so
    // connecting there is refused.
    int port;
    {
        LoopbackRecorder closed;
        port = closed.port();
    }
    auto refused = runner.send(resolvedRequest("http://127.0.0.1:" + std::to_string(port) + "/"), original());
    EXPECT_EQ(refused.status, 0);
    EXPECT_EQ(refused.error.value_or(""), "Could not connect to the server.");
    EXPECT_TRUE(refused.headers.empty());
    EXPECT_TRUE(refused.body.empty());
    EXPECT_GE(refused.duration, 0);

    // The top-level domain .invalid is reserved and never resolves, so the lookup fails whatever
    // the network.
    auto unknown = runner.send(resolvedRequest("http://no-such-host.invalid/"), original(true, 5));
    EXPECT_EQ(unknown.status, 0);
    EXPECT_EQ(unknown.error.value_or(""), "A server with the specified hostname could not be found.");

    // An empty answer means that not even a status line is sent before the connection ends, which
    // is told apart from a refused connection.
    LoopbackRecorder silent([](const WireRequest&) { return std::string(); });
    auto nothing = runner.send(resolvedRequest(silent.base() + "/"), original());
    EXPECT_EQ(nothing.status, 0);
    EXPECT_EQ(nothing.error.value_or(""), "The network connection was lost.");
}

TEST(HTTPRunner, TLSCertificatesAreVerified) {
    test::TemporaryFolder folder("dovremark-tls");
    auto tls = makeCertificate(folder.path());
    ASSERT_TRUE(tls);
    // A self-signed certificate is its own authority, so one file serves here as the server's
    // certificate and below as the authority the second runner trusts.
    httplib::SSLServer server(tls->cert.c_str(), tls->key.c_str());
    server.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("secret", "text/plain"); });
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread thread([&] { server.listen_after_bind(); });
    HTTPRunner runner;
    // This runner is not given the certificate as an authority, so the handshake has to fail and
    // the body must not be delivered.
    auto rec = runner.send(resolvedRequest("https://127.0.0.1:" + std::to_string(port) + "/"), original(true, 5));
    // The same server is trusted once its authority is the transport's.
    HTTPRunner trusting(std::make_shared<HTTPTransport>(tls->cert));
    auto trusted = trusting.send(resolvedRequest("https://127.0.0.1:" + std::to_string(port) + "/"), original(true, 5));
    // The server is stopped and its thread joined before the results are checked, so no failed
    // check can leave the thread running.
    server.stop();
    thread.join();
    EXPECT_EQ(rec.status, 0);
    EXPECT_TRUE(rec.body.empty());
    EXPECT_NE(rec.error.value_or("").find("secure connection"), std::string::npos) << rec.error.value_or("");
    EXPECT_EQ(trusted.status, 200) << trusted.error.value_or("");
    EXPECT_EQ(trusted.body, "secret");
}

TEST(HTTPRunner, IdleTimeOutNotTotal) {
    // Declared before the server and so destroyed after it: the stall handler uses the gate until
    // the server's threads have ended.
    Gate gate;
    HttplibServer server([&](httplib::Server& s) {
        s.Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
            gate.wait();
            res.set_content("late", "text/plain");
        });
        s.Get("/trickle", [](const httplib::Request&, httplib::Response& res) {
            // The offset counts the bytes written so far. After six the provider calls done, which
            // ends the body; before that each call writes one more.
            res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
                if (offset >= 6) {
                    sink.done();
                    return true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(250));  // the server's pace
                sink.write("x", 1);
                return true;
            });
        });
    });
    HTTPRunner runner;
    auto started = std::chrono::steady_clock::now();
    auto stalled = runner.send(resolvedRequest(server.base() + "/stall"), original(true, 0.5));
    auto waited = std::chrono::steady_clock::now() - started;
    // Lets the handler finish, so that it does not keep a server thread busy through the second
    // half of the test.
    gate.release();
    EXPECT_EQ(stalled.status, 0);
    EXPECT_EQ(stalled.error.value_or(""), "The request timed out.");
    // A little under the 0.5 s time-out, to allow for timer and clock differences.
    EXPECT_GE(stalled.duration, 0.45);
    EXPECT_LT(waited, std::chrono::seconds(5));

    // Bytes keep moving: 1.5 seconds in all, never 0.8 seconds idle.
    auto trickled = runner.send(resolvedRequest(server.base() + "/trickle"), original(true, 0.8));
    // Six bytes at 250 ms each take 1.5 s, longer than the 0.8 s time-out but far below the limit
    // on the whole exchange, ten times 0.8 s.
    EXPECT_EQ(trickled.status, 200) << trickled.error.value_or("");
    EXPECT_EQ(trickled.body, "xxxxxx");
}

TEST(HTTPRunner, NonPositiveTimeOutMeansThirtySeconds) {
    LoopbackRecorder server;
    HTTPRunner runner;
    // NaN compares false with everything and infinity counts as positive, so a plain test for zero
    // or less would let both through. None of the four may make the exchange fail.
    for (double t : {0.0, -1.0, std::nan(""), HUGE_VAL}) {
        auto rec = runner.send(resolvedRequest(server.base() + "/"), original(true, t));
        EXPECT_EQ(rec.status, 200) << t;
    }
}

TEST(HTTPRunner, HeadDoesNotWaitForABodyAndEncodingsAreDecoded) {
    LoopbackRecorder server([](const WireRequest& r) -> std::string {
        // Promises 100,000 bytes and sends none, as HEAD allows. A runner that waited for them
        // would run into the time-out of 3 s.
        if (r.method == "HEAD") return "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n";
        if (r.target == "/gzip") {
            // The length is passed because the data holds NUL bytes, at which a string built from
            // the literal alone would end.
            std::string gz("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xcb\x48\xcd\xc9\xc9\x57\x48\xaf\xca\x2c\x00\x00\x19\x6a\xd2\xdf\x0a\x00\x00\x00", 30);
            return LoopbackRecorder::response(200, gz, {{"Content-Encoding", "gzip"}});
        }
        std::string df("\x78\xda\xcb\x48\xcd\xc9\xc9\x57\x48\x49\x4d\xcb\x49\x2c\x49\x05\x00\x23\x0c\x05\x0a", 21);
        return LoopbackRecorder::response(200, df, {{"Content-Encoding", "deflate"}});
    });
    HTTPRunner runner;
    auto head = runner.send(resolvedRequest(server.base() + "/", HTTPMethod::head), original(true, 3));
    EXPECT_EQ(head.status, 200) << head.error.value_or("");
    EXPECT_TRUE(head.body.empty());
    EXPECT_EQ(server.last().method, "HEAD");
    EXPECT_EQ(runner.send(resolvedRequest(server.base() + "/gzip"), original()).body, "hello gzip");
    EXPECT_EQ(runner.send(resolvedRequest(server.base() + "/deflate"), original()).body, "hello deflate");
    // No Accept-Encoding was set on the request: the runner offers by itself the two encodings it
    // has just been shown to decode.
    EXPECT_EQ(server.last().header("Accept-Encoding").value(), "gzip, deflate");
}

TEST(Redirects, OffRecordsTheRedirectOnFollowsToTheEnd) {
    LoopbackRecorder server([](const WireRequest& r) {
        if (r.target == "/start") return LoopbackRecorder::response(302, "moved", {{"Location", "/next?a=1"}});
        // A relative target is resolved against the URL of this hop: "end" seen from /next?a=1
        // becomes /end, without the query.
        if (r.target == "/next?a=1") return LoopbackRecorder::response(307, "", {{"Location", "end"}});
        return LoopbackRecorder::response(200, "final " + r.method);
    });
    HTTPRunner runner;
    auto off = runner.send(resolvedRequest(server.base() + "/start"), original(false));
    EXPECT_EQ(off.status, 302);
    EXPECT_EQ(off.body, "moved");
    bool hasLocation = false;
    for (const auto& h : off.headers) hasLocation |= h.key == "Location" && h.value == "/next?a=1";
    EXPECT_TRUE(hasLocation);
    // With redirects off the target is not even asked for; the 302 itself is the result, body and
    // Location included.
    EXPECT_EQ(server.requests().size(), 1u);

    auto on = runner.send(resolvedRequest(server.base() + "/start"), original(true));
    EXPECT_EQ(on.status, 200);
    EXPECT_EQ(on.body, "final GET");
    // The record keeps the URL that was asked for, not the one where the redirects ended.
    EXPECT_EQ(on.url, server.base() + "/start");
    EXPECT_EQ(server.last().target, "/end");
}

TEST(Redirects, MethodRules) {
    // In these rows 303 turns every method but HEAD into GET, 301 and 302 do so for POST alone,
    // and 307 and 308 keep the method and body. A PUT answered with 302 thus arrives as PUT with
    // "payload", a POST as GET with nothing.
    struct Case {
        int status;
        HTTPMethod method;
        const char* method2;
        bool keepsBody;
    } cases[] = {
        {303, HTTPMethod::post, "GET", false}, {303, HTTPMethod::put, "GET", false}, {303, HTTPMethod::head, "HEAD", false},
        {301, HTTPMethod::post, "GET", false}, {302, HTTPMethod::post, "GET", false}, {302, HTTPMethod::put, "PUT", true},
        {301, HTTPMethod::delete_, "DELETE", true}, {307, HTTPMethod::post, "POST", true}, {308, HTTPMethod::patch, "PATCH", true},
    };
    for (const auto& c : cases) {
        int status = c.status;
        LoopbackRecorder server([status](const WireRequest& r) {
            if (r.target == "/from") return LoopbackRecorder::response(status, "", {{"Location", "/to"}});
            return LoopbackRecorder::response(200, "ok");
        });
        HTTPRunner runner;
        auto body = c.method == HTTPMethod::head ? std::nullopt : std::optional<std::string>("payload");
        auto rec = runner.send(resolvedRequest(server.base() + "/from", c.method, {{"Content-Type", "text/plain"}}, body),
            original());
        EXPECT_EQ(rec.status, 200) << c.status;
        auto wire = server.last();
        EXPECT_EQ(wire.target, "/to");
        EXPECT_EQ(wire.method, c.method2) << c.status << " " << rawValue(c.method);
        EXPECT_EQ(wire.body, c.keepsBody ? "payload" : "") << c.status << " " << rawValue(c.method);
        // Content-Type goes when a body is dropped. The HEAD row had no body to drop, so it keeps
        // the header although keepsBody is false.
        EXPECT_EQ(wire.header("Content-Type").has_value(), c.keepsBody || c.method == HTTPMethod::head);
    }
}

TEST(Redirects, AnotherOriginDropsCredentials) {
    LoopbackRecorder target;
    std::string localhostTarget = "http://localhost:" + std::to_string(target.port()) + "/landed";
    // Filled in only after the server exists, since it holds the server's port. The handler
    // captures it by reference and so sees the later value.
    std::string samePortTarget;
    LoopbackRecorder server([&](const WireRequest& r) {
        if (r.target == "/same") return LoopbackRecorder::response(302, "", {{"Location", samePortTarget + "/landed-here"}});
        if (r.target == "/landed-here") return LoopbackRecorder::response(200, "here");
        if (r.target == "/port") return LoopbackRecorder::response(302, "", {{"Location", target.base() + "/other-port"}});
        return LoopbackRecorder::response(302, "", {{"Location", localhostTarget}});
    });
    // The same origin written out in full: scheme and host in another case, the port with a zero.
    samePortTarget = "HTTP://127.0.0.1:0" + std::to_string(server.port());
    HTTPRunner runner;
    // Three headers that carry credentials, and X-Keep to show that other headers do cross to a
    // new origin.
    HeaderPairs secrets{{"Authorization", "Bearer s"}, {"Proxy-Authorization", "Basic p"}, {"Cookie", "c=1"}, {"X-Keep", "k"}};
    auto same = runner.send(resolvedRequest(server.base() + "/same", HTTPMethod::get, secrets), original());
    EXPECT_EQ(same.status, 200) << same.error.value_or("");
    EXPECT_EQ(server.last().target, "/landed-here");
    EXPECT_EQ(server.last().header("Authorization").value_or(""), "Bearer s");
    EXPECT_EQ(server.last().header("Cookie").value_or(""), "c=1");

    // Another port of the same host, and another host on the same port: both another origin.
    for (const char* start : {"/port", "/host"}) {
        auto other = runner.send(resolvedRequest(server.base() + start, HTTPMethod::get, secrets), original());
        EXPECT_EQ(other.status, 200) << other.error.value_or("");
        auto wire = target.last();
        EXPECT_EQ(wire.target, std::string(start) == "/port" ? "/other-port" : "/landed");
        EXPECT_FALSE(wire.header("Authorization")) << start;
        EXPECT_FALSE(wire.header("Proxy-Authorization")) << start;
        EXPECT_FALSE(wire.header("Cookie")) << start;
        EXPECT_EQ(wire.header("X-Keep").value_or(""), "k");
    }
}

// An API key sent in a header keeps to the origin it was set for: every cross-origin shape,
// https to http and another https host among them, loses it (and any Authorization), while a
// header of the request's own and a redirect within the origin keep theirs.
TEST(Redirects, TheAuthorisationsHeadersKeepToTheirOrigin) {
    test::TemporaryFolder folder("dovremark-origins");
    auto tls = makeCertificate(folder.path());
    ASSERT_TRUE(tls);
    // Two servers of each kind, so that a redirect can change the port alone and keep the scheme.
    OriginServer http1(nullptr), http2(nullptr), https1(&*tls), https2(&*tls);
    struct Case {
        const char* shape;
        OriginServer* from;
        std::string to;  // origin of the redirect target
        // Named apart from the origin because an origin written with localhost is served by the
        // same object as the one with 127.0.0.1.
        OriginServer* lands;
        bool sameOrigin;
    };
    const std::string http1Padded = "HTTP://127.0.0.1:0" + std::to_string(http1.port);
    const Case cases[] = {
        {"http, same origin written otherwise", &http1, http1Padded, &http1, true},
        {"https, same origin", &https1, https1.origin(), &https1, true},
        {"http to another port", &http1, http2.origin(), &http2, false},
        {"http to another host", &http1, http1.origin("localhost"), &http1, false},
        {"http to https", &http1, https1.origin(), &https1, false},
        {"https to http", &https1, http1.origin(), &http1, false},
        {"https to another https host", &https1, https1.origin("localhost"), &https1, false},
        {"https to another https port", &https1, https2.origin(), &https2, false},
    };
    // The transport trusts the test certificate, which both TLS servers use, so that the https
    // rows fail or pass on their headers and not on the handshake.
    HTTPRunner runner(std::make_shared<HTTPTransport>(tls->cert));
    for (const Case& c : cases) {
        APIRequest saved = original(true, 10);
        saved.url = c.from->origin() + "/to?next=" + c.to + "/landed";
        saved.auth.kind = AuthKind::apiKey;
        saved.auth.apiKeyName = "X-Api-Token";
        saved.auth.apiKeyValue = "k3y";
        saved.headers = KeyValues(std::vector<KeyValue>{KeyValue::make("X-Keep", "keep", true)});
        // The request is built by RequestBuilder and not by hand, because the builder is what
        // lists the authorisation's header in credentialHeaders. A hand-made request would leave
        // that list empty.
        ResolvedRequest built = RequestBuilder::resolve(saved, nullptr, VariableResolver(), nullptr);
        EXPECT_EQ(built.credentialHeaders, std::vector<std::string>{"X-Api-Token"});
        auto rec = runner.send(built, saved);
        EXPECT_EQ(rec.status, 200) << c.shape << ": " << rec.error.value_or("");
        auto landed = c.lands->takeLanded();
        ASSERT_TRUE(landed) << c.shape;
        auto value = [&](const char* name) {
            // httplib's header map ignores case when it looks up a name, so the spelling on the
            // wire does not matter here.
            auto it = landed->find(name);
            return it == landed->end() ? std::string("<none>") : it->second;
        };
        EXPECT_EQ(value("X-Api-Token"), c.sameOrigin ? "k3y" : "<none>") << c.shape;
        EXPECT_EQ(value("X-Keep"), "keep") << c.shape;
    }

    // Every kind of authorisation header is named, so each goes the same way.
    APIRequest bearer = original();
    bearer.url = "https://h.example/";
    bearer.auth.kind = AuthKind::bearer;
    bearer.auth.token = "t";
    EXPECT_EQ(RequestBuilder::resolve(bearer, nullptr, VariableResolver(), nullptr).credentialHeaders,
        std::vector<std::string>{"Authorization"});
    bearer.auth.kind = AuthKind::apiKey;
    bearer.auth.apiKeyIn = APIKeyLocation::query;
    // A key sent in the query puts nothing into a header, so there is no header to name. These
    // last requests are only built, never sent.
    EXPECT_TRUE(RequestBuilder::resolve(bearer, nullptr, VariableResolver(), nullptr).credentialHeaders.empty());
}

TEST(Redirects, LimitsAndSchemes) {
    LoopbackRecorder server([](const WireRequest& r) {
        // Each hop names the length of its own path: /loop is 5 long and leads to /loop5, which is
        // 6 long and leads to /loop6, and that one leads to itself for ever.
        if (r.target.starts_with("/loop")) return LoopbackRecorder::response(302, "", {{"Location", "/loop" + std::to_string(r.target.size())}});
        if (r.target == "/ftp") return LoopbackRecorder::response(301, "", {{"Location", "ftp://127.0.0.1/file"}});
        if (r.target == "/nolocation") return LoopbackRecorder::response(302, "no location");
        return LoopbackRecorder::response(200);
    });
    HTTPRunner runner;
    auto loop = runner.send(resolvedRequest(server.base() + "/loop"), original());
    EXPECT_EQ(loop.status, 0);
    EXPECT_EQ(loop.error.value_or(""), "Too many redirects: the exchange stopped after 16.");
    // The first request and the 16 redirects that were followed; the 17th redirect ends the
    // exchange with an error.
    EXPECT_EQ(server.requests().size(), 17u);
    auto ftp = runner.send(resolvedRequest(server.base() + "/ftp"), original());
    EXPECT_EQ(ftp.status, 0);
    // The rule on schemes holds for the target of a redirect as well as for the first URL.
    EXPECT_NE(ftp.error.value_or("").find("only http and https"), std::string::npos);
    auto bare = runner.send(resolvedRequest(server.base() + "/nolocation"), original());
    // A redirect without a Location has nowhere to go, so it is returned as an ordinary response,
    // with its body.
    EXPECT_EQ(bare.status, 302);
    EXPECT_EQ(bare.body, "no location");
}

TEST(Redirects, SwitchBelongsToEachExchange) {
    LoopbackRecorder server([](const WireRequest& r) {
        if (r.target == "/r") return LoopbackRecorder::response(302, "", {{"Location", "/done"}});
        return LoopbackRecorder::response(200);
    });
    // One runner is shared by eight threads, half of them following redirects. If the switch were
    // kept in the runner and not with each exchange, some would get the other half's result.
    HTTPRunner runner;
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int i = 0; i < 8; ++i) {
        // The index is captured by value, as the loop changes it while the threads run.
        threads.emplace_back([&, i] {
            bool follow = i % 2 == 0;
            auto rec = runner.send(resolvedRequest(server.base() + "/r"), original(follow));
            if (rec.status != (follow ? 200 : 302)) ++wrong;
        });
    }
    // All threads are joined before the count is read, so it is final.
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

// The same request sent by our runner and by the curl command-line tool arrives alike.
TEST(WireParity, RunnerMatchesTheCurlTool) {
    // Both senders talk to the same recorder, so even the Host header has to agree. Each request
    // is picked up with last() before the other tool sends.
    LoopbackRecorder server;
    HTTPRunner runner;
    test::TemporaryFolder folder("dovremark-parity");
    const std::string& dir = folder.path();
    struct Case {
        HTTPMethod method;
        std::string pathAndQuery;
        HeaderPairs headers;
        std::optional<std::string> body;
    } cases[] = {
        {HTTPMethod::get, "/search?q=a%2Bb&tags=x,y&empty=", {{"Accept", "application/json"}, {"X-Trace", "t-1"}}, std::nullopt},
        {HTTPMethod::post, "/items", {{"Content-Type", "application/json"}, {"User-Agent", "parity/1"}}, R"({"name":"caf\u00e9","n":1})"},
        {HTTPMethod::put, "/form/%7Eid", {{"Content-Type", "application/x-www-form-urlencoded"}}, "a=1&b=x+y"},
        {HTTPMethod::delete_, "/items/7?force=true", {{"Authorization", "Bearer abc"}}, std::nullopt},
        {HTTPMethod::patch, "/bin", {{"Content-Type", "application/octet-stream"}}, std::string("\0\x01\xff\r\n", 5)},
        {HTTPMethod::options, "/a/../b/./c", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto ours = runner.send(resolvedRequest(server.base() + c.pathAndQuery, c.method, c.headers, c.body), original());
        ASSERT_EQ(ours.status, 200) << ours.error.value_or("");
        WireRequest a = server.last();

        // --path-as-is keeps curl from tidying /a/../b/./c, and the empty "Expect:" takes out a
        // header that curl may add of its own accord when it sends a body.
        std::vector<std::string> args{"--path-as-is", "-X", std::string(rawValue(c.method)), "-H", "Expect:"};
        for (const auto& [k, v] : c.headers) {
            args.push_back("-H");
            args.push_back(k + ": " + v);
        }
        if (c.body) {
            std::string file = dir + "/body";
            // The body goes through a file because an argument ends at the first NUL and one body
            // starts with it. The stream is a temporary, so it is closed and the data written out
            // before curl starts.
            std::ofstream(file, std::ios::binary) << *c.body;
            // Unlike --data, --data-binary sends the file as it is, line breaks included.
            args.push_back("--data-binary");
            args.push_back("@" + file);
        }
        args.push_back(server.base() + c.pathAndQuery);
        ASSERT_EQ(runCurl(args), 0);
        WireRequest b = server.last();

        EXPECT_EQ(a.method, b.method) << c.pathAndQuery;
        EXPECT_EQ(a.target, b.target);
        EXPECT_EQ(a.body, b.body);
        bool setsUserAgent = false;
        for (const auto& [k, v] : c.headers) setsUserAgent |= lower(k) == "user-agent";
        std::size_t compared = 0;
        for (const auto& [name, value] : a.headers) {
            if (lower(name) == "user-agent" && !setsUserAgent) continue;  // each tool's own default
            // Headers that only our runner sends are passed over; those both send must have equal
            // values.
            if (auto theirs = b.header(name)) {
                EXPECT_EQ(value, *theirs) << name << " for " << c.pathAndQuery;
                ++compared;
            }
        }
        // Keeps the loop above from passing by comparing next to nothing: the first case sets two
        // headers, so at least three have to match up.
        EXPECT_GE(compared, 1u + c.headers.size()) << c.pathAndQuery;  // Host and every header set
    }
}
