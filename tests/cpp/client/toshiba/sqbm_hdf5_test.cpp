#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../constraint/constraint_support.hpp"
#include "../../forked_child.hpp"
#include "libzel/client/toshiba/sqbm_hdf5.hpp"
#include "libzel/poly/poly_arithmetic.hpp"

namespace libzel {
namespace detail::h5 {
// The lock every HDF5 call of the core is made under (hdf5_file.hpp, whose
// HDF5 headers this test program does not see).
std::mutex &HdfMutex();
}  // namespace detail::h5

namespace {

using namespace libzel::testing;

TEST(SqbmHdf5, SameProblemSameBytes) {
    Binaries b;
    const Poly p = 2.0 * (b.q0 * b.q2) + b.q1 + (-5.0);
    const auto first = detail::WriteQuboHdf5(p, false, true, ObjectiveFormat::Auto);
    EXPECT_EQ(first.body.substr(0, 8), std::string("\x89HDF\r\n\x1a\n", 8));
    EXPECT_EQ(first.offset, -5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(detail::WriteQuboHdf5(p, false, true, ObjectiveFormat::Auto).body, first.body);
}

// A fork while another thread writes: the fork waits for the write, and
// the child, which has no such thread, writes a file of its own. The writer
// holds the lock until the fork's hook waits for it, and ends only after
// the fork.
TEST(SqbmHdf5, ForkedChildBuildsWhileAnotherThreadBuilds) {
    HeldUntilForkWaits writer(detail::h5::HdfMutex());  // as a write in progress holds it
    const pid_t child = ForkChild([] {
        Binaries b;
        const Poly p = 2.0 * (b.q0 * b.q1) + b.q2;
        return detail::WriteQuboHdf5(p, false, false, ObjectiveFormat::Auto).body.empty() ? 1 : 0;
    });
    writer.Forked();
    EXPECT_TRUE(writer.LetGoForAWaiter()) << "the fork never waited for the lock the writer held";
    EXPECT_TRUE(ExitedCleanly(child));
}

TEST(SqbmHdf5, BuildsOnManyThreadsAtOnce) {
    auto allocator = MakeAllocator(std::vector<VariableType>(40, VariableType::Binary));
    std::vector<Poly> polys;
    for (int k = 0; k < 8; ++k) {
        Poly p = (k + 1.0) * (Var(allocator, 0) * Var(allocator, static_cast<IndexType>(k + 1)));
        for (IndexType i = 2; i < 40; ++i) p += double(i + k) * (Var(allocator, i) * Var(allocator, i - 1));
        polys.push_back(std::move(p));
    }
    std::vector<std::string> alone;
    for (const Poly &p : polys) alone.push_back(detail::WriteQuboHdf5(p, true, true, ObjectiveFormat::Sparse).body);
    std::vector<std::string> together(polys.size());
    std::vector<std::thread> threads;
    for (std::size_t k = 0; k < polys.size(); ++k) {
        threads.emplace_back([&, k] {
            for (int r = 0; r < 5; ++r)
                together[k] = detail::WriteQuboHdf5(polys[k], true, true, ObjectiveFormat::Sparse).body;
        });
    }
    for (auto &t : threads) t.join();
    EXPECT_EQ(together, alone);
}

TEST(SqbmHdf5, ChecksUnlessConverted) {
    Binaries b;
    EXPECT_EQ(MessageOf([&] { detail::WriteQuboHdf5(Poly() + 1.0, false, true, ObjectiveFormat::Auto); }),
              "No variable appears in the objective function or in the constraints. Give ToshibaSQBM2Client a model "
              "that has a variable with a coefficient that is not 0");
    EXPECT_EQ(MessageOf([&] { detail::WriteQuboHdf5(b.q0 * b.q1 * b.q2, false, true, ObjectiveFormat::Auto); }),
              "the degree of the objective polynomial is too high to solve. A binary quadratic polynomial or binary "
              "matrix is required.");
    // Converted: a model without terms still makes a file.
    EXPECT_FALSE(detail::WriteQuboHdf5(Poly(), true, true, ObjectiveFormat::Auto).body.empty());
}

}  // namespace
}  // namespace libzel
