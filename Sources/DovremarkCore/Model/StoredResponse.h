#pragma once
// The record of one exchange of a saved request, as kept in its history.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "Model/HTTPStatus.h"
#include "Model/Models.h"
#include "Platform/Text/Dates.h"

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

    static constexpr auto fields() {
        using R = StoredResponse;
        return std::tuple{field("id", &R::id), field("requestID", &R::requestID), field("sentAt", &R::sentAt),
            field("method", &R::method), field("url", &R::url), field("requestHeaders", &R::requestHeaders),
            field("requestBody", &R::requestBody), field("status", &R::status), field("headers", &R::headers),
            bytesField("body", &R::body), field("duration", &R::duration), field("error", &R::error)};
    }
};

// Over all twelve fields in declaration order: texts by canonical equivalence, the body byte
// for byte.
std::size_t hashValue(const StoredResponse&);
// One object, the optional texts left out when absent. The reader throws
// StoreJSON::DecodingError.
void encode(StoreJSON::Writer&, const StoredResponse&);
StoredResponse decodeStoredResponse(const StoreJSON::Node&);

} // namespace dovremark
