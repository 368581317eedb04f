#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "libzel/loader/model_files.hpp"
#include "libzel/poly/poly_arithmetic.hpp"
#include "libzel/loader/read_lp.hpp"
#include "libzel/poly/variable_allocator.hpp"

namespace libzel::loader {
namespace {

std::string ReadBack(const std::filesystem::path &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Strict conditions are written as v -/+ 1e-10, v moved by the constant;
// only where readers would take that as non-strict (an integer v, written
// terms that take only integer values) the nearest integer inside instead.
TEST(WriteLpTest, StrictConditionsInTheirWrittenForm) {
    lp::ReadResult r = lp::ReadLpModel("minimize\n b + c + n + x\nbinaries\n b c\ngenerals\n n\nend\n", "m.lp",
                                       PenaltyFormulation::Default);
    lp::LoadedModel &m = std::get<lp::LoadedModel>(r);
    const auto &alloc = m.generator.allocator();
    const Poly b(alloc, Symbols{0}), c(alloc, Symbols{1}), n(alloc, Symbols{2}), x(alloc, Symbols{3});
    ConstraintList list;
    Poly half_b = b;
    half_b *= 0.5;
    struct Case {
        Poly left;
        ConditionalOperator op;
        double right;
        std::string label, line;
    };
    const std::vector<Case> cases{
        // integer terms, v not an integer: v -/+ 1e-10
        {b + c + Poly(1.0), ConditionalOperator::LT, 2.5, "a", "a: 1 b + 1 c <= 1.4999999999\n"},
        {b + n, ConditionalOperator::GT, 1.0, "g", "g: 1 b + 1 n >= 2\n"},
        // a Real term: v -/+ 1e-10
        {b + x, ConditionalOperator::LT, 3.0, "r", "r: 1 b + 1 x <= 2.9999999999\n"},
        {b + x, ConditionalOperator::GT, 1.0, "s", "s: 1 b + 1 x >= 1.0000000001\n"},
        // integer terms, integer v: the nearest integer inside
        {b + c + Poly(1.0), ConditionalOperator::LT, 3.0, "e", "e: 1 b + 1 c <= 1\n"},
        {b + c + Poly(0.5), ConditionalOperator::LT, 2.5, "f", "f: 1 b + 1 c <= 1\n"},
        {b + n, ConditionalOperator::GT, 1.5, "k", "k: 1 b + 1 n >= 1.5000000001\n"},
        // a fractional coefficient: v -/+ 1e-10
        {half_b + c, ConditionalOperator::LT, 1.0, "t", "t: 0.5 b + 1 c <= 0.9999999999\n"},
    };
    for (const Case &k : cases) list.AppendMoved(Constraint(Conditional(k.left, k.op, k.right), nullptr, k.label));
    const Model model(Poly(*m.model.objective()), std::move(list));
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "vantrel_strict.lp";
    WriteLp(model, path, true);
    const std::string text = ReadBack(path);
    for (const Case &k : cases) EXPECT_NE(text.find(k.line), std::string::npos) << k.line << text;
    std::filesystem::remove(path);

    // QPLIB writes the same values into its constraint bounds.
    const std::filesystem::path qplib = std::filesystem::temp_directory_path() / "vantrel_strict.qplib";
    SaveQplib(model, qplib);
    const std::string records = ReadBack(qplib);
    EXPECT_NE(records.find("# lower bounds\n-2.0e+20\n3\n2 2\n4 1.0000000001\n7 1.5000000001\n"),
              std::string::npos)
        << records;
    EXPECT_NE(records.find("# upper bounds\n2.0e+20\n5\n1 1.4999999999\n3 2.9999999999\n5 1\n6 1\n8 0.9999999999\n"),
              std::string::npos)
        << records;
    std::filesystem::remove(qplib);
}

TEST(WriteLpTest, EmptyModelGivesSevenLines) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "vantrel_empty.lp";
    WriteLp(Model(), path, true);
    EXPECT_EQ(ReadBack(path), "Minimize\n0\nSubject To\nBounds\nBinaries\nGenerals\nEnd\n");
    std::filesystem::remove(path);
}

}  // namespace
}  // namespace libzel::loader
