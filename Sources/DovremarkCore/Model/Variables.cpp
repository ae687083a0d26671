#include "Model/Variables.h"

#include <algorithm>
#include <array>
#include <span>

#include "Platform/JSON/JSONNumber.h"
#include "Platform/Text/Text.h"

namespace dovremark {

namespace {

using text::isASCII;

using Placeholders::trimName;

// The canonical form under which names are compared (canonical equivalence).
std::string canonicalKey(std::string_view s) {
    // ASCII text is already in normalization form C, so it can skip the Unicode work.
    return isASCII(s) ? std::string(s) : text::nfc(s);
}

// ---- Chained values within a build ----

struct ScopeEntry {
    // May hold null: the fact that a request has no response is remembered as well.
    std::shared_ptr<const StoredResponse> response;
};

// The innermost scope alive on this thread, or null when chained values are looked up afresh each
// time.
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

// Scopes nest: the new one takes over the thread's pointer and remembers the one it replaced,
// whose entries are not consulted meanwhile.
VariableResolver::BuildScope::BuildScope() : state_(std::make_unique<State>()), previous_(nullptr) {
    previous_ = activeScope;
    activeScope = state_.get();
}

VariableResolver::BuildScope::~BuildScope() {
    // Puts the outer scope back. This is right only if scopes end on the thread that began them,
    // in reverse order of their creation.
    activeScope = previous_;
}

// ---- Index ----

namespace {

// Names have to be in canonical form before they are hashed; both the index and the splits use
// this function, so their hashes can be compared.
std::size_t hashName(std::string_view canonical) { return std::hash<std::string_view>{}(canonical); }

} // namespace

// The enabled rows by canonical key, the first (highest precedence) row of a key kept: an open
// addressing table whose entries remember their hash, so that a name whose hash is already known
// (a placeholder of a split text) is found without hashing it again.
struct VariableResolver::Index {
    struct Entry {
        std::string key;  // canonical form
        std::size_t hash;
        // Where the row sits in the resolver's scopes_; findHashed turns the pair into the row's
        // value.
        std::size_t scope;
        std::size_t row;
    };
    std::vector<Entry> entries;
    std::vector<std::uint32_t> slots;  // entry number + 1; 0 is an empty slot
    std::size_t mask = 0;

    const Entry* find(std::size_t hash, std::string_view key) const {
        // An index without entries may also have no slots, and probing it would read out of
        // bounds.
        if (entries.empty()) return nullptr;
        // Linear probing. Masking stands in for a modulo because the slot count is a power of two,
        // and the loop ends because the constructor leaves at least half of the slots empty.
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const std::uint32_t slot = slots[i];
            if (slot == 0) return nullptr;
            const Entry& e = entries[slot - 1];
            if (e.hash == hash && e.key == key) return &e;
        }
    }
    // Does not grow the table, so the slots must be sized for all rows beforehand. A key that is
    // already present keeps its first row.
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
        // Read after the push, the size is the new entry's number plus one, which is what a slot
        // stores.
        slots[i] = static_cast<std::uint32_t>(entries.size());
    }
};

std::shared_ptr<const VariableResolver::Index> VariableResolver::emptyIndex() {
    // Has neither entries nor slots, and Index::find answers nullptr for it.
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
        // Output size alone would not bound the work, since placeholders whose values expand to
        // nothing add no output. Counting the bytes of the placeholders themselves covers that
        // case.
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
    // The smallest power of two, from 8 up, that is at least twice the number of rows: 4 rows give
    // 8 slots, 5 rows give 16. Disabled rows are counted too, which only leaves more room.
    std::size_t capacity = 8;
    while (capacity < rowCount * 2) capacity *= 2;
    index->slots.assign(capacity, 0);
    index->mask = capacity - 1;
    index->entries.reserve(rowCount);
    // Earlier scopes win over later ones, and within a scope the rows are taken from the last to
    // the first, so the last enabled row of a name wins. With a=1, a=2 in the first scope and a=3
    // in the second, a is 2.
    for (std::size_t s = 0; s < scopes_.size(); ++s) {
        const auto& rows = scopes_[s];
        for (std::size_t r = rows.size(); r-- > 0;) {
            // A disabled row is left out entirely, so it does not hide a row of the same name that
            // would otherwise rank below it.
            if (!rows[r].enabled) continue;
            index->insertIfAbsent(canonicalKey(rows[r].key), s, r);  // first (highest precedence) wins
        }
    }
    index_ = std::move(index);
}

Date VariableResolver::now() const {
    return now_ ? now_() : dates::now();
}

// The result points into scopes_ and holds the raw value, with any placeholders in it unexpanded.
// It must not be kept beyond the resolver.
const std::string* VariableResolver::find(std::string_view name) const {
    if (!index_ || index_->entries.empty()) return nullptr;  // a moved-from resolver defines nothing
    // The usual ASCII name is hashed in place, without building a canonical copy.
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
    // Marks a piece that has no entry in `canonicals`; its name is then read from the text itself.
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

    // A split that is not going to be cached keeps neither its text nor a hash, and works only
    // together with the text its caller holds.
    explicit Split(std::string_view source, bool keepText, std::size_t textHash = 0) : hash(textHash) {
        if (keepText) text.assign(source);
        cut(source);
    }
    // Counts capacities, the memory really held. The cache adds this figure when it stores a split
    // and subtracts it later; both agree because a stored split is const.
    std::size_t bytes() const {
        std::size_t n = sizeof(Split) + text.capacity() + pieces.capacity() * sizeof(Piece);
        for (const auto& c : canonicals) n += sizeof(std::string) + c.capacity();
        return n;
    }

private:
    // For "a{{ x }}b" the pieces are the literal [0, 1), a variable [1, 8) whose name is [4, 5),
    // and the literal [8, 9). Empty literals are not stored.
    void cut(std::string_view source) {
        std::size_t pos = 0;
        while (auto placeholder = Placeholders::find(source, pos)) {
            if (placeholder->open > pos) pieces.push_back(Piece{Kind::literal, pos, placeholder->open, 0, 0, 0, none});
            std::string_view name = trimName(placeholder->inner);
            const auto offset = [&](std::string_view v) { return static_cast<std::size_t>(v.data() - source.data()); };
            // For a blank name, as in "{{ }}", the start of the inside is used, so the offset does
            // not depend on where an empty view points.
            const std::size_t nameBegin = name.empty() ? offset(placeholder->inner) : offset(name);
            Piece piece{Kind::variable, placeholder->open, placeholder->end, nameBegin, nameBegin + name.size(), 0, none};
            if (!name.empty() && (name.front() == '$' || name.front() == '@')) {
                piece.kind = name.front() == '$' ? Kind::generated : Kind::chained;
                // Steps over the "$" or "@", which the kind now stands for. No hash is needed, as
                // these names go to dynamic or chained and not to the index.
                piece.nameBegin += 1;
            } else if (isASCII(name)) {
                piece.hash = hashName(name);
            } else {
                // The canonical form is worked out once here and kept, so that later look-ups
                // compare it without normalizing the name again.
                piece.canonical = canonicals.size();
                canonicals.push_back(text::nfc(name));
                piece.hash = hashName(canonicals.back());
            }
            pieces.push_back(piece);
            pos = placeholder->end;
        }
        // The rest of the text, including a "{{" that is never closed, is literal.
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
    // The caller gets the only reference, so such a split is freed as soon as it has been used.
    if (text.size() > maxCachedText) return std::make_shared<const Split>(text, false);
    const std::size_t hash = std::hash<std::string_view>{}(text);
    auto& slot = cache.slots[(hash ^ (hash >> 29)) % slotCount];
    // The hash only makes a mismatch cheap to detect; it is the comparison of the texts that
    // decides.
    if (slot && slot->hash == hash && slot->text == text) return slot;
    auto split = std::make_shared<const Split>(text, true, hash);
    const std::size_t cost = split->bytes();
    // The split being replaced is subtracted while the slot still holds it, and before the bound
    // is tested, so the new one is charged only for what it adds.
    if (slot) cache.bytes -= slot->bytes();
    slot.reset();
    if (cache.bytes + cost > maxBytes) {
        // Splits in use elsewhere survive this, because their users hold shared pointers of their
        // own.
        for (auto& s : cache.slots) s.reset();
        cache.bytes = 0;
    }
    slot = split;
    cache.bytes += cost;
    return split;
}

// `text` must have the same bytes as the text the split was made from, since the offsets are
// applied to it. The stored hash spares hashing the name again.
const std::string* VariableResolver::findVariable(const Split& split, std::size_t piece, std::string_view text) const {
    const Split::Piece& p = split.pieces[piece];
    if (p.canonical != Split::none) return findHashed(p.hash, split.canonicals[p.canonical]);
    return findHashed(p.hash, text.substr(p.nameBegin, p.nameEnd - p.nameBegin));
}

// Undefined names are appended to `unresolved` in the order they appear, once for each occurrence.
// Only names written in `text` itself are reported, not those met inside values.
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
    // Text without "{{" is returned at once, and no split is made for it.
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

// The first "}}" after the opener closes the placeholder, so openers do not nest: in "{{a{{b}}"
// the inside is "a{{b". Without a closing pair there is no placeholder.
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
    // With ASCII at both ends, the loops above have already removed every plain space and tab.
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
        // Generated and chained placeholders are not checked here, and values are not searched for
        // further names. A name that occurs twice is listed twice.
        if (piece.kind != Split::Kind::variable || findVariable(*split, i, text)) continue;
        names.emplace_back(text.substr(piece.nameBegin, piece.nameEnd - piece.nameBegin));
    }
    return names;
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
        JSONNumber::append(out, r.status);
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
        auto value = JSONPath::extract(std::span<const std::string_view>(pieces).subspan(2), response);
        if (!value) return false;
        out.append(*value);
        return true;
    }
    return false;
}

// The names a and b give "Undefined variables: a, b". Repeated names are kept, and an empty list
// gives the opening words alone.
std::string undefinedVariablesText(const std::vector<std::string>& names) {
    std::string text = "Undefined variables: ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text.append(", ");
        text.append(names[i]);
    }
    return text;
}

} // namespace dovremark
