#pragma once
// Equality, hashing and the JSON form of a stored value, written from its field list
// (Model/Fields.h). The unit of each stored value defines its operator==, hashValue, encode
// and decode with these templates, so no field is named anywhere but in its list.
//
// Field values: texts (compared by canonical equivalence), bytes (a text member listed with
// bytesField: compared byte for byte, written as Base64), flags, ids, enumerations, doubles,
// integers, dates, CowVector and std::vector lists, std::optional, and nested values with a
// field list of their own. A value without one (CollectionItem) is written by its encode()
// and read through a specialization of fields::Reader. An enumeration E is written as
// rawValue(e), read with fromRawValue<E>, and named in reading errors by typeName(E{}), all
// found beside E.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "Model/Fields.h"
#include "Platform/Text/Dates.h"
#include "Platform/JSON/StoreJSON.h"
#include "Platform/Text/Text.h"

namespace dovremark::fields {

template <class T>
inline constexpr bool isVector = false;
template <class T>
inline constexpr bool isVector<std::vector<T>> = true;
template <class T>
inline constexpr bool isList = isCowVector<T> || isVector<T>;

template <class T>
inline constexpr bool isOptionalText = false;
template <>
inline constexpr bool isOptionalText<std::optional<std::string>> = true;

template <class V>
concept HasFields = requires { V::fields(); };
template <class V>
concept HasReader = requires(const StoreJSON::Node& n) { Reader<V>::read(n); };

// ---- Equality ----

// Texts by canonical equivalence unless they hold bytes; an optional by presence, then value.
template <bool Bytes, class V>
bool sameValue(const V& a, const V& b) {
    if constexpr (std::is_same_v<V, std::string> && !Bytes) {
        return text::equal(a, b);
    } else if constexpr (isOptional<V>) {
        if (a.has_value() != b.has_value()) return false;
        return !a || sameValue<Bytes>(*a, *b);
    } else {
        return a == b;
    }
}

// Every field, in declaration order, until one differs.
template <class T>
bool equal(const T& a, const T& b) {
    return all<T>([&](auto index) {
        constexpr auto f = at<T, index>;
        return sameValue<isBytes<decltype(f)>>(a.*f.member, b.*f.member);
    });
}

// ---- Hashing ----

class Hasher {
public:
    Hasher& add(std::size_t v) {
        // 64-bit mix in the manner of boost::hash_combine with a stronger multiplier.
        state_ ^= v + 0x9E3779B97F4A7C15ULL + (state_ << 12) + (state_ >> 4);
        return *this;
    }
    // One field's value, consistent with sameValue: texts by their canonical form (bytes as
    // they are), enumerations by case, -0 as 0, lists by their length and elements, an
    // optional by whether it holds a value and then the value, a nested value by its own hash.
    template <bool Bytes = false, class V>
    Hasher& of(const V& v) {
        if constexpr (std::is_same_v<V, std::string>) {
            return add(Bytes ? std::hash<std::string_view>{}(v) : text::hash(v));
        } else if constexpr (std::is_same_v<V, bool>) {
            return add(v ? 1 : 0);
        } else if constexpr (std::is_same_v<V, UUID>) {
            return add(std::hash<UUID>{}(v));
        } else if constexpr (std::is_enum_v<V>) {
            return add(static_cast<std::size_t>(v) + 0x51);
        } else if constexpr (std::is_same_v<V, double>) {
            double d = v == 0 ? 0 : v;  // -0 equals 0
            std::uint64_t bits;
            std::memcpy(&bits, &d, sizeof bits);
            return add(static_cast<std::size_t>(bits));
        } else if constexpr (std::is_integral_v<V>) {
            return add(static_cast<std::size_t>(v));
        } else if constexpr (std::is_same_v<V, Date>) {
            return add(static_cast<std::size_t>(v.time_since_epoch().count()));
        } else if constexpr (isList<V>) {
            add(v.size());
            for (const auto& item : v) add(hashValue(item));
            return *this;
        } else if constexpr (isOptional<V>) {
            add(v.has_value() ? 1 : 0);
            if (v) of<Bytes>(*v);
            return *this;
        } else {
            return add(hashValue(v));
        }
    }
    std::size_t value() const { return state_; }

private:
    std::size_t state_ = 0xCBF29CE484222325ULL;
};

// Every field, in declaration order.
template <class T>
std::size_t hash(const T& v) {
    Hasher h;
    forEach<T>([&](auto index) {
        constexpr auto f = at<T, index>;
        h.of<isBytes<decltype(f)>>(v.*f.member);
    });
    return h.value();
}

// ---- Writing ----

template <class T>
void encode(StoreJSON::Writer& w, const T& v);

// One field's value: texts, flags, ids, numbers and dates as themselves, bytes as Base64,
// enumerations by their stored string, lists as arrays, a nested value as its object.
template <bool Bytes = false, class V>
void writeValue(StoreJSON::Writer& w, const V& v) {
    if constexpr (std::is_same_v<V, std::string>) {
        if constexpr (Bytes) {
            w.bytes(v);
        } else {
            w.string(v);
        }
    } else if constexpr (std::is_same_v<V, bool>) {
        w.boolean(v);
    } else if constexpr (std::is_same_v<V, UUID>) {
        w.uuid(v);
    } else if constexpr (std::is_enum_v<V>) {
        w.string(rawValue(v));
    } else if constexpr (std::is_same_v<V, double>) {
        w.number(v);
    } else if constexpr (std::is_integral_v<V>) {
        w.integer(v);
    } else if constexpr (std::is_same_v<V, Date>) {
        w.date(v);
    } else if constexpr (isList<V>) {
        w.beginArray();
        for (const auto& item : v) writeValue(w, item);
        w.endArray();
    } else if constexpr (HasFields<V>) {
        fields::encode(w, v);
    } else {
        encode(w, v);  // the value's own writer
    }
}

// The object of a value: its fields in ascending byte order of their keys (the order the
// store's writer requires); an optional that holds nothing is left out.
template <class T>
void encode(StoreJSON::Writer& w, const T& v) {
    w.beginObject();
    forEachInKeyOrder<T>([&](auto index) {
        constexpr auto f = at<T, index>;
        constexpr bool bytes = isBytes<decltype(f)>;
        const auto& value = v.*f.member;
        if constexpr (isOptional<MemberType<decltype(f)>>) {
            if (!value) return;
            w.key(f.key);
            writeValue<bytes>(w, *value);
        } else {
            w.key(f.key);
            writeValue<bytes>(w, value);
        }
    });
    w.endObject();
}

// ---- Reading ----

// How a required member that holds null is reported: by the read of its value ("Expected
// String value but found null instead.", the workspace's values), or without its type
// ("Expected value but found null instead.", the records of history and token files).
enum class RequiredNull { typed, untyped };

template <class T, RequiredNull Null = RequiredNull::typed>
T decode(const StoreJSON::Node& node);
template <class T, RequiredNull Null = RequiredNull::typed>
void decodeInto(T& v, const StoreJSON::Node& node);

[[noreturn]] inline void failEnum(const StoreJSON::Node& node, std::string_view typeName, std::string_view raw) {
    node.fail(StoreJSON::DecodingError::Kind::dataCorrupted,
        "Cannot initialize " + std::string(typeName) + " from invalid String value " + std::string(raw));
}

// Reported like a missing required key, with the path of the object that lacks it.
[[noreturn]] inline void failMissing(const StoreJSON::Node& owner, std::string_view key) {
    std::string k(key);
    owner.fail(StoreJSON::DecodingError::Kind::keyNotFound,
        "No value associated with key CodingKeys(stringValue: \"" + k + "\", intValue: nil) (\"" + k + "\").");
}

template <class V, bool Bytes = false>
V readValue(const StoreJSON::Node& n);

// Reads the value of n into `target`, a member as its value was made: a text is made in place,
// a nested value is read field by field into the member itself (no temporary to move from).
template <bool Bytes = false, class V>
void readInto(V& target, const StoreJSON::Node& n) {
    if constexpr (std::is_same_v<V, std::string> && !Bytes) {
        target = std::string(n.string());
    } else if constexpr (isOptionalText<V> && !Bytes) {
        target.emplace(n.string());
    } else if constexpr (HasFields<V>) {
        decodeInto(target, n);
    } else {
        target = readValue<V, Bytes>(n);
    }
}

template <class V, bool Bytes>
V readValue(const StoreJSON::Node& n) {
    if constexpr (std::is_same_v<V, std::string>) {
        if constexpr (Bytes) {
            return n.bytes();
        } else {
            return std::string(n.string());
        }
    } else if constexpr (std::is_same_v<V, bool>) {
        return n.boolean();
    } else if constexpr (std::is_same_v<V, UUID>) {
        return n.uuid();
    } else if constexpr (std::is_enum_v<V>) {
        std::string_view raw = n.string();
        if (auto value = fromRawValue<V>(raw)) return *value;
        failEnum(n, typeName(V{}), raw);
    } else if constexpr (std::is_same_v<V, double>) {
        return n.number();  // refuses a number that is not finite
    } else if constexpr (std::is_integral_v<V>) {
        return n.integer();
    } else if constexpr (std::is_same_v<V, Date>) {
        return n.date();
    } else if constexpr (HasReader<V>) {
        return Reader<V>::read(n);
    } else if constexpr (isList<V>) {
        using Element = typename V::value_type;
        std::vector<Element> out;
        out.reserve(n.size());
        n.forEach([&](const StoreJSON::Node& e) { out.push_back(readValue<Element>(e)); });
        if constexpr (isCowVector<V>) {
            return V(std::move(out));
        } else {
            return out;
        }
    } else if constexpr (isOptional<V>) {
        return readValue<typename V::value_type, Bytes>(n);
    } else {
        return decode<V>(n);
    }
}

// The keys of T in ascending byte order: the order in which the store's writer emits them, so
// that the one pass over an object this library wrote finds each member at its first try.
template <class T>
inline constexpr auto keysInKeyOrder = [] {
    constexpr auto names = keys<T>();
    constexpr auto order = keyOrder<T>();
    std::array<std::string_view, count<T>> sorted{};
    for (std::size_t i = 0; i < sorted.size(); ++i) sorted[i] = names[order[i]];
    return sorted;
}();

// The position of each field's key in keysInKeyOrder.
template <class T>
inline constexpr auto slotOfField = [] {
    constexpr auto order = keyOrder<T>();
    std::array<std::size_t, count<T>> slots{};
    for (std::size_t i = 0; i < slots.size(); ++i) slots[order[i]] = i;
    return slots;
}();

// Every member looked up in one pass, then the fields read in declaration order, so that the
// first bad field in that order is the one reported: a missing required field is reported
// like a missing key, an optional one keeps the value v holds (decode: the default). A nested
// value is read into its member in the same way. Keys that name no field are ignored; when a
// key repeats, its last member counts.
template <class T, RequiredNull Null>
void decodeInto(T& v, const StoreJSON::Node& node) {
    static constexpr auto& sorted = keysInKeyOrder<T>;
    const auto m = node.members(sorted);
    forEach<T>([&](auto index) {
        constexpr auto f = at<T, index>;
        constexpr std::size_t slot = slotOfField<T>[index];
        constexpr bool bytes = isBytes<decltype(f)>;
        auto& target = v.*f.member;
        if constexpr (mayBeAbsent<decltype(f)>) {
            if (auto n = m.optional(slot)) readInto<bytes>(target, *n);
        } else if constexpr (Null == RequiredNull::untyped) {
            readInto<bytes>(target, m.required(slot));
        } else {
            auto n = m.member(slot);
            if (!n) [[unlikely]]
                failMissing(node, sorted[slot]);
            readInto<bytes>(target, *n);
        }
    });
}

template <class T, RequiredNull Null>
T decode(const StoreJSON::Node& node) {
    T v;
    decodeInto<T, Null>(v, node);
    return v;
}

} // namespace dovremark::fields
