/*
 * Checks which models count as trivial, and how the loop over solve attempts deals with errors,
 * interrupts and stops. The trivial checks build small models whose objective or constraint range
 * alone decides the outcome. The attempt tests run lambdas that throw or count their calls, then
 * compare what ran with what was logged. Their fixture swaps the process-wide log sink for one
 * that records entries, and puts the default back after each test.
 */
#include "libzel/solve/attempts.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "../constraint/constraint_support.hpp"
#include "../poly/warning_capture.hpp"
#include "libzel/constraint/conditional.hpp"
#include "libzel/constraint/constraint.hpp"
#include "libzel/process/job_stop.hpp"
#include "libzel/process/log.hpp"

namespace libzel::testing {
namespace {

using Op = ConditionalOperator;

// The range is handed to the constraint as given, not worked out from the polynomial, so a row can
// probe ends that lie just beside a bound. The lower value matters to the BW rows; the others
// leave it at 0.
struct TrivialCase {
    Op op;
    double lower;
    double right;
    LhsRange range;
    bool trivial;
};

// The objective is the constant 3, so the constraint alone decides whether the model is trivial.
Model ConstantWith(const Poly &left, const TrivialCase &c) {
    auto constraint = std::make_shared<Constraint>(Conditional(left, c.op, c.lower, c.right), c.range, nullptr, "");
    return Model(std::make_shared<Poly>(nullptr, 3.0), constraint);
}

// Ranges that miss the bound make the constraint warn when built.
class TrivialModelTest : public WarningCapture, public ::testing::WithParamInterface<TrivialCase> {};

TEST_P(TrivialModelTest, RangeDecidesTheConstraint) {
    Binaries b;
    EXPECT_EQ(detail::IsTrivialModel(ConstantWith(b.q0 + b.q1, GetParam())), GetParam().trivial);
}

// A constraint is trivial when its whole range satisfies it. EQ allows a small tolerance: an end
// 5e-11 off the bound passes, one 1e-9 off does not. LE has none, so a top of 2 + 1e-12 against 2
// fails. LT and GT are strict: a top of 2 is not below 2, but 1.5 is. BW needs both ends inside,
// so a lower bound of 0.5 fails a range that starts at 0. Without a range nothing is proved.
INSTANTIATE_TEST_SUITE_P(
    Operators, TrivialModelTest,
    ::testing::Values(TrivialCase{Op::EQ, 0, 2, std::pair{2.0, 2.0}, true},
                      TrivialCase{Op::EQ, 0, 2 + 1e-9, std::pair{2.0, 2.0}, false},
                      TrivialCase{Op::EQ, 0, 2, std::pair{2.0, 2.0 + 5e-11}, true},
                      TrivialCase{Op::EQ, 0, 2, std::pair{1.0, 2.0}, false},
                      TrivialCase{Op::LE, 0, 2, std::pair{0.0, 2.0}, true},
                      TrivialCase{Op::LE, 0, 2, std::pair{0.0, 2.0 + 1e-12}, false},
                      TrivialCase{Op::LT, 0, 2, std::pair{0.0, 2.0}, false},
                      TrivialCase{Op::LT, 0, 2, std::pair{0.0, 1.5}, true},
                      TrivialCase{Op::GE, 0, 1, std::pair{1.0, 2.0}, true},
                      TrivialCase{Op::GT, 0, 1, std::pair{1.0, 2.0}, false},
                      TrivialCase{Op::GT, 0, 1, std::pair{1.5, 2.0}, true},
                      TrivialCase{Op::BW, 0, 2, std::pair{0.0, 2.0}, true},
                      TrivialCase{Op::BW, 0.5, 2, std::pair{0.0, 2.0}, false},
                      TrivialCase{Op::LE, 0, 5, std::nullopt, false}));

// Without constraints the objective decides: a constant or a default model is trivial, while any
// term with a variable is not, even beside a constant.
TEST(TrivialModel, ObjectiveMustBeConstant) {
    Binaries b;
    EXPECT_TRUE(detail::IsTrivialModel(Model()));
    EXPECT_TRUE(detail::IsTrivialModel(Model(Poly(b.allocator, 4.0), ConstraintList{})));
    EXPECT_FALSE(detail::IsTrivialModel(Model(b.q0 + 1.0, ConstraintList{})));
    EXPECT_FALSE(detail::IsTrivialModel(Model(Poly(b.q1), ConstraintList{})));
}

class AttemptsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        LoggingOutput = [this](LogLevel level, std::string message) {
            logs.push_back({level, std::move(message)});
            return true;
        };
    }
    // The recording sink holds a pointer to this fixture, so it must be gone before the fixture is
    // destroyed.
    void TearDown() override { LoggingOutput = DefaultLogSink; }

    struct Entry {
        LogLevel level;
        std::string message;
    };
    std::vector<Entry> logs;
};

TEST_F(AttemptsTest, RuntimeErrorsAreLoggedAndCounted) {
    std::vector<std::uint64_t> done;
    detail::RunAttempts(3, false, [&](std::uint64_t i) {
        // Attempt 1 throws before it is noted, so 0 and 2 remain, which shows that the loop went
        // on after the failure.
        if (i == 1) throw std::runtime_error("service down");
        done.push_back(i);
    });
    EXPECT_EQ(done, (std::vector<std::uint64_t>{0, 2}));
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].level, LogLevel::error);
    // The line carries the zero-based index of the attempt and names the error type in Python's
    // style.
    EXPECT_EQ(logs[0].message, "solve 1: RuntimeError: service down");
}

// A failed attempt's line is handed over once its handler is left: the sink
// may run host code that waits, and the host may end the thread there,
// which it cannot do while an exception is being handled.
TEST_F(AttemptsTest, AFailedAttemptIsLoggedOutsideItsHandler) {
    // Starts as true, so the test also fails if the sink is never called.
    bool inside_a_handler = true;
    LoggingOutput = [&](LogLevel, std::string) {
        // The current exception is non-null only while this thread is handling one.
        inside_a_handler = std::current_exception() != nullptr;
        return true;
    };
    detail::RunAttempts(1, false, [](std::uint64_t) { throw std::runtime_error("service down"); });
    EXPECT_FALSE(inside_a_handler);
}

TEST_F(AttemptsTest, SingleAttemptRethrowsAndOtherErrorsEndTheLoop) {
    // With the flag set, the runtime error reaches the caller instead of the log; the empty log
    // checked at the end covers this call too.
    EXPECT_THROW(detail::RunAttempts(1, true, [](std::uint64_t) { throw std::runtime_error("x"); }),
                 std::runtime_error);
    int calls = 0;
    // std::invalid_argument is not a std::runtime_error, so it leaves at the first of the three
    // attempts even with the flag off.
    EXPECT_THROW(detail::RunAttempts(3, false,
                                     [&](std::uint64_t) {
                                         ++calls;
                                         throw std::invalid_argument("bad request");
                                     }),
                 std::invalid_argument);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(logs.empty());
}

TEST_F(AttemptsTest, KeyboardInterruptEndsTheLoopUncounted) {
    int calls = 0;
    // The interrupt must pass through the handling that swallows runtime errors, or Ctrl+C would
    // cost one attempt and the loop would go on.
    EXPECT_THROW(detail::RunAttempts(3, false,
                                     [&](std::uint64_t) {
                                         ++calls;
                                         throw KeyboardInterrupt("KeyboardInterrupt");
                                     }),
                 KeyboardInterrupt);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(logs.empty());
}

// A parallel job whose call has left on Ctrl+C starts no further attempt,
// whenever the stop comes: the attempts made before it stand.
class AttemptsAfterAStop : public AttemptsTest, public ::testing::WithParamInterface<int> {};

TEST_P(AttemptsAfterAStop, EndTheLoopWithKeyboardInterrupt) {
    const int stop_after = GetParam();
    std::atomic<bool> stop{stop_after == 0};
    // RunAttempts takes no stop argument; this scope makes the flag known to it. It is declared
    // after the flag, so it ends before the flag does.
    const detail::JobStopScope scope(stop);
    int calls = 0;
    try {
        detail::RunAttempts(5, false, [&](std::uint64_t) {
            // The count is at least 1 here, so the case 0 relies on the flag's initial value and
            // expects no call at all. For 3, the third attempt sets the flag and still completes,
            // and the fourth never starts.
            if (++calls == stop_after) stop = true;
        });
        ADD_FAILURE() << "no KeyboardInterrupt";
    } catch (const KeyboardInterrupt &e) {
        EXPECT_STREQ(e.what(), "KeyboardInterrupt");
    }
    EXPECT_EQ(calls, stop_after);
    EXPECT_TRUE(logs.empty());
}

INSTANTIATE_TEST_SUITE_P(StopAfter, AttemptsAfterAStop, ::testing::Values(0, 1, 3));

// Small counts are reserved in full, and a huge one is held to 1024, so the requested number of
// solves cannot by itself demand a huge allocation.
TEST(Attempts, ReservationsAreCapped) {
    EXPECT_EQ(detail::ReservedAttempts(0), 0u);
    EXPECT_EQ(detail::ReservedAttempts(3), 3u);
    EXPECT_EQ(detail::ReservedAttempts(std::uint64_t{1} << 62), 1024u);
}

}  // namespace
}  // namespace libzel::testing
