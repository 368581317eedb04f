#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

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

// Strict conditions are written so that every reader's tolerance keeps them
// strict: the nearest integer inside for integer-valued sides, v -/+ 1e-10
// otherwise; both moved by the constant.
TEST(WriteLpTest, StrictConditionsInTheirWrittenForm) {
    lp::ReadResult r = lp::ReadLpModel("minimize\n b + c + n + x\nbinaries\n b c\ngenerals\n n\nend\n", "m.lp",
                                       PenaltyFormulation::Default);
    lp::LoadedModel &m = std::get<lp::LoadedModel>(r);
    const auto &alloc = m.generator.allocator();
    const Poly b(alloc, Symbols{0}), c(alloc, Symbols{1}), n(alloc, Symbols{2}), x(alloc, Symbols{3});
    ConstraintList list;
    list.AppendMoved(Constraint(Conditional(b + c + Poly(1.0), ConditionalOperator::LT, 2.5), nullptr, "a"));
    list.AppendMoved(Constraint(Conditional(b + n, ConditionalOperator::GT, 1.0), nullptr, "g"));
    list.AppendMoved(Constraint(Conditional(b + x, ConditionalOperator::LT, 3.0), nullptr, "r"));
    list.AppendMoved(Constraint(Conditional(b + x, ConditionalOperator::GT, 1.0), nullptr, "s"));
    const Model model(Poly(*m.model.objective()), std::move(list));
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "vantrel_strict.lp";
    WriteLp(model, path, true);
    const std::string text = ReadBack(path);
    EXPECT_NE(text.find("a: 1 b + 1 c <= 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("g: 1 b + 1 n >= 2\n"), std::string::npos) << text;
    EXPECT_NE(text.find("r: 1 b + 1 x <= 2.9999999999\n"), std::string::npos) << text;
    EXPECT_NE(text.find("s: 1 b + 1 x >= 1.0000000001\n"), std::string::npos) << text;
    std::filesystem::remove(path);

    // QPLIB writes the same values into its constraint bounds.
    const std::filesystem::path qplib = std::filesystem::temp_directory_path() / "vantrel_strict.qplib";
    SaveQplib(model, qplib);
    const std::string records = ReadBack(qplib);
    EXPECT_NE(records.find("# lower bounds\n-2.0e+20\n2\n2 2\n4 1.0000000001\n"), std::string::npos) << records;
    EXPECT_NE(records.find("# upper bounds\n2.0e+20\n2\n1 1\n3 2.9999999999\n"), std::string::npos) << records;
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
