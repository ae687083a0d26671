#pragma once
// Reference catalogues for editing requests and reading responses: well-known request header
// names, media types and typical header values, matched against what the user types; the guide
// to each response status code is HTTPStatus::guide (Model/HTTPStatus.h).
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Model/HTTPStatus.h"

namespace dovremark {

namespace HeaderCatalog {

inline constexpr std::array<std::string_view, 60> names = {"Accept", "Accept-Charset", "Accept-Encoding",
    "Accept-Language", "Access-Control-Request-Headers", "Access-Control-Request-Method", "Authorization",
    "Cache-Control", "Connection", "Content-Disposition", "Content-Encoding", "Content-Language", "Content-Length",
    "Content-Type", "Cookie", "DNT", "Date", "Expect", "Forwarded", "From", "Host", "If-Match", "If-Modified-Since",
    "If-None-Match", "If-Range", "If-Unmodified-Since", "Idempotency-Key", "Keep-Alive", "Link", "Location",
    "Max-Forwards", "Origin", "Pragma", "Prefer", "Proxy-Authorization", "Range", "Referer", "Retry-After",
    "Sec-Fetch-Dest", "Sec-Fetch-Mode", "Sec-Fetch-Site", "TE", "Trailer", "Transfer-Encoding", "Upgrade",
    "Upgrade-Insecure-Requests", "User-Agent", "Via", "Warning", "X-API-Key", "X-Api-Version", "X-Correlation-ID",
    "X-CSRF-Token", "X-Forwarded-For", "X-Forwarded-Host", "X-Forwarded-Proto", "X-HTTP-Method-Override",
    "X-Request-ID", "X-Requested-With", "X-Trace-ID"};

inline constexpr std::array<std::string_view, 18> mimeTypes = {"application/json",
    "application/x-www-form-urlencoded", "multipart/form-data", "text/plain", "text/html", "application/xml",
    "text/xml", "application/octet-stream", "application/pdf", "image/png", "image/jpeg", "application/graphql",
    "application/ld+json", "application/problem+json", "text/csv", "text/event-stream", "application/x-ndjson",
    "*/*"};

// The suggested values of a header, looked up by its lower-cased name (not trimmed); empty for
// a header without suggestions. Some hold placeholders, such as "Bearer {{token}}".
std::vector<std::string> values(std::string_view headerName);

// The candidates that match the typed text, trimmed of spaces and tabs and compared in lower
// case: first those that begin with it, then those that only contain it, each group in
// candidate order, without a candidate that equals it; at most `limit` (a negative limit
// counts as 0). Nothing for a blank text.
std::vector<std::string> suggest(std::string_view typed, std::span<const std::string_view> candidates, std::int64_t limit);
std::vector<std::string> suggest(std::string_view typed, std::span<const std::string> candidates, std::int64_t limit);

} // namespace HeaderCatalog

} // namespace dovremark
