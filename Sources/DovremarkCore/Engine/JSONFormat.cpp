/*
 * Lays JSON text out again without judging it, words byte counts and durations, and flattens a
 * parsed JSONValue into the rows of a tree. Text passes through withWellFormed() into layOut(),
 * which hands pieces to a sink; one sink collects tokens and the other joins them, so token,
 * pretty and compact output follow the same rules. isValid() does not use that tokenizer but
 * nlohmann's parser. The tree functions walk with explicit stacks instead of recursion, and rows()
 * and containerPaths() both build paths with childPath(), so their paths match.
 */
#include "Engine/JSONFormat.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Engine/JSONScan.h"
#include "Platform/Text/Text.h"

namespace dovremark {

namespace JSONFormat {

namespace {

// Bytes that end a scalar run: white space, a quote, a comma, a colon, a bracket.
struct ScalarStops {
    bool table[256] = {};
    // Filled at compile time for scalarStops. Lookups must cast to unsigned char, because a plain
    // char may be negative for bytes from 0x80 up.
    constexpr ScalarStops() {
        for (unsigned char c : std::string_view(" \t\n\r\",:{}[]")) table[c] = true;
    }
};
constexpr ScalarStops scalarStops;

// Lays `in` out and hands each token to `sink.emit(kind, a, b, c)`, the token's text being
// a, b and c in that order. One pass; the look-ahead after an opening bracket is the only step
// back. `in` is well-formed UTF-8.
template <class Sink>
void layOut(std::string_view in, std::string_view indent, std::string_view newline, std::string_view space, Sink& sink) {
    const char* p = in.data();
    const char* const end = in.data() + in.size();
    std::size_t depth = 0;
    // Grows and shrinks in step with depth, and is not capped as the indentation is. A comma looks
    // at its last entry to tell whether a key or an element follows.
    std::vector<char> open;  // the open brackets
    // True after an opening brace or a comma directly inside an object, until a colon or another
    // bracket. This alone tells a key from a string value.
    bool keyNext = false;
    std::string indentation;  // indent repeated min(depth, maxIndentDepth) times
    // Depth changes by one at a time, so appending or cutting a single indent is enough. With a
    // two-space indent, going from depth 1 to 2 grows the string from 2 to 4 bytes. Beyond
    // maxIndentDepth the wanted size stays the same and the string is left alone.
    auto setDepth = [&](std::size_t d) {
        depth = d;
        std::size_t wanted = std::min(d, maxIndentDepth) * indent.size();
        if (indentation.size() < wanted) {
            indentation.append(indent);
        } else if (indentation.size() > wanted) {
            indentation.resize(wanted);
        }
    };
    while (p < end) {
        const char c = *p;
        switch (c) {
        case ' ':
        case '\t':
        case '\n':
        case '\r': p = jsonscan::skipWhitespace(p, end); break;
        case '"': {
            const char* start = p++;
            while (true) {
                p = jsonscan::findQuoteOrBackslash(p, end);
                // An unterminated string becomes one token that reaches to the end of the input.
                if (p == end) break;
                if (*p == '"') {
                    ++p;
                    break;
                }
                // In "a\"b" the step passes over the escaped quote, so the string ends at the last
                // one. A backslash as the very last byte moves p by one only, which keeps it from
                // passing end.
                p += end - p >= 2 ? 2 : 1;  // a backslash takes the byte after it, whatever it is
            }
            sink.emit(keyNext ? TokenKind::key : TokenKind::string, std::string_view(start, static_cast<std::size_t>(p - start)), {}, {});
            break;
        }
        case ':':
            ++p;
            keyNext = false;
            sink.emit(TokenKind::punctuation, ":", space, {});
            break;
        case ',':
            ++p;
            keyNext = !open.empty() && open.back() == '{';
            // The views point into indentation, which the next setDepth() changes, so a sink must
            // copy them before it returns.
            sink.emit(TokenKind::punctuation, ",", newline, indentation);
            break;
        case '{':
        case '[': {
            const char closing = c == '{' ? '}' : ']';
            // The look-ahead uses its own pointer: "[ ]" is taken whole as "[]" and leaves the
            // depth alone, while for a non-empty container p goes on just behind the bracket.
            const char* q = p + 1;
            q = jsonscan::skipWhitespace(q, end);
            if (q < end && *q == closing) {
                p = q + 1;
                sink.emit(TokenKind::punctuation, c == '{' ? "{}" : "[]", {}, {});
                break;
            }
            ++p;
            open.push_back(c);
            setDepth(depth + 1);
            keyNext = c == '{';
            sink.emit(TokenKind::punctuation, std::string_view(&c, 1), newline, indentation);
            break;
        }
        case '}':
        case ']':
            ++p;
            // The kind of bracket is not compared with the one it closes. A stray closing bracket
            // at depth 0 is still emitted, and the stack and depth stay at zero.
            if (!open.empty()) open.pop_back();
            // Must come before emit(), so that the closing bracket gets the indentation of the
            // line that opened it.
            if (depth > 0) setDepth(depth - 1);
            keyNext = false;
            sink.emit(TokenKind::punctuation, newline, indentation, std::string_view(&c, 1));
            break;
        // Each byte in scalarStops has a case of its own above, so a run here holds at least one
        // byte and the outer loop advances. A stop byte added without a case would make it loop
        // forever. Unknown words such as "nul" are emitted as numbers.
        default: {
            const char* start = p;
            while (p < end && !scalarStops.table[static_cast<unsigned char>(*p)]) ++p;
            std::string_view run(start, static_cast<std::size_t>(p - start));
            bool word = run == "true" || run == "false" || run == "null";
            sink.emit(word ? TokenKind::literal : TokenKind::number, run, {}, {});
            break;
        }
        }
    }
}

// Runs `f` on the text with ill-formed UTF-8 replaced (a copy only when there is any). The
// tokenizer reacts to ASCII bytes only, and the replacement neither adds nor removes one, so
// repairing first gives the tokens that repairing each token's text would.
template <class F>
auto withWellFormed(std::string_view text, F&& f) {
    // The result of f must own its text, since the repaired copy is gone once this function
    // returns.
    if (text::isValidUTF8(text)) return f(text);
    std::string repaired = text::repairUTF8(text);
    return f(std::string_view(repaired));
}

struct TokenSink {
    std::vector<Token> tokens;
    void emit(TokenKind kind, std::string_view a, std::string_view b, std::string_view c) {
        std::string t;
        t.reserve(a.size() + b.size() + c.size());
        t.append(a).append(b).append(c);
        tokens.push_back(Token{std::move(t), kind});
    }
};

struct TextSink {
    std::string out;
    void emit(TokenKind, std::string_view a, std::string_view b, std::string_view c) {
        out.append(a).append(b).append(c);
    }
};

} // namespace

std::vector<Token> tokens(std::string_view text, std::string_view indent, std::string_view newline,
    std::string_view space) {
    return withWellFormed(text, [&](std::string_view in) {
        TokenSink sink;
        layOut(in, indent, newline, space, sink);
        // A member of a local is not moved implicitly on return, so without std::move the whole
        // vector would be copied.
        return std::move(sink.tokens);
    });
}

std::string prettyPrinted(std::string_view text, std::string_view indent) {
    return withWellFormed(text, [&](std::string_view in) {
        TextSink sink;
        sink.out.reserve(in.size() + in.size() / 2);
        layOut(in, indent, "\n", " ", sink);
        return std::move(sink.out);
    });
}

std::string minified(std::string_view text) {
    return withWellFormed(text, [&](std::string_view in) {
        TextSink sink;
        sink.out.reserve(in.size());
        // With an empty indent the wanted indentation size is 0 at any depth, so layout adds
        // nothing.
        layOut(in, {}, {}, {}, sink);
        return std::move(sink.out);
    });
}

bool isValid(std::string_view text) {
    // nlohmann's reader is strict RFC 8259 (UTF-8 checked, no leading zeros, no trailing commas)
    // and keeps its nesting on the heap, but it takes a NUL byte for the end of the input, so
    // that "123\0" or "{}\0 garbage" would pass. A NUL can stand nowhere in a JSON text (it is
    // no white space, and inside a string it must be escaped), so one anywhere makes the text
    // invalid and the reader sees the whole text.
    if (text.find('\0') != std::string_view::npos) return false;
    // accept() reports malformed input by returning false rather than by throwing.
    return nlohmann::json::accept(text.begin(), text.end());
}

} // namespace JSONFormat

namespace ByteFormat {

std::string string(std::int64_t bytes) {
    // Two comparisons instead of an absolute value, which would overflow for the smallest int64.
    if (bytes > -1024 && bytes < 1024) {
        return std::to_string(bytes) + (bytes == 1 || bytes == -1 ? " byte" : " bytes");
    }
    static const char* const units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    value /= 1024;
    // 1572864 bytes are 1536 KB after the first division, then 1.5 MB. The largest int64 comes to
    // about 8 EB, so the table is long enough.
    while (unit + 1 < std::size(units) && std::fabs(value) >= 1024) {
        value /= 1024;
        ++unit;
    }
    int digits = unit == 0 ? 0 : unit == 1 ? 1 : 2;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", digits, value);
    std::string number = buf;
    // Only zeros behind a decimal point may go: "2.00" becomes "2", but "100" must stay as it is.
    if (number.find('.') != std::string::npos) {
        while (number.back() == '0') number.pop_back();
        if (number.back() == '.') number.pop_back();
    }
    return number + " " + units[unit];
}

std::string duration(double seconds) {
    char buf[64];
    // 0.25 gives "250 ms" and 1.5 gives "1.50 s". Negative values take the millisecond form too.
    if (seconds < 1) {
        std::snprintf(buf, sizeof buf, "%.0f ms", seconds * 1000);
    } else {
        std::snprintf(buf, sizeof buf, "%.2f s", seconds);
    }
    return buf;
}

} // namespace ByteFormat

namespace JSONTreeFlattener {

namespace {

void appendIndex(std::string& path, std::size_t index) {
    path.push_back('[');
    path.append(std::to_string(index));
    path.push_back(']');
}

// Below "$.a", key "b" gives "$.a.b" and element 2 gives "$.a[2]". The index i must be less than
// the child count.
std::string childPath(const std::string& parent, const JSONValue& container, std::size_t i) {
    std::string path;
    if (container.isObject()) {
        std::string_view key = container.members()[i].key;
        path.reserve(parent.size() + 1 + key.size());
        path.append(parent).push_back('.');
        path.append(key);
    } else {
        path.reserve(parent.size() + 8);
        path.append(parent);
        appendIndex(path, i);
    }
    return path;
}

const JSONValue& child(const JSONValue& container, std::size_t i) {
    return container.isObject() ? container.members()[i].value : container.elements()[i];
}

} // namespace

// Lists the tree in document order: {"a":[1]} gives the ids "$", "$.a", "$.a[0]", "$.a/close" and
// "$/close".
std::vector<JSONRow> rows(const JSONValue& root, const std::unordered_set<std::string>& collapsed) {
    std::vector<JSONRow> out;
    out.reserve(256);
    // Expanded, non-empty containers whose children are being listed.
    struct Open {
        // Points into the tree under root, which must not change during the walk.
        const JSONValue* value;
        std::string path;
        std::size_t depth;
        bool trailingComma;
        std::size_t next = 0;
    };
    std::vector<Open> open;
    auto visit = [&](const JSONValue& v, std::string path, std::size_t depth, std::optional<std::string> key,
                     std::optional<std::size_t> index, bool trailingComma) {
        JSONRow row;
        row.depth = depth;
        row.key = std::move(key);
        row.index = index;
        row.value = v;
        if (!v.isContainer()) {
            row.kind = JSONRow::Kind::scalar;
            row.hasTrailingComma = trailingComma;
            row.id = path;
            row.path = std::move(path);
            out.push_back(std::move(row));
            return;
        }
        row.kind = v.isObject() ? JSONRow::Kind::openObject : JSONRow::Kind::openArray;
        row.childCount = v.childCount();
        row.collapsed = !collapsed.empty() && collapsed.count(path) > 0;
        bool folded = row.collapsed || row.childCount == 0;
        // The comma belongs on the container's last visible line: here when folded, otherwise on
        // the closing row, for which the stack entry keeps it.
        row.hasTrailingComma = folded && trailingComma;
        row.id = path;
        row.path = path;
        out.push_back(std::move(row));
        if (!folded) open.push_back({&v, std::move(path), depth, trailingComma});
    };
    visit(root, "$", 0, std::nullopt, std::nullopt, false);
    while (!open.empty()) {
        Open& top = open.back();
        const JSONValue& container = *top.value;
        std::size_t count = container.childCount();
        if (top.next == count) {
            JSONRow row;
            row.id = top.path + "/close";
            // The path can be moved out because the id has been built from it and the entry is
            // popped below.
            row.path = std::move(top.path);
            row.depth = top.depth;
            row.kind = container.isObject() ? JSONRow::Kind::closeObject : JSONRow::Kind::closeArray;
            row.childCount = count;
            row.hasTrailingComma = top.trailingComma;
            out.push_back(std::move(row));
            open.pop_back();
            continue;
        }
        // visit() may push onto open and so invalidate top; everything needed from it is read
        // before the call. The container reference stays good, as it refers to the tree and not to
        // the stack.
        std::size_t i = top.next++;
        std::string path = childPath(top.path, container, i);
        std::size_t depth = top.depth + 1;
        bool comma = i + 1 < count;
        if (container.isObject()) {
            visit(child(container, i), std::move(path), depth, std::string(container.members()[i].key), std::nullopt, comma);
        } else {
            visit(child(container, i), std::move(path), depth, std::nullopt, i, comma);
        }
    }
    return out;
}

// The root has depth 0. For {"a":[{}]} and depth 1 the result is "$.a" and "$.a[0]"; a scalar root
// gives an empty set.
std::unordered_set<std::string> containerPaths(const JSONValue& value, std::size_t depth) {
    std::unordered_set<std::string> paths;
    struct Pending {
        const JSONValue* value;
        std::string path;
        std::size_t depth;
    };
    std::vector<Pending> pending;
    if (value.isContainer()) pending.push_back({&value, "$", 0});
    while (!pending.empty()) {
        Pending item = std::move(pending.back());
        pending.pop_back();
        for (std::size_t i = item.value->childCount(); i-- > 0;) {
            const JSONValue& c = child(*item.value, i);
            if (c.isContainer()) pending.push_back({&c, childPath(item.path, *item.value, i), item.depth + 1});
        }
        // Comes after the loop, since the children's paths are built from item.path before it is
        // moved away. Containers above the wanted depth are left out but still descended into.
        if (item.depth >= depth) paths.insert(std::move(item.path));
    }
    return paths;
}

// Ignores folding and counts an empty container as 2, although rows() shows it as one row: [1,{}]
// gives 2 + 1 + 2 = 5 here and 4 rows there.
std::size_t totalRows(const JSONValue& value) {
    std::size_t total = 0;
    std::vector<const JSONValue*> pending{&value};
    while (!pending.empty()) {
        const JSONValue* v = pending.back();
        pending.pop_back();
        // Reached only for a scalar root, because the loop below counts scalar children on the
        // spot and queues containers alone.
        if (!v->isContainer()) {
            ++total;
            continue;
        }
        total += 2;
        for (std::size_t i = 0; i < v->childCount(); ++i) {
            const JSONValue& c = child(*v, i);
            if (c.isContainer()) {
                pending.push_back(&c);
            } else {
                ++total;
            }
        }
    }
    return total;
}

} // namespace JSONTreeFlattener

} // namespace dovremark
