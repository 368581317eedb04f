// A compile-time list of types, for families whose members a std::variant
// must know (the client kinds): each variant and dispatch over the family is
// derived from the one list instead of spelling the members again.
#pragma once

#include <cstddef>

namespace libzel {

template <typename... Types>
struct TypeList {
    static constexpr std::size_t size = sizeof...(Types);

    // F<Types...>, e.g. std::variant of the members.
    template <template <typename...> class F>
    using Apply = F<Types...>;

    // The list of Wrap<T> for every member T, in order.
    template <template <typename> class Wrap>
    using Map = TypeList<Wrap<Types>...>;

    // Calls f.template operator()<T>() for every member T, in order.
    template <typename F>
    static constexpr void ForEach(F &&f) {
        (f.template operator()<Types>(), ...);
    }
};

}  // namespace libzel
