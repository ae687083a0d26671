#pragma once
// One HTTP(S) exchange over libcurl, the way a desktop platform's ephemeral session makes it:
// no cookie engine, no cache, nothing kept between exchanges, TLS verification on, only the
// "http" and "https" schemes, gzip and deflate decoded, redirects never followed here (the
// caller decides each hop). The time-out is an idle time-out: the exchange fails when no
// byte moves for that long; the exchange as a whole ends at its deadline, ten times the
// time-out by default, so that a trickling or endless body cannot hold the caller forever. A
// response body (after decoding) is held up to 64 MiB: past that the exchange fails. One
// transport serves one exchange at a time (it is guarded by a mutex, so concurrent callers
// wait for each other). Header names must be HTTP tokens.
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Utility/Error.h"
#include "Platform/HTTP/HeaderPairs.h"

namespace dovremark {

struct TransportRequest {
    std::string method;             // "GET", "POST", ...
    std::string url;                // absolute http or https URL, sent exactly as written
    HeaderPairs headers;            // sent in order; values added, never replaced
    std::optional<std::string> body;
    double timeoutSeconds = 30;     // idle time-out
    // When the whole exchange must be over; none: ten times the time-out from the start.
    std::optional<std::chrono::steady_clock::time_point> deadline;
};

struct TransportResponse {
    long status = 0;
    HeaderPairs headers;            // as received, in order (no status line)
    std::string body;               // decoded bytes
};

// A failure of the transport; description() is the user-facing text.
class TransportError : public Error {
public:
    enum class Code { unsupportedURL, cannotConnect, timedOut, cannotFindHost, secureConnectionFailed,
        networkConnectionLost, other };
    TransportError(Code code, std::string description) : Error(std::move(description)), code_(code) {}
    Code code() const { return code_; }

private:
    Code code_;
};

// Whether the text is an HTTP token (RFC 9110): letters, digits and !#$%&'*+-.^_`|~, at least
// one. Only such a name is a header name; any other could carry a second header onto the wire.
bool isHeaderName(std::string_view name);

class HTTPTransport {
public:
    static constexpr std::size_t maxResponseBytes = std::size_t(64) << 20;  // body and header bytes
    static constexpr double wholeExchangeFactor = 10;  // the deadline: this times the time-out

    HTTPTransport();
    // Verifies servers against the authorities in this PEM file instead of the system's (a host
    // with an authority of its own; tests with a loopback one). Verification stays on.
    explicit HTTPTransport(std::string certificateAuthorities);
    ~HTTPTransport();
    HTTPTransport(const HTTPTransport&) = delete;
    HTTPTransport& operator=(const HTTPTransport&) = delete;

    // Sends one request and returns the response, whatever its status. Throws TransportError.
    TransportResponse perform(const TransportRequest& request);

private:
    struct Impl;
    std::mutex mutex_;
    std::unique_ptr<Impl> impl_;
};

} // namespace dovremark
