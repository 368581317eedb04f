// Text form of a variable handle, shared by Variable and VariableGenerator.
#include <iterator>

#include "variable/variable.hpp"

fmt::format_context::iterator fmt::formatter<vantrel::VariableWrapper>::format(const vantrel::VariableWrapper &v,
                                                                              fmt::format_context &ctx) const {
    const libzel::VariableRecord &r = v.record();
    auto out = ctx.out();
    if (form == libzel::detail::PrintFormat::Repr) out = fmt::format_to(out, "Variable(");
    out = fmt::format_to(out, "{{name: {}, id: {}, type: {}", v.allocator->GetName(v.id), v.id,
                         r.type);
    // Binary and Ising variables hold no bounds, so only the others show them.
    if (r.type == libzel::VariableType::Integer || r.type == libzel::VariableType::Real) {
        if (r.lower_bound) {
            out = fmt::format_to(out, ", lower_bound: {}", *r.lower_bound);
        } else {
            out = fmt::format_to(out, ", lower_bound: -inf");
        }
        if (r.upper_bound) {
            out = fmt::format_to(out, ", upper_bound: {}", *r.upper_bound);
        } else {
            out = fmt::format_to(out, ", upper_bound: inf");
        }
    }
    *out++ = '}';
    if (form == libzel::detail::PrintFormat::Repr) *out++ = ')';
    return out;
}
