#include "Server/JSONText.h"

#include <exception>

namespace dovremark::JSONText {

namespace {

// True when the text nests arrays and objects no deeper than `limit` (strings skipped).
bool nestingWithin(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        switch (c) {
        case '"': inString = true; break;
        case '[':
        case '{':
            if (++depth > limit) return false;
            break;
        case ']':
        case '}':
            if (depth > 0) --depth;
            break;
        default: break;
        }
    }
    return true;
}

} // namespace

std::optional<JSON> parse(std::string_view text) {
    // The reader would take a NUL for the end of the text and ignore whatever follows it; JSON
    // allows a NUL nowhere (inside a string it must be escaped), so a text holding one is not JSON.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    if (!nestingWithin(text, maxNestingDepth)) return std::nullopt;
    JSON value = JSON::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::string encode(const JSON& value) { return value.dump(-1, ' ', false, JSON::error_handler_t::replace); }

std::string pretty(const JSON& value) {
    try {
        return value.dump(2, ' ', false, JSON::error_handler_t::replace);
    } catch (const std::exception& e) {
        return e.what();
    }
}

} // namespace dovremark::JSONText
