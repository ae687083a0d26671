#pragma once
// The JSON path of a chained value ({{@Login.body.token}}): the value a path reads from a
// response body, and the text a JSON value is written as.
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Model/StoredResponse.h"

namespace dovremark {

namespace JSONPath {
// Walks the path through the JSON document in `bytes` (a bare scalar at the top is accepted)
// and gives the value found as text by stringify's rule; nothing when the bytes are not JSON
// or the path leaves the document. With a key that occurs twice in one object, the first wins.
std::optional<std::string> extract(const std::vector<std::string>& path, std::string_view bytes);
std::optional<std::string> extract(const std::vector<std::string_view>& path, std::string_view bytes);
// The same walk through the body of a recorded response. The last body read on a thread stays
// parsed for the next read, known by the record it came from (a record does not change while
// anyone holds it), so one response read by many placeholders and many builds is parsed once.
std::optional<std::string> extract(
    std::span<const std::string_view> path, const std::shared_ptr<const StoredResponse>& response);
// A string as itself, true/false, null as "null", an integral number as plain digits, other
// numbers in their shortest round-trip form; arrays and objects as compact JSON with sorted
// keys and "/" escaped.
std::string stringify(const nlohmann::json& value);
} // namespace JSONPath

} // namespace dovremark
