#include "libzel/numeric/matmul.hpp"

#include <stdexcept>
#include <string>
#include <vector>

#include "libzel/array/selection.hpp"
#include "libzel/format.hpp"

namespace libzel {
namespace {

const char kSignature[] = "(n?,k),(k,m?)->(n?,m?)";

const std::vector<std::size_t> &ShapeOf(const EinsumOperand &operand) {
    return std::visit([](const auto *a) -> const std::vector<std::size_t> & { return a->shape(); }, operand);
}

[[noreturn]] void ThrowCoreMismatch(std::size_t right, std::size_t left) {
    throw std::invalid_argument(Format("matmul: Input operand 1 has a mismatch in its core dimension 0, with gufunc "
                                       "signature {} (size {} is different from {})",
                                       kSignature, right, left));
}

// Letters for n axes from `first` on.
std::string Letters(char first, std::size_t n) {
    std::string s;
    for (std::size_t k = 0; k < n; ++k) s.push_back(static_cast<char>(first + k));
    return s;
}

}  // namespace

std::variant<Poly, PolyArray> MatMul(const EinsumOperand &a, const EinsumOperand &b) {
    const std::vector<std::size_t> &as = ShapeOf(a), &bs = ShapeOf(b);
    for (int i = 0; i < 2; ++i) {
        if ((i == 0 ? as : bs).empty())
            throw std::invalid_argument(Format("matmul: Input operand {} does not have enough dimensions (has 0, "
                                               "gufunc core with signature {} requires 1)",
                                               i, kSignature));
    }
    const std::size_t k_left = as.back();
    const std::size_t k_right = bs.size() == 1 ? bs[0] : bs[bs.size() - 2];
    if (k_left != k_right) ThrowCoreMismatch(k_right, k_left);
    // Batch axes broadcast from the right, extents 0 and 1 meeting at 0.
    const std::size_t a_batch = as.size() > 2 ? as.size() - 2 : 0, b_batch = bs.size() > 2 ? bs.size() - 2 : 0;
    for (std::size_t t = 1; t <= std::min(a_batch, b_batch); ++t) {
        const std::size_t x = as[a_batch - t], y = bs[b_batch - t];
        if (x != y && x != 1 && y != 1) throw std::invalid_argument("Invalid operand shapes");
    }
    const std::string left = as.size() == 1 ? "j" : "...ij";
    const std::string right = bs.size() == 1 ? "j" : "...jk";
    std::string out;
    if (as.size() > 1 || bs.size() > 1) out += "...";
    if (as.size() > 1) out += "i";
    if (bs.size() > 1) out += "k";
    return EinSumPolyArray(left + "," + right + "->" + out, {a, b});
}

std::variant<Poly, PolyArray> Dot(const EinsumOperand &a, const EinsumOperand &b) {
    const std::vector<std::size_t> &as = ShapeOf(a), &bs = ShapeOf(b);
    if (as.empty() || bs.empty()) return EinSumPolyArray(as.empty() ? ",...->..." : "...,->...", {a, b});
    if (as.size() == 1 && bs.size() == 1) {
        if (as[0] != bs[0]) ThrowCoreMismatch(bs[0], as[0]);
        return EinSumPolyArray("i,i->", {a, b});
    }
    const std::size_t a_axis = as.size() - 1, b_axis = bs.size() == 1 ? 0 : bs.size() - 2;
    if (as[a_axis] != bs[b_axis])
        throw std::invalid_argument(Format("shapes {} and {} not aligned: {} (dim {}) != {} (dim {})", FormatShape(as),
                                           FormatShape(bs), as[a_axis], a_axis, bs[b_axis], b_axis));
    // a: A.. z, b: B.. z [m]; the result keeps a's free axes, then b's.
    const std::string a_free = Letters('A', as.size() - 1);
    const std::string b_free = Letters('a', bs.size() == 1 ? 0 : bs.size() - 2);
    const std::string b_last = bs.size() == 1 ? "" : "Z";
    const std::string subscripts = a_free + "z," + b_free + "z" + b_last + "->" + a_free + b_free + b_last;
    return EinSumPolyArray(subscripts, {a, b});
}

}  // namespace libzel
