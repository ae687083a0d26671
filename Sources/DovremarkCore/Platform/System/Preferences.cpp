/*
 * Keeps integers as members of one JSON object on disk, with no copy in memory. Reading and
 * writing start from the same helper, which tells a missing file from an unreadable one. A read
 * answers 0 for either; a write starts from an empty object.
 */
#include "Platform/System/Preferences.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "Platform/System/Files.h"

namespace dovremark {

namespace {

using JSON = nlohmann::json;

// The file's object; none when it is missing. `unreadable` tells a file that exists but is no
// readable JSON object.
std::optional<JSON> readObject(const std::string& path, bool& unreadable) {
    unreadable = false;
    std::optional<Files::Contents> contents;
    try {
        contents = Files::read(path);
    } catch (const std::exception&) {
        unreadable = true;
        return std::nullopt;
    }
    if (!contents) return std::nullopt;
    // With exceptions off, a syntax error gives a discarded value; so does an empty file, which
    // thus counts as unreadable, not missing.
    JSON value = JSON::parse(contents->bytes, nullptr, false);
    if (value.is_discarded() || !value.is_object()) {
        unreadable = true;
        return std::nullopt;
    }
    return value;
}

} // namespace

Preferences::Preferences(std::string path) : path_(std::move(path)) {}

std::string Preferences::defaultPath() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        return Files::join(Files::join(xdg, "Dovremark"), "preferences.json");
    return Files::join(Files::homeFolder(), ".config/Dovremark/preferences.json");
}

std::int64_t Preferences::integer(std::string_view key) const {
    bool unreadable = false;
    auto object = readObject(path_, unreadable);
    if (!object) return 0;
    auto it = object->find(key);
    if (it == object->end()) return 0;
    constexpr auto most = std::numeric_limits<std::int64_t>::max();
    constexpr auto least = std::numeric_limits<std::int64_t>::min();
    // Must precede the signed test, which also holds for unsigned values: 9223372036854775808
    // would wrap to a negative number there.
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        return v > static_cast<std::uint64_t>(most) ? most : static_cast<std::int64_t>(v);
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    if (it->is_number_float()) {
        const double d = std::trunc(it->get<double>());
        if (!std::isfinite(d)) return 0;
        // 2^63 is exact as a double, the largest int64 is not, hence >= here; casting an
        // out-of-range double is undefined.
        if (d >= 9223372036854775808.0) return most;
        if (d < -9223372036854775808.0) return least;
        return static_cast<std::int64_t>(d);
    }
    return 0;
}

void Preferences::setInteger(std::string_view key, std::int64_t value) {
    bool unreadable = false;
    JSON object = readObject(path_, unreadable).value_or(JSON::object());
    Files::createDirectories(Files::parent(path_));
    // Must come before the write, whose rename would replace the old content.
    if (unreadable) Files::moveAside(path_);
    object[std::string(key)] = value;
    Files::writeAtomically(path_, object.dump(2, ' ', false, JSON::error_handler_t::replace) + "\n");
}

} // namespace dovremark
