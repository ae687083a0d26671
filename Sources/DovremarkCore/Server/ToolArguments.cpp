/*
 * Looks up one named member of a tool's arguments and hands it on only if its JSON type fits. The
 * typed readers all go through member(), so arguments that are no object behave like an empty one.
 * bodyLimit builds on integer() and adds the default and the lower bound.
 */
#include "Server/ToolArguments.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace dovremark::ToolArguments {

const JSON* member(const JSON& arguments, std::string_view name) {
    if (!arguments.is_object()) return nullptr;
    auto it = arguments.find(name);
    if (it == arguments.end()) return nullptr;
    // Points into `arguments`, so it is good only while that value lives unchanged. A member that
    // is JSON null gives a pointer to that null, not nullptr.
    return &*it;
}

std::optional<std::string> string(const JSON& arguments, std::string_view name) {
    const JSON* v = member(arguments, name);
    if (!v || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

const JSON* object(const JSON& arguments, std::string_view name) {
    const JSON* v = member(arguments, name);
    if (!v || !v->is_object()) return nullptr;
    return v;
}

std::optional<std::int64_t> integer(const JSON& arguments, std::string_view name) {
    const JSON* v = member(arguments, name);
    if (!v || !v->is_number()) return std::nullopt;
    if (v->is_number_integer()) {
        // Unsigned numbers also count as integers in nlohmann::json, so they are told apart here:
        // 9223372036854775808 would otherwise wrap to a negative number.
        if (v->is_number_unsigned()) {
            auto u = v->get<std::uint64_t>();
            return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                ? std::numeric_limits<std::int64_t>::max()
                : static_cast<std::int64_t>(u);
        }
        return v->get<std::int64_t>();
    }
    // An integral floating-point number counts as an integer.
    double d = v->get<double>();
    // 3.0 passes and gives 3; 3.5 counts as absent.
    if (!std::isfinite(d) || d != std::trunc(d)) return std::nullopt;
    // The bound lies just inside the int64 range, because casting a double outside it is
    // undefined.
    if (d >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
    if (d <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(d);
}

std::optional<bool> boolean(const JSON& arguments, std::string_view name) {
    const JSON* v = member(arguments, name);
    if (!v || !v->is_boolean()) return std::nullopt;
    return v->get<bool>();
}

std::int64_t bodyLimit(const JSON& arguments) {
    auto limit = integer(arguments, "maxBodyChars").value_or(defaultBodyLimit);
    return std::max<std::int64_t>(limit, 0);
}

} // namespace dovremark::ToolArguments
