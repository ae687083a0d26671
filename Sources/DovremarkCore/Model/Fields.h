#pragma once
// Field lists of the model's stored values.
//
// Each stored value names its fields once, in declaration order, in a static constexpr
// `fields()` beside its members: the JSON key and the member of each. Equality, hashing, the
// JSON writer and the JSON reader are all written from that list (Model/FieldsCoding.h), so
// adding a field is its declaration and one entry in the list.
//
// A field made with optionalField() may be absent (or null) in a document and then keeps its
// default; a std::optional member may always be absent, and is written only when it holds a
// value. Every other field is required. A text member made with bytesField() holds bytes: it
// compares byte for byte and is written as Base64.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "Platform/Utility/CowVector.h"

namespace dovremark {

template <class Owner, class T, bool Optional, bool Bytes = false>
struct Field {
    using Type = T;
    static constexpr bool optional = Optional;
    static constexpr bool bytes = Bytes;
    std::string_view key;
    T Owner::*member;
};

template <class Owner, class T>
constexpr Field<Owner, T, false> field(std::string_view key, T Owner::*member) {
    return {key, member};
}

template <class Owner, class T>
constexpr Field<Owner, T, true> optionalField(std::string_view key, T Owner::*member) {
    return {key, member};
}

template <class Owner>
constexpr Field<Owner, std::string, false, true> bytesField(std::string_view key, std::string Owner::*member) {
    return {key, member};
}

namespace fields {

// The reader of a value that has no field list of its own: a specialization declares
// `static V read(const StoreJSON::Node&)` beside the value (see Model/FieldsCoding.h).
template <class V>
struct Reader {};

template <class T>
inline constexpr bool isOptional = false;
template <class T>
inline constexpr bool isOptional<std::optional<T>> = true;

template <class T>
inline constexpr bool isCowVector = false;
template <class T>
inline constexpr bool isCowVector<CowVector<T>> = true;

// The member type of a field, and whether a document may leave the field out.
template <class F>
using MemberType = typename std::remove_cvref_t<F>::Type;
template <class F>
inline constexpr bool mayBeAbsent = std::remove_cvref_t<F>::optional || isOptional<MemberType<F>>;
template <class F>
inline constexpr bool isBytes = std::remove_cvref_t<F>::bytes;

template <class T>
inline constexpr auto list = T::fields();

template <class T>
inline constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(list<T>)>>;

// The JSON keys of T's fields, in declaration order.
template <class T>
constexpr std::array<std::string_view, count<T>> keys() {
    return std::apply([](const auto&... f) { return std::array<std::string_view, count<T>>{f.key...}; }, list<T>);
}

// The positions of T's fields in ascending byte order of their keys: the order a writer emits
// the members of an object in.
template <class T>
constexpr std::array<std::size_t, count<T>> keyOrder() {
    constexpr auto names = keys<T>();
    std::array<std::size_t, count<T>> order{};
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    for (std::size_t i = 1; i < order.size(); ++i) {
        for (std::size_t j = i; j > 0 && names[order[j]] < names[order[j - 1]]; --j) std::swap(order[j], order[j - 1]);
    }
    return order;
}

// The field at position I, as a constant (so that reading a member through it costs nothing).
template <class T, std::size_t I>
inline constexpr auto at = std::get<I>(list<T>);

// Calls visit(index) for each field of T in declaration order; index is a
// std::integral_constant holding the field's position: `constexpr auto f = at<T, index>;`.
template <class T, class Visit>
constexpr void forEach(Visit&& visit) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (visit(std::integral_constant<std::size_t, I>{}), ...);
    }(std::make_index_sequence<count<T>>{});
}

// The same in the order of keyOrder().
template <class T, class Visit>
void forEachInKeyOrder(Visit&& visit) {
    static constexpr auto order = keyOrder<T>();
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (visit(std::integral_constant<std::size_t, order[I]>{}), ...);
    }(std::make_index_sequence<count<T>>{});
}

// True when test(index) holds for every field of T, tried in declaration order until one fails.
template <class T, class Test>
constexpr bool all(Test&& test) {
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return (test(std::integral_constant<std::size_t, I>{}) && ...);
    }(std::make_index_sequence<count<T>>{});
}

} // namespace fields

} // namespace dovremark
