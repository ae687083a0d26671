#pragma once
// Component schemas that fan out, for the tests of the import's size bounds: a small document
// whose generated sample grows tenfold with every level.
#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

namespace dovremark::test {

// Schemas S0 to S{levels-1}, each an object of ten properties "p0" to "p9" (padded with "k" to
// `keyLength` bytes) whose values refer to the next level; the last level's are texts.
inline nlohmann::json fanOutSchemas(int levels, std::size_t keyLength = 2) {
    using JSON = nlohmann::json;
    JSON schemas = JSON::object();
    for (int l = 0; l < levels; ++l) {
        JSON properties = JSON::object();
        for (int k = 0; k < 10; ++k) {
            std::string name = "p" + std::to_string(k);
            name.resize(keyLength, 'k');
            properties[name] = l + 1 < levels ? JSON{{"$ref", "#/components/schemas/S" + std::to_string(l + 1)}}
                                              : JSON{{"type", "string"}};
        }
        schemas["S" + std::to_string(l)] = {{"type", "object"}, {"properties", properties}};
    }
    return schemas;
}

} // namespace dovremark::test
