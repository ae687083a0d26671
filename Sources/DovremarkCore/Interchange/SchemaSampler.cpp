#include "Interchange/SchemaSampler.h"

#include <algorithm>

#include "Interchange/PostmanFormat.h"
#include "Platform/JSON/StoreJSON.h"
#include "Platform/Text/Text.h"

namespace dovremark::OpenAPIImport {

using LooseJSON::Value;
using OptionalValue = std::optional<Value>;

namespace {

// The empty object that stands for a schema the document leaves out.
const Value& emptyObject() {
    static const LooseJSON::Document document("{}");
    static const Value root = document.root();
    return root;
}

Value objectOrEmpty(const OptionalValue& v) { return v && v->isObject() ? *v : emptyObject(); }

// An array whose elements are all objects.
bool isArrayOfObjects(const Value& v) {
    if (!v.isArray()) return false;
    bool all = true;
    v.forEach([&](const Value& e) { all = all && e.isObject(); });
    return all;
}

struct Budget {
    std::size_t left = sampleBudget;
};

Sample textSample(std::optional<std::string_view> format) {
    if (format == "date-time") return {std::string("2026-01-01T00:00:00Z")};
    if (format == "date") return {std::string("2026-01-01")};
    if (format == "email") return {"user@" + std::string(exampleHost)};
    if (format == "uuid") return {std::string("00000000-0000-0000-0000-000000000000")};
    if (format == "uri" || format == "url") return {"https://" + std::string(exampleHost)};
    return {std::string("string")};
}

Sample sampleWithin(const Value& schema, const OptionalValue& components, int depth, Budget& budget) {
    // Every schema reached counts, also one past the depth limit, so that the budget bounds
    // the size of the sample as well as the work.
    if (budget.left == 0) return {nullptr};
    --budget.left;
    if (depth > maxSampleDepth) return {nullptr};
    auto resolved = resolve(schema, components);
    if (!resolved) return {nullptr};
    const Value& s = *resolved;
    if (auto example = s.member("example")) return {*example};
    if (auto fallback = s.member("default")) return {*fallback};
    if (auto list = s.array("enum"); list && list->size() > 0) return {list->elements().front()};
    if (auto all = s.member("allOf"); all && isArrayOfObjects(*all)) {
        Sample::Object merged;
        all->forEach([&](const Value& part) {
            Sample piece = sampleWithin(part, components, depth + 1, budget);
            auto add = [&](std::string_view key, auto&& value) {
                auto at = std::lower_bound(merged.begin(), merged.end(), key,
                    [](const auto& m, std::string_view k) { return m.first < k; });
                if (at != merged.end() && at->first == key) return;  // the earlier member wins
                merged.emplace(at, std::string(key), Sample{std::forward<decltype(value)>(value)});
            };
            if (auto* generated = std::get_if<Sample::Object>(&piece.value)) {
                for (auto& [key, value] : *generated) add(key, std::move(value.value));
            } else if (const Value* taken = piece.documentValue(); taken && taken->isObject()) {
                for (const auto& [key, value] : taken->members()) add(key, value);
            }
        });
        return {std::move(merged)};
    }
    auto oneOf = s.member("oneOf");
    auto choices = oneOf ? oneOf : s.member("anyOf");
    if (choices && isArrayOfObjects(*choices) && choices->size() > 0) {
        return sampleWithin(choices->elements().front(), components, depth + 1, budget);
    }
    std::string_view type = s.text("type").value_or(s.has("properties") ? "object" : "string");
    if (type == "object") {
        Sample::Object members;
        if (auto properties = s.object("properties")) {
            auto list = properties->sortedMembers();
            members.reserve(list.size());
            for (const auto& [key, value] : list) {
                members.emplace_back(std::string(key), sampleWithin(objectOrEmpty(value), components, depth + 1, budget));
            }
        }
        return {std::move(members)};
    }
    if (type == "array") {
        Sample::Array one;
        one.push_back(sampleWithin(objectOrEmpty(s.member("items")), components, depth + 1, budget));
        return {std::move(one)};
    }
    if (type == "integer") return {std::int64_t{0}};
    if (type == "number") return {0.0};
    if (type == "boolean") return {true};
    return textSample(s.text("format"));
}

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
                out.append(std::to_string(v));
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
    return sampleWithin(schema, components, depth, budget);
}

std::string pretty(const Sample& value) {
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
                appendCompact(out, value);
                return out;
            }
        },
        value.value);
}

std::string exampleJSON(const Value& mediaType, const OptionalValue& components) {
    if (auto example = mediaType.member("example")) return pretty(*example);
    if (auto examples = mediaType.object("examples")) {
        auto list = examples->members();
        if (!list.empty() && list.front().second.isObject()) {
            if (auto value = list.front().second.member("value")) return pretty(*value);
        }
    }
    if (auto schema = mediaType.object("schema")) {
        Budget budget;
        return pretty(sampleWithin(*schema, components, 0, budget));
    }
    return "{}";
}

KeyValues formFields(const Value& mediaType, const OptionalValue& components) {
    auto schema = resolve(objectOrEmpty(mediaType.member("schema")), components);
    if (!schema) return {};
    auto properties = schema->object("properties");
    if (!properties) return {};
    Budget budget;
    std::vector<KeyValue> rows;
    for (const auto& [key, value] : properties->sortedMembers()) {
        Value property = objectOrEmpty(value);
        std::string text = property.text("format") == "binary"
            ? std::string("@/path/to/file")
            : stringValue(sampleWithin(property, components, 1, budget));
        rows.push_back(KeyValue{UUID::random(), std::string(key), std::move(text), true});
    }
    return KeyValues(std::move(rows));
}

} // namespace dovremark::OpenAPIImport
