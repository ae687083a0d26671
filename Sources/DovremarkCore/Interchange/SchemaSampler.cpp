#include "Interchange/SchemaSampler.h"

#include <algorithm>
#include <limits>

#include "Interchange/PostmanFormat.h"
#include "Platform/JSON/JSONNumber.h"
#include "Platform/JSON/StoreJSON.h"
#include "Platform/Text/Text.h"

namespace dovremark::OpenAPIImport {

using LooseJSON::Value;
using OptionalValue = std::optional<Value>;

namespace {

// The empty object that stands for a schema the document leaves out.
const Value& emptyObject() {
    // Both are static because callers receive a reference to the root, which must stay valid after
    // this returns.
    static const LooseJSON::Document document("{}");
    static const Value root = document.root();
    return root;
}

// Lets callers read members without checking the kind first. A property given as 5 instead of an
// object becomes the empty object, which then samples as the text "string".
Value objectOrEmpty(const OptionalValue& v) { return v && v->isObject() ? *v : emptyObject(); }

// An array whose elements are all objects.
bool isArrayOfObjects(const Value& v) {
    if (!v.isArray()) return false;
    // An empty array passes too: an empty allOf therefore yields an empty object, while the oneOf
    // and anyOf branch checks the size itself before taking the first element.
    bool all = true;
    v.forEach([&](const Value& e) { all = all && e.isObject(); });
    return all;
}

// What one body may still take: schemas to sample, and bytes of the body's text. The text is
// counted as the store's writer lays the sample out (pretty(): a line break and two spaces per
// level before every member and element, " : " after a key), so that the body written at the
// end is no longer than what was counted.
struct Budget {
    explicit Budget(std::size_t text = maxSampleText) : textLimit(text), textLeft(text) {}

    std::size_t schemasLeft = sampleBudget;
    std::size_t textLimit;
    std::size_t textLeft;

    // Counts `n` bytes of text; false when they do not fit, and from then on nothing more fits:
    // the sample stops growing there.
    bool take(std::size_t n) {
        if (n > textLeft) {
            textLeft = 0;
            return false;
        }
        textLeft -= n;
        return true;
    }
};

// The bytes of `text` in quotes, as the writer escapes it.
std::size_t quotedSize(std::string_view text) {
    std::size_t n = 2;
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\' || c == '\n' || c == '\r' || c == '\t' || c == '\b' || c == '\f') n += 2;
        else if (c < 0x20) n += 6;
        else n += 1;
    }
    return n;
}

// The line break and indentation before a member or element at `level`.
std::size_t lineSize(int level) { return 1 + 2 * static_cast<std::size_t>(level); }

// The bytes of a non-empty container at `level` besides its members or elements: the two
// brackets and the line break and indentation before the closing one.
std::size_t containerSize(int level) { return 2 + lineSize(level); }

// The bytes of a document value written at `level`, counted until they pass `cap` (any number
// above `cap` then), so that a large value costs no more than the room it is checked against.
std::size_t writtenSize(const Value& v, int level, std::size_t cap) {
    switch (v.type()) {
    case LooseJSON::Type::null: return 4;
    case LooseJSON::Type::boolean: return *v.boolean() ? 4 : 5;
    case LooseJSON::Type::number: {
        std::string digits;
        LooseJSON::appendNumber(digits, v);
        return digits.size();
    }
    case LooseJSON::Type::string: return quotedSize(*v.string());
    case LooseJSON::Type::array: {
        std::size_t n = 2;
        if (v.size() == 0) return n;
        n += lineSize(level);
        v.forEach([&](const Value& e) {
            if (n > cap) return;
            n += 1 + lineSize(level + 1) + writtenSize(e, level + 1, cap - std::min(cap, n));
        });
        return n;
    }
    case LooseJSON::Type::object: {
        std::size_t n = 2;
        auto members = v.members();
        if (members.empty()) return n;
        n += lineSize(level);
        for (const auto& [key, value] : members) {
            if (n > cap) break;
            n += 1 + lineSize(level + 1) + quotedSize(key) + 3 + writtenSize(value, level + 1, cap - std::min(cap, n));
        }
        return n;
    }
    }
    return 0;
}

// An absent format equals none of the literals, so it ends at the plain "string" like an unknown
// one.
Sample textSample(std::optional<std::string_view> format) {
    if (format == "date-time") return {std::string("2026-01-01T00:00:00Z")};
    if (format == "date") return {std::string("2026-01-01")};
    if (format == "email") return {"user@" + std::string(exampleHost)};
    if (format == "uuid") return {std::string("00000000-0000-0000-0000-000000000000")};
    if (format == "uri" || format == "url") return {"https://" + std::string(exampleHost)};
    return {std::string("string")};
}

// A value taken from the document, when its text fits the body. A value that is the whole
// body is taken whatever its size, as the document's own example of a media type is: its text
// is the document's, nothing is multiplied.
std::optional<Sample> documentSample(const Value& v, int level, Budget& budget) {
    if (level == 0 && budget.textLeft == budget.textLimit) {
        budget.textLeft = 0;
        return Sample{v};
    }
    if (!budget.take(writtenSize(v, level, budget.textLeft))) return std::nullopt;
    return Sample{v};
}

std::optional<Sample> generated(Sample sample, std::size_t size, Budget& budget) {
    if (!budget.take(size)) return std::nullopt;
    return sample;
}

// The sample of `schema` written at `level` of the body, or nothing when the body's text is
// full: a member past the limit is left out of its object, an element out of its array.
std::optional<Sample> sampleWithin(const Value& schema, const OptionalValue& components, int depth, int level,
    Budget& budget) {
    // Every schema reached counts, also one past the depth limit, so that the budget bounds
    // the size of the sample as well as the work.
    if (budget.schemasLeft == 0) return generated({nullptr}, 4, budget);
    --budget.schemasLeft;
    if (depth > maxSampleDepth) return generated({nullptr}, 4, budget);
    auto resolved = resolve(schema, components);
    if (!resolved) return generated({nullptr}, 4, budget);
    const Value& s = *resolved;
    if (auto example = s.member("example")) return documentSample(*example, level, budget);
    if (auto fallback = s.member("default")) return documentSample(*fallback, level, budget);
    if (auto list = s.array("enum"); list && list->size() > 0) return documentSample(list->elements().front(), level, budget);
    if (auto all = s.member("allOf"); all && isArrayOfObjects(*all)) {
        if (!budget.take(containerSize(level))) return std::nullopt;
        Sample::Object merged;
        all->forEach([&](const Value& part) {
            auto piece = sampleWithin(part, components, depth + 1, level, budget);
            if (!piece) return;
            auto add = [&](std::string_view key, auto&& value) {
                auto at = std::lower_bound(merged.begin(), merged.end(), key,
                    [](const auto& m, std::string_view k) { return m.first < k; });
                if (at != merged.end() && at->first == key) return;  // the earlier member wins
                merged.emplace(at, std::string(key), Sample{std::forward<decltype(value)>(value)});
            };
            if (auto* generatedMembers = std::get_if<Sample::Object>(&piece->value)) {
                for (auto& [key, value] : *generatedMembers) add(key, std::move(value.value));
            } else if (const Value* taken = piece->documentValue(); taken && taken->isObject()) {
                for (const auto& [key, value] : taken->members()) add(key, value);
            }
        });
        return Sample{std::move(merged)};
    }
    auto oneOf = s.member("oneOf");
    auto choices = oneOf ? oneOf : s.member("anyOf");
    if (choices && isArrayOfObjects(*choices) && choices->size() > 0) {
        return sampleWithin(choices->elements().front(), components, depth + 1, level, budget);
    }
    std::string_view type = s.text("type").value_or(s.has("properties") ? "object" : "string");
    if (type == "object") {
        if (!budget.take(containerSize(level))) return std::nullopt;
        Sample::Object members;
        if (auto properties = s.object("properties")) {
            auto list = properties->sortedMembers();
            members.reserve(list.size());
            for (const auto& [key, value] : list) {
                if (!budget.take(1 + lineSize(level + 1) + quotedSize(key) + 3)) break;
                auto member = sampleWithin(objectOrEmpty(value), components, depth + 1, level + 1, budget);
                if (!member) break;
                members.emplace_back(std::string(key), std::move(*member));
            }
        }
        return Sample{std::move(members)};
    }
    if (type == "array") {
        if (!budget.take(containerSize(level) + lineSize(level + 1))) return std::nullopt;
        Sample::Array one;
        if (auto element = sampleWithin(objectOrEmpty(s.member("items")), components, depth + 1, level + 1, budget)) {
            one.push_back(std::move(*element));
        }
        return Sample{std::move(one)};
    }
    if (type == "integer") return generated({std::int64_t{0}}, 1, budget);
    if (type == "number") return generated({0.0}, 1, budget);
    if (type == "boolean") return generated({true}, 4, budget);
    Sample text = textSample(s.text("format"));
    std::size_t size = quotedSize(std::get<std::string>(text.value));
    return generated(std::move(text), size, budget);
}

// Recurses through arrays and objects. Keys go out in stored order, so an unsorted Sample::Object
// would break the writer's ordering rule.
void write(StoreJSON::Writer& w, const Sample& sample) {
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::nullptr_t>) {
                w.null();
            } else if constexpr (std::is_same_v<T, bool>) {
                w.boolean(v);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                w.integer(v);
            } else if constexpr (std::is_same_v<T, double>) {
                w.number(v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                w.string(v);
            } else if constexpr (std::is_same_v<T, Sample::Array>) {
                w.beginArray();
                for (const auto& e : v) write(w, e);
                w.endArray();
            } else if constexpr (std::is_same_v<T, Sample::Object>) {
                w.beginObject();
                for (const auto& [key, value] : v) {
                    w.key(key);
                    write(w, value);
                }
                w.endObject();
            } else {
                LooseJSON::write(w, v);
            }
        },
        sample.value);
}

void appendCompact(std::string& out, const Sample& sample) {
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::nullptr_t>) {
                out.append("null");
            } else if constexpr (std::is_same_v<T, bool>) {
                out.append(v ? "true" : "false");
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                JSONNumber::append(out, v);
            } else if constexpr (std::is_same_v<T, double>) {
                LooseJSON::appendNumber(out, v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                LooseJSON::appendQuoted(out, v);
            } else if constexpr (std::is_same_v<T, Sample::Array>) {
                out.push_back('[');
                for (std::size_t i = 0; i < v.size(); ++i) {
                    if (i) out.push_back(',');
                    appendCompact(out, v[i]);
                }
                out.push_back(']');
            } else if constexpr (std::is_same_v<T, Sample::Object>) {
                out.push_back('{');
                for (std::size_t i = 0; i < v.size(); ++i) {
                    if (i) out.push_back(',');
                    LooseJSON::appendQuoted(out, v[i].first);
                    out.push_back(':');
                    appendCompact(out, v[i].second);
                }
                out.push_back('}');
            } else {
                out.append(v.compact());
            }
        },
        sample.value);
}

} // namespace

// For "#/components/schemas/Pet" the pieces after the first are components, schemas and Pet; the
// walk starts at the components value and looks up schemas, then Pet. A missing step or a target
// that is not an object gives nothing, which sampleWithin turns into null and formFields into no
// rows.
OptionalValue resolve(const Value& schema, const OptionalValue& components) {
    auto ref = schema.text("$ref");
    if (!ref) return schema;
    std::vector<std::string_view> pieces;
    for (auto piece : text::split(*ref, '/'))
        if (!piece.empty()) pieces.push_back(piece);
    if (!pieces.empty()) pieces.erase(pieces.begin());  // "#", or another file's name
    if (pieces.empty()) return emptyObject();            // the walk's root itself: no schema members
    if (pieces.front() == "definitions") return std::nullopt;
    // The walk starts at an object whose only member is "components".
    if (pieces.front() != "components" || !components) return std::nullopt;
    Value current = *components;
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        auto next = current.member(pieces[i]);
        if (!next) return std::nullopt;
        current = *next;
    }
    if (!current.isObject()) return std::nullopt;
    return current;
}

Sample sample(const Value& schema, const OptionalValue& components, int depth) {
    Budget budget;
    return sampleWithin(schema, components, depth, 0, budget).value_or(Sample{nullptr});
}

std::string pretty(const Sample& value) {
    // Text is returned without quotes or escapes, so it must be handled before the writer, which
    // would encode it as a JSON string.
    if (auto* text = std::get_if<std::string>(&value.value)) return *text;
    if (const Value* taken = value.documentValue()) return pretty(*taken);
    try {
        StoreJSON::Writer w;
        write(w, value);
        return w.take();
    } catch (const StoreJSON::EncodingError&) {
        return "{}";
    }
}

std::string pretty(const Value& value) {
    if (auto text = value.string()) return std::string(*text);
    try {
        StoreJSON::Writer w;
        LooseJSON::write(w, value);
        return w.take();
    } catch (const StoreJSON::EncodingError&) {
        return "{}";
    }
}

// True becomes "1", null an empty text, the integer 0 "0", and an array of one such integer "[0]".
std::string stringValue(const Sample& value) {
    return std::visit(
        [&](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::nullptr_t>) {
                return {};
            } else if constexpr (std::is_same_v<T, bool>) {
                return v ? "1" : "0";
            } else if constexpr (std::is_same_v<T, std::string>) {
                return v;
            } else if constexpr (std::is_same_v<T, LooseJSON::Value>) {
                return PostmanFormat::stringValue(v);
            } else {
                std::string out;
                // The whole sample is passed rather than v, because appendCompact does its own
                // visit.
                appendCompact(out, value);
                return out;
            }
        },
        value.value);
}

std::optional<std::string> exampleJSON(const Value& mediaType, const OptionalValue& components, std::size_t room,
    std::size_t sampleText) {
    // The document's own example is its text, whatever its size: it is checked against the
    // room before it is written.
    auto documentText = [&](const Value& example) -> std::optional<std::string> {
        if (writtenSize(example, 0, room) > room) return std::nullopt;
        return pretty(example);
    };
    if (auto example = mediaType.member("example")) return documentText(*example);
    if (auto examples = mediaType.object("examples")) {
        auto list = examples->members();
        if (!list.empty() && list.front().second.isObject()) {
            if (auto value = list.front().second.member("value")) return documentText(*value);
        }
    }
    std::string text = "{}";
    if (auto schema = mediaType.object("schema")) {
        Budget budget(sampleText);
        Sample sampled = sampleWithin(*schema, components, 0, 0, budget).value_or(Sample{nullptr});
        // A body that is one value of the document is taken whole: measured first, like an example.
        if (const Value* taken = sampled.documentValue()) return documentText(*taken);
        text = pretty(sampled);
    }
    if (text.size() > room) return std::nullopt;
    return text;
}

std::string exampleJSON(const Value& mediaType, const OptionalValue& components) {
    return *exampleJSON(mediaType, components, std::numeric_limits<std::size_t>::max());
}

KeyValues formFields(const Value& mediaType, const OptionalValue& components, std::size_t sampleText) {
    auto schema = resolve(objectOrEmpty(mediaType.member("schema")), components);
    if (!schema) return {};
    auto properties = schema->object("properties");
    if (!properties) return {};
    Budget budget(sampleText);
    std::vector<KeyValue> rows;
    for (const auto& [key, value] : properties->sortedMembers()) {
        // A row counts its key and its value's text: rows past the limit are left out.
        if (!budget.take(key.size())) break;
        Value property = objectOrEmpty(value);
        std::string text;
        if (property.text("format") == "binary") {
            text = "@/path/to/file";
            if (!budget.take(text.size())) break;
        } else {
            auto value = sampleWithin(property, components, 1, 0, budget);
            if (!value) break;
            text = stringValue(*value);
        }
        rows.push_back(KeyValue{UUID::random(), std::string(key), std::move(text), true});
    }
    return KeyValues(std::move(rows));
}

} // namespace dovremark::OpenAPIImport
