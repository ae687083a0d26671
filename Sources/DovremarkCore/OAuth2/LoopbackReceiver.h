#pragma once
// The receiver of a browser sign-in's redirect on the local machine: it listens on 127.0.0.1
// (and on ::1 when the redirect URI names that host), answers every GET of the redirect path
// with a small static page, and hands the first redirect URL it accepts to the sign-in that
// waits for it. One receiver per sign-in; every connection is served by the receiver's own
// thread, one at a time.
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

namespace dovremark {

// A Boolean that is set once, read and set under its lock; safe from any thread.
class CancelFlag {
public:
    bool value() const {
        std::lock_guard guard(lock_);
        return value_;
    }
    void set() {
        std::lock_guard guard(lock_);
        value_ = true;
    }

private:
    mutable std::mutex lock_;
    bool value_ = false;
};

class LoopbackReceiver {
public:
    // How long a connection may stay without a byte before its request line counts as complete,
    // and how long any connection may make no progress at all before it is closed.
    static constexpr double requestSilence = 5;
    static constexpr double connectionIdle = 10;
    static constexpr std::size_t maximumRequestBytes = 65536;

    // Listens on 127.0.0.1 at `port` (nothing, or 0: any free port), and also on ::1 at the same
    // port when `alsoIPv6` is set. `path` is the redirect path as it stands in the redirect URI
    // (percent-encoded), compared byte for byte with the path of each request. Returns once
    // listening, with port() set. Throws OAuth2Error::invalidConfig with the reason.
    static std::unique_ptr<LoopbackReceiver> start(std::optional<std::uint16_t> port, std::string path,
        bool alsoIPv6 = false);

    // Stops listening at once; a reply under way is still sent.
    ~LoopbackReceiver();
    LoopbackReceiver(const LoopbackReceiver&) = delete;
    LoopbackReceiver& operator=(const LoopbackReceiver&) = delete;

    std::uint16_t port() const { return port_; }
    const std::string& path() const { return path_; }

    // Blocks until the receiver has an outcome, at most `timeout` seconds (monotonic clock; after
    // that the outcome is OAuth2Error::timedOut). Returns the redirect URL, which always names
    // 127.0.0.1 and the receiver's port, or throws the error the receiver finished with.
    std::string wait(double timeout);
    // Finishes the receiver with OAuth2Error::cancelled; any thread, any number of times.
    void cancel();
    // True once there is an outcome.
    bool finished() const;

    // The page sent to the browser. Static: nothing of the request is echoed into it.
    static std::string page(bool success);

private:
    LoopbackReceiver(std::string path, std::uint16_t port);
    using Outcome = std::variant<std::string, std::exception_ptr>;
    void finish(Outcome outcome);
    void run();  // the receiver's thread

    struct Loop;
    std::string path_;
    std::uint16_t port_ = 0;
    mutable std::mutex lock_;  // guards result_
    std::condition_variable changed_;
    std::optional<Outcome> result_;
    std::unique_ptr<Loop> loop_;
    std::thread thread_;
};

} // namespace dovremark
