#pragma once
// The record of one exchange of a saved request, as kept in its history; and the reason phrases.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "Model/Models.h"
#include "Platform/Dates.h"

namespace dovremark {

struct StoredResponse {
    UUID id;
    UUID requestID;
    Date sentAt;
    HTTPMethod method = HTTPMethod::get;
    std::string url;
    KeyValues requestHeaders;
    std::optional<std::string> requestBody;
    std::int64_t status = 0;
    KeyValues headers;
    std::string body;  // bytes
    double duration = 0;
    std::optional<std::string> error;

    std::string bodyText() const;
    std::optional<std::string> contentType() const;
    bool isJSON() const;
    std::string statusText() const;
    friend bool operator==(const StoredResponse& a, const StoredResponse& b);
};

std::size_t hashValue(const StoredResponse&);
void encode(StoreJSON::Writer&, const StoredResponse&);
StoredResponse decodeStoredResponse(const StoreJSON::Node&);

namespace HTTPStatus {
const std::map<std::int64_t, std::string>& phrases();
std::string reasonPhrase(std::int64_t status);
} // namespace HTTPStatus

} // namespace dovremark
