#include "Model/JSONPath.h"

#include <simdjson.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "Model/IntegerText.h"
#include "Platform/JSON/JSONNumber.h"
#include "Platform/JSON/LooseJSON.h"
#include "Platform/Text/Text.h"

namespace dovremark {

namespace {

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
        if (p.error == simdjson::SUCCESS) p.root = result.value_unsafe();
        p.valid = true;
    } else if (record && p.record != record) {
        p.record = record;  // the same bytes in another record: keep the one asked for now
        p.bytes.clear();
    }
    return p.error == simdjson::SUCCESS ? &p.root : nullptr;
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
            auto index = integerText::parse(segment);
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
            auto index = integerText::parse(segment);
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


} // namespace

namespace JSONPath {

std::optional<std::string> extract(const std::vector<std::string>& path, std::string_view bytes) {
    return extractImpl(path, bytes);
}

std::optional<std::string> extract(const std::vector<std::string_view>& path, std::string_view bytes) {
    return extractImpl(path, bytes);
}

std::optional<std::string> extract(
    std::span<const std::string_view> path, const std::shared_ptr<const StoredResponse>& response) {
    return extractImpl(path, std::string_view(response->body), response);
}

std::string stringify(const nlohmann::json& value) {
    if (value.is_string()) return value.get<std::string>();
    std::string out;
    appendCompact(out, value, 0);
    return out;
}

} // namespace JSONPath

} // namespace dovremark
