#pragma once
// Presenting JSON, byte counts and durations: JSON text laid out again (pretty or compact)
// without ever rejecting it, and a JSONValue flattened into the rows of a collapsible tree.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "Engine/JSONValue.h"

namespace dovremark {

namespace JSONFormat {

enum class TokenKind : std::uint8_t { key, string, number, literal, punctuation };

// One piece of laid-out text; its layout (line break, indentation, the space after a colon)
// is part of its text.
struct Token {
    std::string text;
    TokenKind kind = TokenKind::punctuation;
    friend bool operator==(const Token&, const Token&) = default;
};

// Indentation stops growing past this depth, so that text nested without end (a long run of
// "[") is laid out in time and space proportional to its length.
inline constexpr std::size_t maxIndentDepth = JSONParser::maxDepth;

// Cuts `text` into tokens in one pass over its bytes, building line breaks and indentation into
// them: a string runs to its closing quote (or the end), a colon is followed by `space`, a comma
// and an opening bracket by `newline` and the indentation of the new depth, a closing bracket
// comes after `newline` and the indentation; an empty pair of brackets is one token. Nothing is
// validated: broken or truncated JSON is laid out as far as it goes. Ill-formed UTF-8 becomes
// U+FFFD.
std::vector<Token> tokens(std::string_view text, std::string_view indent, std::string_view newline,
    std::string_view space);
// The token texts for `indent`, "\n" and " ", joined.
std::string prettyPrinted(std::string_view text, std::string_view indent = "  ");
// The token texts without layout, joined: the text without white space outside strings.
std::string minified(std::string_view text);
// Whether the whole of `text` is exactly one JSON value under RFC 8259 (a lone scalar
// included): anything after the value but white space, a NUL byte included, makes it false.
bool isValid(std::string_view text);

} // namespace JSONFormat

namespace ByteFormat {
// A byte count for people, in binary units: "0 bytes", "1 byte", "512 bytes", "2 KB" (no
// fraction), "1.5 MB" (one fraction digit), "2.25 GB" and above (two); trailing zeros dropped.
std::string string(std::int64_t bytes);
// Below one second "%.0f ms" of the milliseconds, otherwise "%.2f s" of the seconds.
std::string duration(double seconds);
} // namespace ByteFormat

// One line of a JSON tree view.
struct JSONRow {
    enum class Kind : std::uint8_t { openObject, openArray, closeObject, closeArray, scalar };

    std::string id;    // the path, or the path and "/close" on a closing row
    std::string path;  // "$", then ".key" for a member and "[index]" for an element
    std::size_t depth = 0;
    std::optional<std::string> key;     // for an object member (not on closing rows)
    std::optional<std::size_t> index;   // for an array element (not on closing rows)
    Kind kind = Kind::scalar;
    std::optional<JSONValue> value;     // the scalar, or the whole container; none on closing rows
    std::size_t childCount = 0;         // the container's count on opening and closing rows
    bool hasTrailingComma = false;
    bool collapsed = false;             // an opening row of a collapsed container

    friend bool operator==(const JSONRow&, const JSONRow&) = default;
};

namespace JSONTreeFlattener {
// The visible rows of `root` with the containers at the `collapsed` paths folded into their
// opening row. An empty container is a single row too. Keys go into paths as they are.
std::vector<JSONRow> rows(const JSONValue& root, const std::unordered_set<std::string>& collapsed = {});
// The paths of every container at `depth` or deeper (empty ones included), in the notation of
// rows(), so that the set can serve as its collapsed set.
std::unordered_set<std::string> containerPaths(const JSONValue& value, std::size_t depth);
// A scalar counts 1, a container 2 and the counts of its children.
std::size_t totalRows(const JSONValue& value);
} // namespace JSONTreeFlattener

} // namespace dovremark
