// Force-included into every extension unit of the development build
// (VANTREL_CASTER_GUARD, set by scripts/build.sh). nanobind falls back to its
// bound-class caster for any type without a caster of its own; for a
// standard type that fallback only fails at run time (std::bad_cast), or
// works by accident when the linker keeps another unit's instantiation of the
// right caster. Here the fallback is a compile error for the standard types
// nanobind has casters for, so a unit that converts one of them without the
// caster header in its include closure does not compile. The guard only
// declares specialisations that a unit which compiles never instantiates: the
// functions built are the same.
#pragma once

#include <nanobind/nanobind.h>

#include <array>
#include <chrono>
#include <complex>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

namespace libzel {
template <typename Client>
class Result;
template <typename T>
class NumericArray;
}  // namespace libzel

namespace nanobind::detail {

template <class T>
inline constexpr bool caster_header_missing = false;

// The Python Result wraps a variant of libzel::Result and is bound as a class.
template <class T>
inline constexpr bool is_zel_result = false;
template <class C>
inline constexpr bool is_zel_result<libzel::Result<C>> = true;

#define VANTREL_NO_FALLBACK(PARAMS, ...)                                                     \
    template <PARAMS>                                                                        \
    struct type_caster_base<__VA_ARGS__> : type_caster_base_tag {                            \
        static_assert(caster_header_missing<__VA_ARGS__>,                                    \
                      "this type needs its nanobind caster header (nanobind/stl/... or the " \
                      "project header declaring its type_caster)");                          \
    };
#define VANTREL_PARAMS(...) __VA_ARGS__

VANTREL_NO_FALLBACK(VANTREL_PARAMS(class C, class Tr, class A), std::basic_string<C, Tr, A>)
VANTREL_NO_FALLBACK(VANTREL_PARAMS(class C, class Tr), std::basic_string_view<C, Tr>)
VANTREL_NO_FALLBACK(VANTREL_PARAMS(class T, class A), std::vector<T, A>)
VANTREL_NO_FALLBACK(VANTREL_PARAMS(class T, class A), std::list<T, A>)
VANTREL_NO_FALLBACK(VANTREL_PARAMS(class T), std::optional<T>)
VANTREL_NO_FALLBACK(VANTREL_PARAMS(class A, class B), std::pair<A, B>)
VANTREL_NO_FALLBACK(VANTREL_PARAMS(class... T), std::tuple<T...>)
VANTREL_NO_FALLBACK(VANTREL_PARAMS(class K, class V, class C, class A), std::map<K, V, C, A>)
VANTREL_NO_FALLBACK(VANTREL_PARAMS(class K, class V, class H, class E, class A), std::unordered_map<K, V, H, E, A>)
VANTREL_NO_FALLBACK(VANTREL_PARAMS(class K, class C, class A), std::set<K, C, A>)
VANTREL_NO_FALLBACK(VANTREL_PARAMS(class K, class H, class E, class A), std::unordered_set<K, H, E, A>)
VANTREL_NO_FALLBACK(VANTREL_PARAMS(class S), std::function<S>)
VANTREL_NO_FALLBACK(VANTREL_PARAMS(class T), std::shared_ptr<T>)
VANTREL_NO_FALLBACK(VANTREL_PARAMS(class T, class D), std::unique_ptr<T, D>)
VANTREL_NO_FALLBACK(VANTREL_PARAMS(class R, class P), std::chrono::duration<R, P>)
VANTREL_NO_FALLBACK(VANTREL_PARAMS(class C, class D), std::chrono::time_point<C, D>)
VANTREL_NO_FALLBACK(VANTREL_PARAMS(class T), std::complex<T>)
VANTREL_NO_FALLBACK(VANTREL_PARAMS(class T, std::size_t N), std::array<T, N>)
VANTREL_NO_FALLBACK(VANTREL_PARAMS(class T), libzel::NumericArray<T>)

template <class... T>
    requires(!(is_zel_result<T> && ...))
struct type_caster_base<std::variant<T...>> : type_caster_base_tag {
    static_assert(caster_header_missing<std::variant<T...>>, "std::variant needs <nanobind/stl/variant.h>");
};

template <class T>
    requires std::is_same_v<T, std::filesystem::path>
struct type_caster_base<T> : type_caster_base_tag {
    static_assert(caster_header_missing<T>, "std::filesystem::path needs <nanobind/stl/filesystem.h>");
};

#undef VANTREL_PARAMS
#undef VANTREL_NO_FALLBACK

}  // namespace nanobind::detail
