// Calls that Ctrl+C can end: the work runs on a thread of its own while the
// caller waits in 16 ms slices, delivers the log messages and warnings the
// work queued (on a thread that may), and looks at the host's pending signals, at the stop of its
// parallel job, and (the core alone) at the flag that OnSigint sets.
// Each slice is a BlockingWait: the host's other threads run meanwhile, and
// the caller takes the host lock back only to deliver and to look.
//
// Invariants:
//   1. A host that runs its own signal handlers (WaitHooks::check_signals;
//      Python) keeps its SIGINT handling: Ctrl+C does what the program's
//      handler does, on the thread where the host runs it, and a call ends
//      only with what that handler raises. Without one (the core alone),
//      while at least one call is in progress SIGINT is handled by OnSigint;
//      the first call saves the handler in place (the whole sigaction record)
//      and the last one puts it back and clears the flag. A fork() child
//      starts with no call in progress: the saved handler back, the flag clear.
//   2. A worker thread object is never destroyed while joinable: it is
//      joined, or (interrupted work without a cancel hook) detached.
//   3. Interrupted work with a cancel hook is cancelled and joined before
//      the interruption leaves, so it may refer to the caller's objects.
//      Work without one is given up and runs to its end on its own: it must
//      own everything it uses (capture by value or shared_ptr).
//   4. Whether or not there is a hook, every request that the work makes
//      (request_stop.hpp) is stopped when the call is interrupted or fails.
//   5. Work run on the calling thread (no thread could start) is watched by
//      its own waits: a request looks at the host's signals and the job's
//      stop between two slices and ends with what they raise.
//   6. A call that an interruption ends hands its queued messages over, then
//      lets the interruption out (LeaveWithOwnMessages); work it gives up
//      logs nothing from then on.
//   7. Within a parallel job, an interruption stops every job of the
//      enclosing calls (StopJobsOfEnclosingCalls) before the call waits for
//      its own work to end or hands its messages over.
#pragma once

#include <atomic>
#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "libzel/client/request_stop.hpp"
#include "libzel/client/secret_mask.hpp"
#include "libzel/process/blocking_wait.hpp"
#include "libzel/process/caught.hpp"
#include "libzel/process/job_stop.hpp"
#include "libzel/process/keyboard_interrupt.hpp"
#include "libzel/process/log.hpp"
#include "libzel/process/sigint_guard.hpp"
#include "libzel/process/thread_start.hpp"
#include "libzel/process/uncancellable_wait.hpp"

namespace libzel {
namespace detail {

// What the worker owns: the work and the promise of its result.
template <typename Work, typename Result>
struct InterruptibleTask {
    Work work;
    std::promise<Result> promise;
    std::exception_ptr failure;  // also in the promise; read only by the thread that ran it

    void Run() {
        try {
            if constexpr (std::is_void_v<Result>) {
                work();
                promise.set_value();
            } else {
                promise.set_value(work());
            }
        } catch (...) {
            failure = CaughtException();
            promise.set_exception(failure);
        }
    }
};

struct NoCancel {
    void operator()() const noexcept {}
};

// One slice of the wait for the work; once it is done, its thread is joined
// in the same slice (a join is a wait too).
template <typename Result>
bool WaitSlice(const std::future<Result> &future, std::thread &worker) {
    BlockingWait wait;
    if (future.wait_for(kWaitSlice) != std::future_status::ready) return false;
    worker.join();
    return true;
}

template <typename Work, typename Cancel>
auto RunInterruptibleImpl(Work work, Cancel cancel) -> std::invoke_result_t<Work &> {
    using Result = std::invoke_result_t<Work &>;
    using Task = InterruptibleTask<Work, Result>;
    constexpr bool kCancellable = !std::is_same_v<Cancel, NoCancel>;

    SigintGuard guard;
    // A Ctrl+C that came before the guard is Python's pending signal: it
    // stops the call before the work starts, as one after it does.
    CheckHostSignals();
    if (StopRequested()) throw KeyboardInterrupt("KeyboardInterrupt");
    auto task = std::make_shared<Task>(Task{std::move(work), {}, {}});
    std::future<Result> future = task->promise.get_future();
    auto requests = std::make_shared<RequestStop>();
    // Set when the call gives the work up on an interruption: what it logs
    // from then on is dropped.
    auto given_up = std::make_shared<std::atomic<bool>>(false);
    // The worker's messages are this call's: the caller hands them over in
    // its slices and before it leaves; what work left running after an error
    // logs once the call has ended goes to whoever delivers next. On a pool
    // worker they stay its job's, for the job's caller.
    const MessageCall call;
    std::thread worker;
    try {
        worker = StartThread([task, requests, given_up, owner = CurrentMessageOwner(), secrets = SecretsInForce()] {
            const MessageOwnerScope scope(owner);
            // The caller's masks hide the secrets in what the work quotes.
            const SecretScope masks(secrets);
            const DropMessagesOnceGivenUp drop(*given_up);
            const RequestStopScope stop(requests);
            task->Run();
        });
    } catch (const std::system_error &) {
        // No thread to be had (a process limit): the work runs below.
    }
    if (!worker.joinable()) {
        // A cancel hook cannot be called on the thread that it would stop:
        // the work's requests look at Ctrl+C themselves (invariant 5).
        {
            const RequestStopScope stop(requests);
            // Its requests hold what the exit and other threads wait for: a
            // cancel acts once the work is done.
            const UncancellableWait wait;
            task->Run();
        }
        // A request that Ctrl+C ended leaves with what the host raised; the
        // call's other jobs stop before its queued messages go out.
        std::exception_ptr interruption;
        if (StopRequested()) {
            interruption = std::make_exception_ptr(KeyboardInterrupt("KeyboardInterrupt"));
        } else if (IsInterruption(task->failure)) {
            interruption = task->failure;
        }
        if (interruption) {
            StopJobsOfEnclosingCalls();
            LeaveWithOwnMessages(interruption);
        }
        FlushPendingOutputs();
        return future.get();
    }

    // Stops the work on the call's failure or interruption: a hook's work is
    // waited for, other work is given up. An interruption stops the other
    // jobs of a parallel call first: this work may take a while to end.
    const auto end_work = [&](bool interrupted) {
        if (interrupted) StopJobsOfEnclosingCalls();
        requests->Stop();
        if constexpr (kCancellable) {
            // The hook may miss a request that is just connecting: repeat it
            // until the work has ended.
            do {
                cancel();
            } while (!WaitSlice(future, worker));
        } else {
            if (interrupted) given_up->store(true, std::memory_order_release);
            worker.detach();
        }
    };
    while (!StopRequested()) {
        if (WaitSlice(future, worker)) {
            FlushPendingOutputs();
            return future.get();
        }
        std::exception_ptr failure;
        try {
            CheckHostSignals();
            FlushPendingOutputs();
        } catch (...) {
            failure = CaughtException();
        }
        if (failure) {
            // A sink failed (a warning turned into an error), or a signal
            // handler raised: the work ends as on Ctrl+C, then the failure
            // leaves, after the call's messages. The wait comes after the
            // handler has been left.
            end_work(IsInterruption(failure) || StopRequested());
            LeaveWithOwnMessages(failure);
        }
    }
    end_work(true);
    // Ctrl+C: the call's queued messages go out, then the interruption.
    LeaveWithOwnMessages(std::make_exception_ptr(KeyboardInterrupt("KeyboardInterrupt")));
}

}  // namespace detail

// Runs `work` on a thread of its own and returns its result or rethrows its
// exception; on Ctrl+C throws what the host's signal handlers raise, or
// KeyboardInterrupt (the core alone, or the stop of the thread's job). When
// no thread can be started, the work runs on the calling thread. Without a
// cancel hook, the work must own what it uses (invariant 3).
template <typename Work>
auto RunInterruptible(Work work) -> std::invoke_result_t<Work &> {
    return detail::RunInterruptibleImpl(std::move(work), detail::NoCancel{});
}

// The same, with a hook that makes the work end early (HttpClient::Stop);
// on Ctrl+C the hook is called and the work is waited for before the
// interruption is thrown, so the work may refer to the caller's objects.
template <typename Work, typename Cancel>
auto RunInterruptible(Work work, Cancel cancel) -> std::invoke_result_t<Work &> {
    return detail::RunInterruptibleImpl(std::move(work), std::move(cancel));
}

// Waits `duration` (capped at about 31 years: a longer wait would overflow
// the clock and end at once); Ctrl+C ends it at once with KeyboardInterrupt.
void SleepInterruptibly(std::chrono::duration<double, std::milli> duration);

}  // namespace libzel
