#pragma once
// The receiver of a browser sign-in's redirect on the local machine: it listens on 127.0.0.1
// (and on ::1 when the redirect URI names that host), answers every GET of the redirect path
// with a small static page, and hands the first redirect URL it accepts to the sign-in that
// waits for it. One receiver per sign-in; every connection is served by the receiver's own
// thread, one at a time. It keeps listening for one second after its outcome, also when its
// owner lets go of it at once, so that a browser that asks again (a reload, a second tab) is
// answered.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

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
    // At most this many connections are open at once: to make room for another, the oldest idle
    // one (its reply sent, or no request line yet) is closed. When the process runs out of
    // descriptors, the receiver does the same, or waits `descriptorBackOff` seconds before it
    // accepts again, and goes on listening.
    static constexpr std::size_t maximumConnections = 32;
    static constexpr double descriptorBackOff = 0.1;

    // Listens on 127.0.0.1 at `port` (nothing, or 0: any free port), and also on ::1 at the same
    // port when `alsoIPv6` is set. `path` is the redirect path as it stands in the redirect URI
    // (percent-encoded), compared byte for byte with the path of each request. Returns once
    // listening, with port() set. Throws OAuth2Error::invalidConfig with the reason.
    static std::unique_ptr<LoopbackReceiver> start(std::optional<std::uint16_t> port, std::string path,
        bool alsoIPv6 = false);

    // Without an outcome, stops listening at once; with one, keeps listening until one second
    // after the outcome and returns then. Replies under way are still sent, for at most a second
    // more.
    ~LoopbackReceiver();
    LoopbackReceiver(const LoopbackReceiver&) = delete;
    LoopbackReceiver& operator=(const LoopbackReceiver&) = delete;

    std::uint16_t port() const;
    const std::string& path() const;

    // Blocks until the receiver has an outcome, at most `timeout` seconds (monotonic clock; after
    // that the outcome is OAuth2Error::timedOut). Returns the redirect URL, which always names
    // 127.0.0.1 and the receiver's port, or throws the error the receiver finished with.
    std::string wait(double timeout);
    // Finishes the receiver with OAuth2Error::cancelled; any thread, any number of times.
    void cancel();
    // True once there is an outcome.
    bool finished() const;
    // True until the listeners are closed: one second after the outcome, or when the receiver is
    // let go of without one.
    bool listening() const;

    // The page sent to the browser. Static: nothing of the request is echoed into it.
    static std::string page(bool success);

private:
    // What the receiver shares with its thread.
    struct Loop;
    explicit LoopbackReceiver(std::shared_ptr<Loop> loop);

    std::shared_ptr<Loop> loop_;
    std::thread thread_;
};

} // namespace dovremark
