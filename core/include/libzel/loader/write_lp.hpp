// The LP writer: the subset of the LP format that the LP reader accepts,
// tokens separated by blanks and lines broken between tokens at 999
// characters.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "libzel/poly/poly.hpp"

namespace libzel::loader {

class LpLineWriter {
  public:
    explicit LpLineWriter(std::ostream &out, std::int64_t max_length = 999) : max_length_(max_length), out_(out) {}

    void Write(std::string_view text);
    void Space();
    void EndLine();

  private:
    void Emit(std::string_view line);

    std::int64_t max_length_;
    std::int64_t length_ = 0;
    std::ostream &out_;
    std::string line_;
};

void WriteLpExpression(LpLineWriter &writer, const Poly &poly, bool is_objective);

}  // namespace libzel::loader
