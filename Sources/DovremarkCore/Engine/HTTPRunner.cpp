// The runner decides everything about an exchange that is not the transport's:
// - only http and https URLs are sent, also as redirect targets; anything else is a status-0
//   record saying so;
// - a header whose name or value holds CR, LF or NUL, or whose name is not an HTTP token, is
//   never sent (status-0 record naming it), so that no name can smuggle in a second header;
//   a header without a name is left out; "User-Agent: Dovremark/1.0" is added when none is set;
// - redirects (301, 302, 303, 307, 308 with a Location) are followed when the saved request asks
//   for it, at most 16 of them: 303 turns the request into GET (HEAD stays HEAD), 301 and 302 turn
//   POST into GET, 307 and 308 keep method and body; a request turned into GET loses its body and
//   Content-Type; a hop to another origin (scheme, host or port) drops Authorization,
//   Proxy-Authorization, Cookie and every header the authorisation added (an API key's header)
//   for the rest of the exchange;
// - response header rows are sorted by their lower-cased names, equal names keeping their order.
#include "Engine/HTTPRunner.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "Platform/Text/Text.h"
#include "Platform/Text/URL.h"

namespace dovremark {

namespace {

constexpr int maxRedirects = 16;
constexpr std::string_view defaultUserAgent = "Dovremark/1.0";

using text::asciiEqualIgnoringCase;
using text::holdsLineBreakOrNUL;

// A header name shown in an error: the forbidden characters written as escapes.
std::string displayName(std::string_view name) {
    std::string out;
    for (char c : name) {
        if (c == '\r') out.append("\\r");
        else if (c == '\n') out.append("\\n");
        else if (c == '\0') out.append("\\0");
        else out.push_back(c);
    }
    return text::repairUTF8(out);
}

bool isHTTPScheme(std::string_view scheme) {
    return asciiEqualIgnoringCase(scheme, "http") || asciiEqualIgnoringCase(scheme, "https");
}

// Why a URL may not be sent, or nothing when it may.
std::optional<std::string> unsendable(const std::optional<URL>& url, std::string_view text) {
    if (!url) return text::quotedName(text::repairUTF8(text)) + " is not a valid URL.";
    if (url->scheme().empty())
        return text::quotedName("The URL ", text::repairUTF8(text)) +
            " has no scheme: only http and https URLs are supported.";
    if (!isHTTPScheme(url->scheme()))
        return text::quotedName("The URL scheme ", url->scheme()) +
            " is not supported: only http and https URLs are supported.";
    return std::nullopt;
}

bool isRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Scheme, host and port, the port written out also when the URL leaves it to the scheme.
std::string originKey(const URL& url) {
    std::string scheme = text::lowercased(url.scheme());
    std::string port = url.port() && !url.port()->empty() ? std::string(*url.port()) : (scheme == "https" ? "443" : "80");
    while (port.size() > 1 && port.front() == '0') port.erase(0, 1);
    return scheme + "://" + text::lowercased(url.host()) + ":" + port;
}


template <typename Names>
void removeHeaders(HeaderPairs& headers, const Names& names) {
    headers.erase(std::remove_if(headers.begin(), headers.end(),
                      [&](const auto& h) {
                          return std::any_of(std::begin(names), std::end(names),
                              [&](std::string_view n) { return asciiEqualIgnoringCase(h.first, n); });
                      }),
        headers.end());
}

// The headers that never follow a redirect to another origin.
constexpr std::string_view standingCredentials[] = {"Authorization", "Proxy-Authorization", "Cookie"};

} // namespace

HTTPRunner::HTTPRunner(std::shared_ptr<HTTPTransport> transport)
    : transport_(transport ? std::move(transport) : std::make_shared<HTTPTransport>()) {}

HTTPRunner::~HTTPRunner() = default;

StoredResponse HTTPRunner::send(const ResolvedRequest& request, const APIRequest& original) {
    StoredResponse record;
    record.id = UUID::random();
    record.requestID = original.id;
    record.method = request.method;
    record.url = request.url;
    {
        std::vector<KeyValue> rows;
        rows.reserve(request.headers.size());
        for (const auto& [name, value] : request.headers) rows.push_back(KeyValue::make(name, value, true));
        record.requestHeaders = KeyValues(std::move(rows));
    }
    record.requestBody = request.bodyText;
    record.sentAt = dates::now();

    auto finish = [&record]() -> StoredResponse {
        record.duration = std::chrono::duration<double>(dates::now() - record.sentAt).count();
        return std::move(record);  // its body may be large: moved, not copied
    };
    auto fail = [&](std::string error) -> StoredResponse {
        record.status = 0;
        record.headers = KeyValues();
        record.body.clear();
        record.error = std::move(error);
        return finish();
    };

    try {
        std::optional<URL> url = URL::parse(request.url);
        if (auto why = unsendable(url, request.url)) return fail(*why);

        TransportRequest wire;
        wire.method = std::string(rawValue(request.method));
        wire.url = request.url;
        wire.body = request.body;
        double timeout = original.timeout;
        wire.timeoutSeconds = std::isfinite(timeout) && timeout > 0 ? timeout : 30;
        bool hasUserAgent = false;
        for (const auto& [name, value] : request.headers) {
            if (holdsLineBreakOrNUL(name) || holdsLineBreakOrNUL(value))
                return fail(text::quotedName("The header ", displayName(name)) +
                    " holds a line break or NUL character and was not sent.");
            if (name.empty()) continue;  // a header needs a name
            if (!isHeaderName(name))
                return fail(text::quotedName("The header ", displayName(name)) +
                    " has a name that is not an HTTP token and was not sent.");
            if (text::equalIgnoringCase(name, "User-Agent")) hasUserAgent = true;
            wire.headers.emplace_back(name, value);
        }
        if (!hasUserAgent) wire.headers.emplace_back("User-Agent", std::string(defaultUserAgent));

        const bool followRedirects = original.followRedirects;
        // Every hop of the exchange together ends by ten times the time-out.
        wire.deadline = std::chrono::steady_clock::now() +
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(std::min(wire.timeoutSeconds, 1e7) * HTTPTransport::wholeExchangeFactor));
        TransportResponse response;
        for (int hop = 0;; ++hop) {
            response = transport_->perform(wire);
            if (!followRedirects || !isRedirect(response.status)) break;
            auto location = std::find_if(response.headers.begin(), response.headers.end(),
                [](const auto& h) { return asciiEqualIgnoringCase(h.first, "Location"); });
            if (location == response.headers.end()) break;
            std::optional<URL> target = url->resolve(location->second);
            if (!target) break;  // a Location that is no URL: the redirect itself is the answer
            if (!isHTTPScheme(target->scheme()) || !target->hasAuthority())
                return fail(text::quotedName("The redirect to ", text::repairUTF8(target->string())) +
                    " was not followed: only http and https URLs are supported.");
            if (hop == maxRedirects)
                return fail("Too many redirects: the exchange stopped after " + std::to_string(maxRedirects) + ".");
            bool toGET = (response.status == 303 && wire.method != "HEAD") ||
                ((response.status == 301 || response.status == 302) && wire.method == "POST");
            if (toGET) {
                wire.method = "GET";
                wire.body.reset();
                constexpr std::string_view bodyHeaders[] = {"Content-Type", "Content-Length"};
                removeHeaders(wire.headers, bodyHeaders);
            }
            if (originKey(*target) != originKey(*url)) {
                removeHeaders(wire.headers, standingCredentials);
                removeHeaders(wire.headers, request.credentialHeaders);
            }
            wire.url = target->string();
            url = std::move(target);
        }

        record.status = response.status;
        std::vector<std::pair<std::string, KeyValue>> rows;
        rows.reserve(response.headers.size());
        for (auto& [name, value] : response.headers) {
            std::string key = text::isValidUTF8(name) ? std::move(name) : text::repairUTF8(name);
            std::string text = text::isValidUTF8(value) ? std::move(value) : text::repairUTF8(value);
            std::string sortKey = text::lowercased(key);
            rows.emplace_back(std::move(sortKey), KeyValue::make(std::move(key), std::move(text), true));
        }
        std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<KeyValue> sorted;
        sorted.reserve(rows.size());
        for (auto& r : rows) sorted.push_back(std::move(r.second));
        record.headers = KeyValues(std::move(sorted));
        record.body = std::move(response.body);
        return finish();
    } catch (const Error& e) {
        return fail(e.description());
    } catch (const std::exception& e) {
        return fail(std::string("The request could not be sent: ") + e.what());
    }
}

} // namespace dovremark
