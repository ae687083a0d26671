/*
 * Bundles what placeholder resolution draws on: lists of key/value pairs, a way to find stored
 * responses by request name, and a clock. Apart from construction, the public methods are const,
 * so a resolver is set up once and then queried.
 */
#pragma once
// Placeholders ({{name}}, {{$generator(args)}}, {{@Request.part.path}}) and their resolution.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DovremarkCore/Models.h"
#include "DovremarkCore/Platform/Dates.h"
#include "DovremarkCore/StoredResponse.h"

namespace dovremark {

class VariableResolver {
public:
    using ResponseLookup = std::function<std::optional<StoredResponse>(std::string_view requestName)>;
    using Clock = std::function<Date()>;

    VariableResolver() = default;
    explicit VariableResolver(std::vector<std::vector<KeyValue>> scopes, ResponseLookup responseLookup = nullptr,
        Clock now = nullptr);

    const std::vector<std::vector<KeyValue>>& scopes() const { return scopes_; }
    const ResponseLookup& responseLookup() const { return responseLookup_; }
    Date now() const;

    // Every outside caller passes depth 0.
    std::string resolve(std::string_view text, int depth = 0) const;
    std::optional<std::string> lookup(std::string_view name) const;
    std::vector<std::string> unresolvedNames(std::string_view text) const;

private:
    std::vector<std::vector<KeyValue>> scopes_;
    // Stays empty in a default-built resolver or when the argument is omitted, as does the clock;
    // calling an empty std::function throws, so test it first.
    ResponseLookup responseLookup_;
    Clock now_;
};

} // namespace dovremark
