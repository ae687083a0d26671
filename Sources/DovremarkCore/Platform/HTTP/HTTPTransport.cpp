/*
 * Runs one blocking HTTP exchange at a time over a single libcurl handle that is kept between
 * calls. perform() checks the URL and headers, resets the handle, sets every option again and
 * starts the transfer. While it runs, libcurl calls onHeader, onBody and onProgress with a pointer
 * to the Exchange on perform()'s stack; they collect the response and end the transfer by their
 * return value, leaving a flag that says why. perform() looks at those flags before it turns
 * libcurl's own code into a TransportError. curl() dereferences what loadCurl() returned, so a
 * successful load has to come before any use of it.
 */
#include "Platform/HTTP/HTTPTransport.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "Platform/Loading/SharedLibrary.h"
#include "Platform/Text/Text.h"
#include "Platform/Text/URL.h"

namespace dovremark {

namespace {

// libcurl is loaded on the first exchange, not at start-up: a process that sends nothing (the
// server answering --version, a session that only reads and edits) never maps it and the
// thirty-odd libraries it depends on, which take most of the time of starting the executable.
struct Curl {
    CURLcode (*globalInit)(long);
    CURL* (*easyInit)();
    void (*easyCleanup)(CURL*);
    void (*easyReset)(CURL*);
    // Variadic: the argument is read as the type the option calls for, with no conversion. Numbers
    // must therefore be passed as long (0L, not 0) or, for the _LARGE options, as curl_off_t.
    CURLcode (*easySetopt)(CURL*, CURLoption, ...);
    CURLcode (*easyGetinfo)(CURL*, CURLINFO, ...);
    CURLcode (*easyPerform)(CURL*);
    const char* (*easyStrerror)(CURLcode);
    curl_slist* (*slistAppend)(curl_slist*, const char*);
    void (*slistFreeAll)(curl_slist*);
};

// The loaded library with curl_global_init done, or null when it cannot be loaded. Loads once,
// safely from any thread; the library stays loaded for the life of the process.
const Curl* loadCurl() {
    // The outcome is remembered either way: after a failed load later calls get null again without
    // another attempt.
    static const Curl* const loaded = []() -> const Curl* {
#if defined(__APPLE__)
        void* library = SharedLibrary::open({"libcurl.4.dylib"});
#else
        void* library = SharedLibrary::open({"libcurl.so.4"});
#endif
        if (!library) return nullptr;
        // Static because the returned pointer has to outlive this lambda.
        static Curl c;
        bool ok = true;
        auto bind = [&](auto& function, const char* name) { ok = SharedLibrary::bind(library, function, name) && ok; };
        bind(c.globalInit, "curl_global_init");
        bind(c.easyInit, "curl_easy_init");
        bind(c.easyCleanup, "curl_easy_cleanup");
        bind(c.easyReset, "curl_easy_reset");
        bind(c.easySetopt, "curl_easy_setopt");
        bind(c.easyGetinfo, "curl_easy_getinfo");
        bind(c.easyPerform, "curl_easy_perform");
        bind(c.easyStrerror, "curl_easy_strerror");
        bind(c.slistAppend, "curl_slist_append");
        bind(c.slistFreeAll, "curl_slist_free_all");
        // The order matters: globalInit is called only when every name was bound, so a missing
        // function ends in null here and not in a call through an unset pointer.
        if (!ok || c.globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
        return &c;
    }();
    return loaded;
}

// Only called once loadCurl() has succeeded.
const Curl& curl() { return *loadCurl(); }

using text::asciiEqualIgnoringCase;
using text::holdsLineBreakOrNUL;

// Strips spaces and tabs at both ends but CR and LF only at the back, where a raw header line
// carries them. The result is a view into the input, empty when nothing else was there.
std::string_view trimOWS(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
    return s;
}

// The state of one transfer, shared by perform() and the callbacks. The three flags record why a
// callback stopped the transfer, which libcurl's result code alone does not tell.
struct Exchange {
    TransportResponse response;
    std::chrono::steady_clock::time_point lastActivity;
    // The longest silence allowed, measured from lastActivity; the deadline limits the whole
    // exchange however busy it is.
    std::chrono::nanoseconds idle{};
    std::chrono::steady_clock::time_point deadline;
    // Starting at -1, a value no real count has, makes the first progress report count as
    // activity.
    curl_off_t lastDown = -1, lastUp = -1;
    std::size_t held = 0;  // body and header bytes received
    bool idleExpired = false;
    bool outOfMemory = false;
    bool conflictingLength = false;
    std::optional<std::string> contentLength;  // the length the current response states

    // False (and the exchange ends) when `n` more bytes would pass the cap.
    bool admit(std::size_t n) {
        // Compares with the room left instead of adding first, so a huge n cannot overflow the
        // sum. The subtraction cannot wrap, because held grows only after this check: with 10
        // bytes of room, 10 are admitted and 11 refused.
        if (n > HTTPTransport::maxResponseBytes - held) {
            outOfMemory = true;
            return false;
        }
        held += n;
        return true;
    }

    void touch() { lastActivity = std::chrono::steady_clock::now(); }
};

// A Content-Length value reduced to the number it states: list members trimmed, leading zeros
// dropped ("5, 05" states 5); nothing when its members differ.
std::optional<std::string> statedLength(std::string_view value) {
    // Members are compared as text, so a length of any size works without overflow. "5, 05" gives
    // "5", "000" gives "0" and "5, 6" gives nothing; whether a member is made of digits is not
    // checked here.
    std::optional<std::string> same;
    for (std::string_view member : text::split(value, ',')) {
        member = trimOWS(member);
        while (member.size() > 1 && member.front() == '0') member.remove_prefix(1);
        if (same && *same != member) return std::nullopt;
        same = std::string(member);
    }
    return same.value_or(std::string());
}

// No exception may cross libcurl's C frames: a failure to hold the data ends the exchange.
size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    ex->touch();
    // libcurl ends the transfer when a write callback returns a count other than the one it was
    // handed, so 0 means stop. The bytes arrive already decompressed, so the cap applies to the
    // unpacked size.
    if (!ex->admit(size * count)) return 0;
    try {
        ex->response.body.append(data, size * count);
    } catch (...) {
        ex->outOfMemory = true;
        return 0;
    }
    return size * count;
}

size_t collectHeader(Exchange* ex, char* data, size_t size, size_t count);

// Keeps exceptions from collectHeader(), whose strings and vector can fail to grow, out of
// libcurl's frames.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    try {
        return collectHeader(ex, data, size, count);
    } catch (...) {
        ex->outOfMemory = true;
        return 0;
    }
}

// Receives one complete header line per call, including status lines and the blank line that ends
// a block. Ignored lines still return their full size, since any other count would end the
// transfer.
size_t collectHeader(Exchange* ex, char* data, size_t size, size_t count) {
    ex->touch();
    if (!ex->admit(size * count)) return 0;
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        ex->response.headers.clear();  // a new response (after 1xx): only the final one counts
        ex->contentLength.reset();
        return size * count;
    }
    std::string_view content = trimOWS(line);
    if (content.empty()) return size * count;
    auto& headers = ex->response.headers;
    // Tests the untrimmed line, because content has lost the leading blank that marks a
    // continuation. "X-A: one" followed by " two" becomes "one two". With no header before it,
    // such a line is parsed like an ordinary one.
    if ((line.front() == ' ' || line.front() == '\t') && !headers.empty()) {  // folded continuation
        headers.back().second.push_back(' ');
        headers.back().second.append(content);
        return size * count;
    }
    std::size_t colon = content.find(':');
    if (colon == std::string_view::npos) return size * count;
    std::string_view name = content.substr(0, colon), value = trimOWS(content.substr(colon + 1));
    // Two different lengths leave the body's end unknown (a way to smuggle a second response
    // into the first): HTTP/1.1 makes such a response unrecoverable, so the exchange fails.
    if (asciiEqualIgnoringCase(name, "content-length")) {
        std::optional<std::string> stated = statedLength(value);
        // Compares with earlier Content-Length lines of the same response only, as a status line
        // clears the stored value. "5" then "05" passes; "5" then "6" ends the exchange.
        if (!stated || (ex->contentLength && *ex->contentLength != *stated)) {
            ex->conflictingLength = true;
            return 0;
        }
        ex->contentLength = std::move(stated);
    }
    // Repeated names stay separate pairs in order of arrival; unlike request headers, they are not
    // merged.
    headers.emplace_back(std::string(name), std::string(value));
    return size * count;
}

// libcurl calls this regularly even when no data moves, which is what lets a silent connection be
// noticed. A non-zero return aborts the transfer.
int onProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* ex = static_cast<Exchange*>(user);
    auto now = std::chrono::steady_clock::now();
    // Checked before the byte counts, so a server that keeps trickling data cannot hold the
    // exchange open past its deadline.
    if (now >= ex->deadline) {
        ex->idleExpired = true;
        return 1;
    }
    if (dlnow != ex->lastDown || ulnow != ex->lastUp) {
        ex->lastDown = dlnow;
        ex->lastUp = ulnow;
        ex->lastActivity = now;
        return 0;
    }
    // With a 30-second limit and the last activity at second 100, the first call at or after
    // second 130 ends the transfer.
    if (now - ex->lastActivity >= ex->idle) {
        ex->idleExpired = true;
        return 1;
    }
    return 0;
}

// Meant for failures no callback flag explains. The detail is libcurl's error buffer, which may be
// empty, and it is used only for codes without a fixed message.
TransportError mapError(CURLcode code, const char* detail) {
    using C = TransportError::Code;
    switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: return TransportError(C::unsupportedURL, "unsupported URL");
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return TransportError(C::cannotFindHost, "A server with the specified hostname could not be found.");
    case CURLE_COULDNT_CONNECT: return TransportError(C::cannotConnect, "Could not connect to the server.");
    case CURLE_OPERATION_TIMEDOUT: return TransportError(C::timedOut, "The request timed out.");
    case CURLE_PEER_FAILED_VERIFICATION:
        return TransportError(C::secureConnectionFailed,
            "The certificate for this server is invalid: a secure connection to the server cannot be made.");
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED:
        return TransportError(C::secureConnectionFailed,
            "An SSL error has occurred and a secure connection to the server cannot be made.");
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    // A body that ends before its stated length is reported like a dropped connection, not
    // returned as a short response.
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
        return TransportError(C::networkConnectionLost, "The network connection was lost.");
    case CURLE_WEIRD_SERVER_REPLY:
        return TransportError(C::other, "The server's response could not be read.");
    case CURLE_BAD_CONTENT_ENCODING:
        return TransportError(C::other, "The server's response could not be decoded.");
    default: break;
    }
    std::string text = curl().easyStrerror(code);
    if (detail && *detail) text.append(": ").append(detail);
    if (!text.empty() && text.back() != '.') text.push_back('.');
    return TransportError(C::other, text);
}

// Owns the list and frees it on every way out of perform(), including a throw.
struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() {
        if (list) curl().slistFreeAll(list);
    }
    bool add(const std::string& line) {
        // Appending copies the text, so a temporary string will do. On failure it returns null and
        // leaves the old list intact, so list is replaced only on success and can still be freed.
        curl_slist* next = curl().slistAppend(list, line.c_str());
        if (!next) return false;
        list = next;
        return true;
    }
};

} // namespace

// Accepts the characters of an HTTP token, compared as plain ASCII so that the locale plays no
// part: "X-Id" passes, "X Id", "X:" and an empty name do not.
bool isHeaderName(std::string_view name) {
    constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
    return !name.empty() && std::all_of(name.begin(), name.end(), [&](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            extra.find(c) != std::string_view::npos;
    });
}

// libcurl keeps a pointer to errorBuffer, so the buffer lives here beside the handle, at an
// address that does not change between exchanges.
struct HTTPTransport::Impl {
    CURL* easy = nullptr;
    std::string certificateAuthorities;  // a PEM file, or empty: the system's
    char errorBuffer[CURL_ERROR_SIZE] = {};
};

HTTPTransport::HTTPTransport() : impl_(std::make_unique<Impl>()) {}

HTTPTransport::HTTPTransport(std::string certificateAuthorities) : impl_(std::make_unique<Impl>()) {
    impl_->certificateAuthorities = std::move(certificateAuthorities);
}

HTTPTransport::~HTTPTransport() {
    // A handle exists only if loadCurl() succeeded, so curl() has something to dereference; a
    // transport that never sent anything does not load the library just to be destroyed.
    if (impl_ && impl_->easy) curl().easyCleanup(impl_->easy);
}

// Holds the mutex for the whole exchange, so calls on one transport run one after another. A
// deadline given by the caller keeps running during that wait, while the computed one starts after
// it. An HTTP error status such as 404 is a normal return; TransportError means no complete
// response was obtained.
TransportResponse HTTPTransport::perform(const TransportRequest& request) {
    std::lock_guard<std::mutex> guard(mutex_);
    using C = TransportError::Code;
    // The library and the handle come with the first exchange.
    if (!impl_->easy && loadCurl()) impl_->easy = curl().easyInit();
    CURL* h = impl_->easy;
    if (!h) throw TransportError(C::other, "The HTTP client could not be started.");

    // Only absolute http and https URLs, checked here before libcurl sees them.
    auto url = URL::parse(request.url);
    if (!url || !url->hasAuthority() ||
        !(asciiEqualIgnoringCase(url->scheme(), "http") || asciiEqualIgnoringCase(url->scheme(), "https")))
        throw TransportError(C::unsupportedURL, "unsupported URL");
    if (url->host().empty())
        throw TransportError(C::cannotFindHost, "A server with the specified hostname could not be found.");

    // Header lines: a name that occurs again has its value added to the first, comma-separated.
    HeaderPairs merged;
    merged.reserve(request.headers.size());
    bool hasContentType = false, hasExpect = false;
    for (const auto& [name, value] : request.headers) {
        if (name.empty()) continue;
        // A line break inside a name or value would start a header line of its own in the request.
        if (holdsLineBreakOrNUL(name) || holdsLineBreakOrNUL(value))
            throw TransportError(C::other, "A header holds a line break or NUL character.");
        if (!isHeaderName(name)) throw TransportError(C::other, "A header name is not an HTTP token.");
        // The body's length is always stated by the transport itself, never taken from a caller.
        if (asciiEqualIgnoringCase(name, "content-length")) continue;
        if (asciiEqualIgnoringCase(name, "content-type")) hasContentType = true;
        if (asciiEqualIgnoringCase(name, "expect")) hasExpect = true;
        auto it = std::find_if(merged.begin(), merged.end(),
            [key = std::string_view(name)](const auto& m) { return asciiEqualIgnoringCase(m.first, key); });
        // The first spelling and position are kept: "Accept: a" and "accept: b" go out as "Accept:
        // a,b".
        if (it != merged.end()) {
            it->second.push_back(',');
            it->second.append(value);
        } else {
            merged.emplace_back(name, value);
        }
    }
    // libcurl uses this list without copying it, so it has to stay alive until easyPerform
    // returns.
    HeaderList headers;
    for (const auto& [name, value] : merged) {
        // "Name;" is libcurl's way of sending a header with an empty value.
        if (!headers.add(value.empty() ? name + ";" : name + ": " + value))
            throw TransportError(C::other, "Out of memory.");
    }
    // A name with nothing after the colon removes a header libcurl would add by itself, here the
    // "Expect: 100-continue" it may send ahead of a larger body. A caller's own Expect header is
    // left alone.
    if (!hasExpect) headers.add("Expect:");
    // libcurl would label any POST as a form: nothing is labelled that the caller did not label.
    if ((request.body || request.method == "POST") && !hasContentType) headers.add("Content-Type:");

    // Returns the options to libcurl's defaults, so nothing set for an earlier request carries
    // over; the settings below must therefore be made on every call.
    curl().easyReset(h);
    impl_->errorBuffer[0] = '\0';
    Exchange ex;
    double seconds = request.timeoutSeconds;
    // NaN, infinity, zero and negative values all become 30 seconds. The cap that follows keeps
    // the conversion to nanoseconds in range: 1e7 seconds is 1e16 ns, well inside 64 bits.
    if (!(std::isfinite(seconds) && seconds > 0)) seconds = 30;
    if (seconds > 1e7) seconds = 1e7;
    ex.idle = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
    ex.touch();
    ex.deadline = request.deadline.value_or(ex.lastActivity +
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(seconds * wholeExchangeFactor)));
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(ex.deadline - ex.lastActivity).count();
    // The count is cut to whole milliseconds, so 0.4 ms left is 0 and fails here. It must not
    // reach CURLOPT_TIMEOUT_MS, where 0 means no limit at all.
    if (left <= 0) throw TransportError(C::timedOut, "The request timed out.");

    curl().easySetopt(h, CURLOPT_URL, request.url.c_str());
    curl().easySetopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl().easySetopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // A redirect comes back to the caller as an ordinary 3xx response.
    curl().easySetopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Sends "/a/../b" as written; libcurl would otherwise collapse the dot segments.
    curl().easySetopt(h, CURLOPT_PATH_AS_IS, 1L);
    // Keeps libcurl from using signals for timeouts, which does not work in a process with several
    // threads.
    curl().easySetopt(h, CURLOPT_NOSIGNAL, 1L);
    // Also makes libcurl decompress the body. The headers are passed on as received, so
    // Content-Length may differ from the size of the body returned.
    curl().easySetopt(h, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    // This and the next three options make each exchange open its own connection, look the host up
    // again and negotiate TLS afresh, with nothing reused from an earlier one.
    curl().easySetopt(h, CURLOPT_FRESH_CONNECT, 1L);
    curl().easySetopt(h, CURLOPT_FORBID_REUSE, 1L);
    curl().easySetopt(h, CURLOPT_DNS_CACHE_TIMEOUT, 0L);
    curl().easySetopt(h, CURLOPT_SSL_SESSIONID_CACHE, 0L);
    curl().easySetopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 requires the certificate to match the host name, in addition to the chain check
    // above.
    curl().easySetopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!impl_->certificateAuthorities.empty()) {
        curl().easySetopt(h, CURLOPT_CAINFO, impl_->certificateAuthorities.c_str());
        // Clears the default certificate directory, which would otherwise be consulted along with
        // the given file.
        curl().easySetopt(h, CURLOPT_CAPATH, nullptr);
    }
    curl().easySetopt(h, CURLOPT_ERRORBUFFER, impl_->errorBuffer);
    curl().easySetopt(h, CURLOPT_HTTPHEADER, headers.list);
    curl().easySetopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl().easySetopt(h, CURLOPT_WRITEDATA, &ex);
    curl().easySetopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl().easySetopt(h, CURLOPT_HEADERDATA, &ex);
    // Progress reports are off by default; without this onProgress would never run and the idle
    // limit would have no effect.
    curl().easySetopt(h, CURLOPT_NOPROGRESS, 0L);
    curl().easySetopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl().easySetopt(h, CURLOPT_XFERINFODATA, &ex);
    // Rounded up so that a tiny timeout such as 0.0004 s becomes 1 ms; 0 would select libcurl's
    // own default connect timeout.
    auto idleMs = static_cast<long>(std::ceil(seconds * 1000));
    curl().easySetopt(h, CURLOPT_CONNECTTIMEOUT_MS, idleMs);
    curl().easySetopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left));

    const std::string& method = request.method;
    // Tells libcurl not to wait for a body, even if the headers state a length. A request body
    // given with HEAD is not sent.
    if (method == "HEAD") {
        curl().easySetopt(h, CURLOPT_NOBODY, 1L);
    } else if (method == "GET" && !request.body) {
        curl().easySetopt(h, CURLOPT_HTTPGET, 1L);
    } else {
        if (method == "POST") curl().easySetopt(h, CURLOPT_POST, 1L);
        else curl().easySetopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
        if (request.body) {
            // The explicit size lets the body hold NUL bytes, since libcurl would otherwise
            // measure it as a C string. The data is not copied, so the request must stay unchanged
            // until easyPerform returns.
            curl().easySetopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
            curl().easySetopt(h, CURLOPT_POSTFIELDS, request.body->data());
        } else if (method == "POST") {
            // An empty body has to be set explicitly: a POST without data makes libcurl ask its
            // read callback, by default standard input.
            curl().easySetopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
            curl().easySetopt(h, CURLOPT_POSTFIELDS, "");
        }
    }

    CURLcode code = curl().easyPerform(h);
    // Nothing of this exchange stays on the handle.
    curl().easySetopt(h, CURLOPT_HTTPHEADER, nullptr);
    // The flags come first because a callback's stop surfaces only as a general write or abort
    // error. outOfMemory covers both the size cap and a failed allocation.
    if (code != CURLE_OK) {
        if (ex.outOfMemory) throw TransportError(C::other, "The response is too large to be held in memory.");
        if (ex.conflictingLength)
            throw TransportError(C::other, "The server's response could not be read: it states two different lengths.");
        if (ex.idleExpired || code == CURLE_ABORTED_BY_CALLBACK) throw TransportError(C::timedOut, "The request timed out.");
        throw mapError(code, impl_->errorBuffer);
    }
    // Must be a long, as that is the type libcurl writes through the pointer.
    long status = 0;
    curl().easyGetinfo(h, CURLINFO_RESPONSE_CODE, &status);
    ex.response.status = status;
    // A member of a local is not moved implicitly on return, so without std::move the whole body
    // would be copied.
    return std::move(ex.response);
}

} // namespace dovremark
