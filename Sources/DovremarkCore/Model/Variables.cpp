#include "Model/Variables.h"

#include <simdjson.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <list>
#include <span>
#include <map>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "Platform/JSON/JSONNumber.h"
#include "Platform/JSON/LooseJSON.h"
#include "Platform/Text/Base64.h"
#include "Platform/Loading/SecureRandom.h"
#include "Platform/Text/Text.h"

namespace dovremark {

namespace {

using text::isASCII;

using Placeholders::trimName;

// The canonical form under which names are compared (canonical equivalence).
std::string canonicalKey(std::string_view s) {
    return isASCII(s) ? std::string(s) : text::nfc(s);
}

// An optional sign and ASCII digits, within the signed 64-bit range.
std::optional<std::int64_t> parseInteger(std::string_view s) {
    if (s.empty()) return std::nullopt;
    bool negative = false;
    if (s[0] == '+' || s[0] == '-') {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    for (char c : s)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t magnitude = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    if (negative) {
        if (magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1) return std::nullopt;
        return static_cast<std::int64_t>(0 - magnitude);
    }
    if (magnitude > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

struct Call {
    std::string_view name;
    std::vector<std::string_view> arguments;
};

Call splitCall(std::string_view call) {
    Call result;
    std::size_t open = call.find('(');
    if (open == std::string_view::npos || call.empty() || call.back() != ')') {
        result.name = call;
        return result;
    }
    result.name = call.substr(0, open);
    std::string_view args = call.substr(open + 1, call.size() - open - 2);
    std::size_t start = 0;
    while (true) {
        std::size_t comma = args.find(',', start);
        std::string_view piece = args.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        piece = trimName(piece);
        if (!piece.empty()) result.arguments.push_back(piece);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return result;
}

void appendInteger(std::string& out, std::int64_t v) { JSONNumber::append(out, v); }

// ---- JSON text ----

// Written as the platform's writer does, with "/" escaped and integral doubles in plain digits.
void appendEscapedJSONString(std::string& out, std::string_view s) { LooseJSON::appendQuoted(out, s, true); }
void appendDouble(std::string& out, double d) { JSONNumber::append(out, d, JSONNumber::Integral::digits); }
void appendUnsigned(std::string& out, std::uint64_t v) { JSONNumber::append(out, v); }

void appendCompact(std::string& out, simdjson::dom::element e) {
    LooseJSON::appendCompact(out, LooseJSON::Value(e), LooseJSON::CompactStyle::platform());
}

void appendText(std::string& out, simdjson::dom::element e) {
    using T = simdjson::dom::element_type;
    switch (e.type()) {
    case T::STRING: out.append(e.get_string().value_unsafe()); break;
    case T::INT64: appendInteger(out, e.get_int64().value_unsafe()); break;
    case T::UINT64: appendUnsigned(out, e.get_uint64().value_unsafe()); break;
    case T::DOUBLE: appendDouble(out, e.get_double().value_unsafe()); break;
    case T::BOOL: out.append(e.get_bool().value_unsafe() ? "true" : "false"); break;
    case T::NULL_VALUE: out.append("null"); break;
    default: appendCompact(out, e); break;
    }
}

void appendCompact(std::string& out, const nlohmann::json& v, std::size_t depth) {
    using V = nlohmann::json::value_t;
    if (depth > 512) {
        out.append("null");
        return;
    }
    switch (v.type()) {
    case V::array: {
        out.push_back('[');
        bool first = true;
        for (const auto& child : v) {
            if (!first) out.push_back(',');
            first = false;
            appendCompact(out, child, depth + 1);
        }
        out.push_back(']');
        break;
    }
    case V::object: {  // nlohmann keeps object members sorted by key
        out.push_back('{');
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first) out.push_back(',');
            first = false;
            appendEscapedJSONString(out, it.key());
            out.push_back(':');
            appendCompact(out, it.value(), depth + 1);
        }
        out.push_back('}');
        break;
    }
    case V::string: appendEscapedJSONString(out, v.get_ref<const std::string&>()); break;
    case V::boolean: out.append(v.get<bool>() ? "true" : "false"); break;
    case V::number_integer: appendInteger(out, v.get<std::int64_t>()); break;
    case V::number_unsigned: appendUnsigned(out, v.get<std::uint64_t>()); break;
    case V::number_float: appendDouble(out, v.get<double>()); break;
    case V::binary:
    case V::discarded:
    case V::null: out.append("null"); break;
    }
}

// The last body parsed on this thread, kept so that repeated reads of one response (within a
// build and across builds) parse it once. A body that came from a recorded response is known
// by the identity of that record: the entry holds the record, so its storage is shared and any
// change of the history it belongs to copies instead of writing over it, and the same address
// therefore always means the same immutable bytes. Plain bytes are compared.
struct ParsedBody {
    std::shared_ptr<const StoredResponse> record;  // the record whose body was parsed, if any
    std::string bytes;                             // else a copy of the bytes parsed
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    bool valid = false;  // something was parsed (successfully or not)
    bool ok = false;
    simdjson::error_code error = simdjson::SUCCESS;

    std::string_view parsed() const { return record ? std::string_view(record->body) : std::string_view(bytes); }
};

thread_local ParsedBody lastParsed;

// Bodies up to this size are kept for the next read; larger ones are parsed each time and
// their memory released at once.
constexpr std::size_t maxKeptBody = 4u << 20;

// The parsed document of `bytes`, which are `record`'s body when a record is given.
const simdjson::dom::element* parsedRoot(std::string_view bytes, const std::shared_ptr<const StoredResponse>& record) {
    ParsedBody& p = lastParsed;
    const bool same = p.valid &&
        ((record && p.record == record) ||
            (p.parsed().size() == bytes.size() &&
                (bytes.empty() || std::memcmp(p.parsed().data(), bytes.data(), bytes.size()) == 0)));
    if (!same) {
        p.valid = false;
        p.record.reset();
        if (record) {
            p.bytes.clear();
            p.bytes.shrink_to_fit();
            p.record = record;
        } else {
            p.bytes.assign(bytes);
        }
        const std::string_view source = p.parsed();
        auto result = p.parser.parse(source.data(), source.size(), true);
        p.error = result.error();
        p.ok = p.error == simdjson::SUCCESS;
        if (p.ok) p.root = result.value_unsafe();
        p.valid = true;
    } else if (record && p.record != record) {
        p.record = record;  // the same bytes in another record: keep the one asked for now
        p.bytes.clear();
    }
    return p.ok ? &p.root : nullptr;
}

template <class Path>
std::optional<std::string> walk(simdjson::dom::element e, const Path& path);

// The fast reader refuses a number it cannot hold (an integer beyond 64 bits); such a document
// is still JSON, and is read here with its large numbers as floating point.
template <class Path>
std::optional<std::string> extractWithLargeNumbers(const Path& path, std::string_view bytes) {
    bool tooDeep = false;
    nlohmann::json document = nlohmann::json::parse(bytes.begin(), bytes.end(),
        [&tooDeep](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
            if (depth > 1024) tooDeep = true;
            return !tooDeep;
        },
        false);
    if (tooDeep || document.is_discarded()) return std::nullopt;
    const nlohmann::json* e = &document;
    for (const auto& segmentText : path) {
        std::string_view segment(segmentText);
        if (e->is_object()) {
            auto it = e->find(std::string(segment));
            if (it == e->end()) {
                for (auto item = e->begin(); item != e->end(); ++item) {
                    if (text::equal(item.key(), segment)) {
                        it = item;
                        break;
                    }
                }
            }
            if (it == e->end()) return std::nullopt;
            e = &*it;
        } else if (e->is_array()) {
            auto index = parseInteger(segment);
            if (!index || *index < 0 || static_cast<std::uint64_t>(*index) >= e->size()) return std::nullopt;
            e = &(*e)[static_cast<std::size_t>(*index)];
        } else {
            return std::nullopt;
        }
    }
    return JSONPath::stringify(*e);
}

template <class Path>
std::optional<std::string> extractImpl(
    const Path& path, std::string_view bytes, const std::shared_ptr<const StoredResponse>& record = nullptr) {
    if (bytes.size() > maxKeptBody) {
        simdjson::dom::parser parser;
        auto result = parser.parse(bytes.data(), bytes.size(), true);
        if (result.error() == simdjson::NUMBER_ERROR) return extractWithLargeNumbers(path, bytes);
        if (result.error() != simdjson::SUCCESS) return std::nullopt;
        return walk(result.value_unsafe(), path);
    }
    const simdjson::dom::element* root = parsedRoot(bytes, record);
    if (!root) {
        if (lastParsed.error == simdjson::NUMBER_ERROR) return extractWithLargeNumbers(path, bytes);
        return std::nullopt;
    }
    return walk(*root, path);
}

template <class Path>
std::optional<std::string> walk(simdjson::dom::element e, const Path& path) {
    for (const auto& segmentText : path) {
        std::string_view segment(segmentText);
        if (e.is_object()) {
            // The key that equals the segment byte for byte, else one canonically equivalent.
            simdjson::dom::element child;
            bool found = false;
            simdjson::dom::object object = e.get_object().value_unsafe();
            for (auto field : object) {
                if (field.key == segment) {
                    child = field.value;
                    found = true;
                    break;
                }
            }
            for (auto field = object.begin(); !found && field != object.end(); ++field) {
                if (text::equal(field.key(), segment)) {
                    child = field.value();
                    found = true;
                }
            }
            if (!found) return std::nullopt;
            e = child;
        } else if (e.is_array()) {
            auto index = parseInteger(segment);
            simdjson::dom::array array = e.get_array().value_unsafe();
            if (!index || *index < 0 || static_cast<std::uint64_t>(*index) >= array.size()) return std::nullopt;
            auto child = array.at(static_cast<std::size_t>(*index));
            if (child.error()) return std::nullopt;
            e = child.value_unsafe();
        } else {
            return std::nullopt;
        }
    }
    std::string out;
    appendText(out, e);
    return out;
}

// ---- Chained values within a build ----

struct ScopeEntry {
    std::shared_ptr<const StoredResponse> response;
};

thread_local VariableResolver::BuildScope::State* activeScope = nullptr;

} // namespace

struct VariableResolver::BuildScope::State {
    // Keyed by the resolver's shared index (kept alive, so the address stays unique) and the
    // request name; a build refers to few requests, so a short list is searched.
    struct Keyed {
        std::shared_ptr<const void> owner;
        std::string name;
        ScopeEntry entry;
    };
    std::vector<Keyed> entries;
};

VariableResolver::BuildScope::BuildScope() : state_(std::make_unique<State>()), previous_(nullptr) {
    previous_ = activeScope;
    activeScope = state_.get();
}

VariableResolver::BuildScope::~BuildScope() {
    activeScope = previous_;
}

// ---- Index ----

namespace {

std::size_t hashName(std::string_view canonical) { return std::hash<std::string_view>{}(canonical); }

} // namespace

// The enabled rows by canonical key, the first (highest precedence) row of a key kept: an open
// addressing table whose entries remember their hash, so that a name whose hash is already known
// (a placeholder of a split text) is found without hashing it again.
struct VariableResolver::Index {
    struct Entry {
        std::string key;  // canonical form
        std::size_t hash;
        std::size_t scope;
        std::size_t row;
    };
    std::vector<Entry> entries;
    std::vector<std::uint32_t> slots;  // entry number + 1; 0 is an empty slot
    std::size_t mask = 0;

    const Entry* find(std::size_t hash, std::string_view key) const {
        if (entries.empty()) return nullptr;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const std::uint32_t slot = slots[i];
            if (slot == 0) return nullptr;
            const Entry& e = entries[slot - 1];
            if (e.hash == hash && e.key == key) return &e;
        }
    }
    void insertIfAbsent(std::string key, std::size_t scope, std::size_t row) {
        const std::size_t hash = hashName(key);
        std::size_t i = hash & mask;
        for (;; i = (i + 1) & mask) {
            const std::uint32_t slot = slots[i];
            if (slot == 0) break;
            const Entry& e = entries[slot - 1];
            if (e.hash == hash && e.key == key) return;
        }
        entries.push_back(Entry{std::move(key), hash, scope, row});
        slots[i] = static_cast<std::uint32_t>(entries.size());
    }
};

std::shared_ptr<const VariableResolver::Index> VariableResolver::emptyIndex() {
    static const std::shared_ptr<const Index> empty = std::make_shared<Index>();
    return empty;
}

ResolutionLimitError::ResolutionLimitError()
    : Error("The resolved text passes the limit of " + std::to_string(VariableResolver::maxResolvedSize >> 20) +
          " MiB: its placeholders cannot all be resolved.") {}

struct VariableResolver::Budget {
    std::vector<std::string>* unresolved = nullptr;  // collects the undefined names at depth 0
    std::size_t placeholders = 0;  // bytes of placeholders expanded
    bool exhausted(const std::string& out) const {
        return out.size() >= maxResolvedSize || placeholders >= maxResolvedSize;
    }
};

std::vector<std::vector<KeyValue>> resolutionScopes(const APIEnvironment* environment, const APICollection* collection) {
    std::vector<std::vector<KeyValue>> scopes;
    if (environment) scopes.push_back(environment->variables.vector());
    if (collection) scopes.push_back(collection->effectiveVariables());
    return scopes;
}

VariableResolver::VariableResolver(std::vector<std::vector<KeyValue>> scopes, ResponseLookup responseLookup, Clock now)
    : scopes_(std::move(scopes)), responseLookup_(std::move(responseLookup)), now_(std::move(now)) {
    std::size_t rowCount = 0;
    for (const auto& scope : scopes_) rowCount += scope.size();
    // Every resolver made here has an index of its own: a build keys its chained look-ups by it.
    auto index = std::make_shared<Index>();
    std::size_t capacity = 8;
    while (capacity < rowCount * 2) capacity *= 2;
    index->slots.assign(capacity, 0);
    index->mask = capacity - 1;
    index->entries.reserve(rowCount);
    for (std::size_t s = 0; s < scopes_.size(); ++s) {
        const auto& rows = scopes_[s];
        for (std::size_t r = rows.size(); r-- > 0;) {
            if (!rows[r].enabled) continue;
            index->insertIfAbsent(canonicalKey(rows[r].key), s, r);  // first (highest precedence) wins
        }
    }
    index_ = std::move(index);
}

Date VariableResolver::now() const {
    return now_ ? now_() : dates::now();
}

const std::string* VariableResolver::find(std::string_view name) const {
    if (!index_ || index_->entries.empty()) return nullptr;  // a moved-from resolver defines nothing
    if (isASCII(name)) return findHashed(hashName(name), name);
    const std::string canonical = text::nfc(name);
    return findHashed(hashName(canonical), canonical);
}

const std::string* VariableResolver::findHashed(std::size_t hash, std::string_view canonical) const {
    if (!index_) return nullptr;
    const Index::Entry* e = index_->find(hash, canonical);
    return e ? &scopes_[e->scope][e->row].value : nullptr;
}

std::optional<std::string> VariableResolver::lookup(std::string_view name) const {
    if (const std::string* v = find(name)) return *v;
    return std::nullopt;
}

// ---- Split texts ----

// A text cut once into its literal runs and its placeholders, so that resolving it again (the
// same request built for every send) works from the pieces instead of scanning the text anew.
// The offsets refer to the text the split was made from, and to any text with the same bytes.
struct VariableResolver::Split {
    enum class Kind : std::uint8_t { literal, variable, generated, chained };
    static constexpr std::size_t none = static_cast<std::size_t>(-1);
    struct Piece {
        Kind kind;
        std::size_t begin, end;          // a literal's bytes; a placeholder from its "{{" to past its "}}"
        std::size_t nameBegin, nameEnd;  // a placeholder's trimmed name (after "$" or "@" for those kinds)
        std::size_t hash;                // a variable's: the hash of its canonical name
        std::size_t canonical;           // a variable with a non-ASCII name: its canonical form's place
    };
    std::string text;  // a cached split's own copy of its text: the key it is found by
    std::size_t hash = 0;
    std::vector<Piece> pieces;
    std::vector<std::string> canonicals;

    explicit Split(std::string_view source, bool keepText, std::size_t textHash = 0) : hash(textHash) {
        if (keepText) text.assign(source);
        cut(source);
    }
    std::size_t bytes() const {
        std::size_t n = sizeof(Split) + text.capacity() + pieces.capacity() * sizeof(Piece);
        for (const auto& c : canonicals) n += sizeof(std::string) + c.capacity();
        return n;
    }

private:
    void cut(std::string_view source) {
        std::size_t pos = 0;
        while (auto placeholder = Placeholders::find(source, pos)) {
            if (placeholder->open > pos) pieces.push_back(Piece{Kind::literal, pos, placeholder->open, 0, 0, 0, none});
            std::string_view name = trimName(placeholder->inner);
            const auto offset = [&](std::string_view v) { return static_cast<std::size_t>(v.data() - source.data()); };
            const std::size_t nameBegin = name.empty() ? offset(placeholder->inner) : offset(name);
            Piece piece{Kind::variable, placeholder->open, placeholder->end, nameBegin, nameBegin + name.size(), 0, none};
            if (!name.empty() && (name.front() == '$' || name.front() == '@')) {
                piece.kind = name.front() == '$' ? Kind::generated : Kind::chained;
                piece.nameBegin += 1;
            } else if (isASCII(name)) {
                piece.hash = hashName(name);
            } else {
                piece.canonical = canonicals.size();
                canonicals.push_back(text::nfc(name));
                piece.hash = hashName(canonicals.back());
            }
            pieces.push_back(piece);
            pos = placeholder->end;
        }
        if (pos < source.size()) pieces.push_back(Piece{Kind::literal, pos, source.size(), 0, 0, 0, none});
    }
};

std::shared_ptr<const VariableResolver::Split> VariableResolver::splitOf(std::string_view text) {
    // The splits of the texts resolved lately on this thread, found by their bytes: a text that
    // changes is a text not seen before, so a split never answers for other bytes than its own.
    // Direct-mapped by the text's hash, and emptied whole when its splits would pass the byte
    // bound, so it never grows past that. Texts above `maxCachedText` are split on every use.
    constexpr std::size_t slotCount = 512;
    constexpr std::size_t maxCachedText = 64u << 10;
    constexpr std::size_t maxBytes = 4u << 20;
    struct Cache {
        std::array<std::shared_ptr<const Split>, slotCount> slots;
        std::size_t bytes = 0;
    };
    thread_local Cache cache;
    if (text.size() > maxCachedText) return std::make_shared<const Split>(text, false);
    const std::size_t hash = std::hash<std::string_view>{}(text);
    auto& slot = cache.slots[(hash ^ (hash >> 29)) % slotCount];
    if (slot && slot->hash == hash && slot->text == text) return slot;
    auto split = std::make_shared<const Split>(text, true, hash);
    const std::size_t cost = split->bytes();
    if (slot) cache.bytes -= slot->bytes();
    slot.reset();
    if (cache.bytes + cost > maxBytes) {
        for (auto& s : cache.slots) s.reset();
        cache.bytes = 0;
    }
    slot = split;
    cache.bytes += cost;
    return split;
}

const std::string* VariableResolver::findVariable(const Split& split, std::size_t piece, std::string_view text) const {
    const Split::Piece& p = split.pieces[piece];
    if (p.canonical != Split::none) return findHashed(p.hash, split.canonicals[p.canonical]);
    return findHashed(p.hash, text.substr(p.nameBegin, p.nameEnd - p.nameBegin));
}

std::string VariableResolver::resolveCollecting(std::string_view text, std::vector<std::string>& unresolved) const {
    if (text.find("{{") == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size() + 16);
    Budget budget;
    budget.unresolved = &unresolved;
    resolveInto(out, text, 0, budget);
    return out;
}

std::string VariableResolver::resolve(std::string_view text, int depth) const {
    if (depth > 7 || text.find("{{") == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size() + 16);
    Budget budget;
    resolveInto(out, text, depth, budget);
    return out;
}

void VariableResolver::resolveInto(std::string& out, std::string_view text, int depth, Budget& budget) const {
    if (depth > 7 || text.find("{{") == std::string_view::npos) {
        out.append(text);
        return;
    }
    const std::shared_ptr<const Split> split = splitOf(text);  // held: nested texts may evict it
    const auto& pieces = split->pieces;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const Split::Piece& piece = pieces[i];
        if (piece.kind == Split::Kind::literal) {
            out.append(text.data() + piece.begin, piece.end - piece.begin);
            continue;
        }
        const std::string_view written = text.substr(piece.begin, piece.end - piece.begin);
        const std::string_view name = text.substr(piece.nameBegin, piece.nameEnd - piece.nameBegin);
        const bool plain = piece.kind == Split::Kind::variable;
        std::vector<std::string>* collect = depth == 0 ? budget.unresolved : nullptr;
        if (budget.exhausted(out)) throw ResolutionLimitError();
        budget.placeholders += written.size();
        bool found = false;
        if (piece.kind == Split::Kind::generated) {
            found = dynamic(out, name);
        } else if (piece.kind == Split::Kind::chained) {
            found = chained(out, name);
        } else if (const std::string* raw = findVariable(*split, i, text)) {
            std::vector<std::string>* saved = budget.unresolved;
            budget.unresolved = nullptr;  // names inside values are not the text's own
            resolveInto(out, *raw, depth + 1, budget);
            budget.unresolved = saved;
            found = true;
        } else if (collect) {
            collect->emplace_back(name);
        }
        if (!found) {
            out.append("{{");
            if (!plain) out.push_back(piece.kind == Split::Kind::generated ? '$' : '@');
            out.append(name);
            out.append("}}");
        }
    }
}

namespace Placeholders {

std::optional<Span> find(std::string_view text, std::size_t from, std::string_view opener) {
    std::size_t open = text.find(opener, from);
    if (open == std::string_view::npos) return std::nullopt;
    std::size_t start = open + opener.size();
    std::size_t close = text.find("}}", start);
    if (close == std::string_view::npos) return std::nullopt;
    return Span{open, text.substr(start, close - start), close + 2};
}

// Plain ASCII ends are handled here, anything else by the Unicode rule.
std::string_view trimName(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    if (s.empty() || (static_cast<unsigned char>(s.front()) < 0x80 && static_cast<unsigned char>(s.back()) < 0x80))
        return s;
    return text::trimSpacesAndTabs(s);
}

} // namespace Placeholders

std::vector<std::string> VariableResolver::unresolvedNames(std::string_view text) const {
    std::vector<std::string> names;
    if (text.find("{{") == std::string_view::npos) return names;
    const std::shared_ptr<const Split> split = splitOf(text);
    for (std::size_t i = 0; i < split->pieces.size(); ++i) {
        const Split::Piece& piece = split->pieces[i];
        if (piece.kind != Split::Kind::variable || findVariable(*split, i, text)) continue;
        names.emplace_back(text.substr(piece.nameBegin, piece.nameEnd - piece.nameBegin));
    }
    return names;
}

// ---- Generated values ----

bool VariableResolver::dynamic(std::string& out, std::string_view callText) const {
    Call call = splitCall(callText);
    auto arg = [&](std::size_t i) -> std::optional<std::int64_t> {
        if (i >= call.arguments.size()) return std::nullopt;
        return parseInteger(call.arguments[i]);
    };
    std::string_view name = call.name;
    if (name == "uuid" || name == "guid") {
        out.append(UUID::random().lowercaseString());
        return true;
    }
    if (name == "timestamp" || name == "timestampMs") {
        double seconds = dates::secondsSince1970(now());
        double value = std::trunc(name == "timestamp" ? seconds : seconds * 1000);
        if (value >= -9223372036854775808.0 && value < 9223372036854775808.0) {
            appendInteger(out, static_cast<std::int64_t>(value));
        } else {
            appendDouble(out, value);
        }
        return true;
    }
    if (name == "isoTimestamp") {
        out.append(dates::iso8601(now()));
        return true;
    }
    if (name == "date") {
        std::string_view pattern = call.arguments.empty() ? std::string_view("yyyy-MM-dd") : call.arguments[0];
        auto formatted = formatDate(now(), pattern);
        if (!formatted) return false;
        out.append(*formatted);
        return true;
    }
    if (name == "randomInt") {
        std::int64_t lo = arg(0).value_or(0);
        std::int64_t hi = arg(1).value_or(1000000);
        appendInteger(out, secureRandom::uniformBetween(lo, hi));
        return true;
    }
    if (name == "randomString") {
        std::int64_t length = std::clamp<std::int64_t>(arg(0).value_or(16), 1, maxRandomStringLength);
        out.append(secureRandom::string(static_cast<std::size_t>(length),
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"));
        return true;
    }
    if (name == "base64") {
        std::string joined;
        for (std::size_t i = 0; i < call.arguments.size(); ++i) {
            if (i > 0) joined.push_back(',');
            joined.append(call.arguments[i]);
        }
        out.append(base64::encode(joined));
        return true;
    }
    if (name == "env") {
        if (call.arguments.empty()) return false;
        std::string variable(call.arguments[0]);
        const char* value = std::getenv(variable.c_str());
        if (!value) return false;
        out.append(value);
        return true;
    }
    return false;
}

// ---- Chained values ----

bool VariableResolver::chained(std::string& out, std::string_view reference) const {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = reference.find('.', start);
        if (dot == std::string_view::npos) {
            pieces.push_back(reference.substr(start));
            break;
        }
        pieces.push_back(reference.substr(start, dot - start));
        start = dot + 1;
    }
    if (pieces.size() < 2 || !responseLookup_) return false;

    // One look-up per request name within a build.
    std::shared_ptr<const StoredResponse> response;
    if (activeScope) {
        auto& entries = activeScope->entries;
        auto it = std::find_if(entries.begin(), entries.end(),
            [&](const auto& e) { return e.owner.get() == index_.get() && e.name == pieces[0]; });
        if (it == entries.end()) {
            entries.push_back({index_, std::string(pieces[0]), ScopeEntry{responseLookup_(pieces[0])}});
            it = entries.end() - 1;
        }
        response = it->entry.response;
    } else {
        response = responseLookup_(pieces[0]);
    }
    if (!response) return false;
    const StoredResponse& r = *response;

    std::string_view part = pieces[1];
    if (part == "status") {
        appendInteger(out, r.status);
        return true;
    }
    if (part == "header") {
        if (pieces.size() < 3) return false;
        std::string headerName(pieces[2]);
        for (std::size_t i = 3; i < pieces.size(); ++i) {
            headerName.push_back('.');
            headerName.append(pieces[i]);
        }
        for (const auto& row : r.headers) {
            if (text::equalIgnoringCase(row.key, headerName)) {
                out.append(row.value);
                return true;
            }
        }
        return false;
    }
    if (part == "body") {
        if (pieces.size() == 2) {
            if (text::isValidUTF8(r.body)) out.append(r.body);
            else out.append(text::repairUTF8(r.body));
            return true;
        }
        auto value = extractImpl(std::span<const std::string_view>(pieces).subspan(2), std::string_view(r.body), response);
        if (!value) return false;
        out.append(*value);
        return true;
    }
    return false;
}

std::string undefinedVariablesText(const std::vector<std::string>& names) {
    std::string text = "Undefined variables: ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text.append(", ");
        text.append(names[i]);
    }
    return text;
}

// ---- JSONPath ----

namespace JSONPath {

std::optional<std::string> extract(const std::vector<std::string>& path, std::string_view bytes) {
    return extractImpl(path, bytes);
}

std::optional<std::string> extract(const std::vector<std::string_view>& path, std::string_view bytes) {
    return extractImpl(path, bytes);
}

std::string stringify(const nlohmann::json& value) {
    std::string out;
    using V = nlohmann::json::value_t;
    switch (value.type()) {
    case V::string: return value.get<std::string>();
    case V::array:
    case V::object: appendCompact(out, value, 0); return out;
    default: appendCompact(out, value, 0); return out;
    }
}

} // namespace JSONPath

// ---- Dates ----

std::optional<std::string> formatDate(Date date, std::string_view pattern) {
    struct Cached {
        std::string pattern;
        std::unique_ptr<icu::SimpleDateFormat> format;
    };
    thread_local std::list<Cached> cache;  // most recent first, a few patterns
    auto it = std::find_if(cache.begin(), cache.end(), [&](const Cached& c) { return c.pattern == pattern; });
    if (it == cache.end()) {
        UErrorCode status = U_ZERO_ERROR;
        icu::UnicodeString p = icu::UnicodeString::fromUTF8(
            icu::StringPiece(pattern.data(), static_cast<int32_t>(pattern.size())));
        auto format = std::make_unique<icu::SimpleDateFormat>(p, icu::Locale("en_US_POSIX"), status);
        if (U_FAILURE(status)) return std::nullopt;
        cache.push_front(Cached{std::string(pattern), std::move(format)});
        if (cache.size() > 8) cache.pop_back();
        it = cache.begin();
    } else if (it != cache.begin()) {
        cache.splice(cache.begin(), cache, it);
        it = cache.begin();
    }
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
    icu::UnicodeString formatted;
    it->format->format(static_cast<UDate>(ms), formatted);
    std::string out;
    formatted.toUTF8String(out);
    return out;
}

} // namespace dovremark
