#include "libzel/process/thread_start.hpp"

#include <pthread.h>

namespace libzel {
namespace {

// Sent to the process from outside or by a timer, and all of them may have
// a handler in the host. SIGKILL and SIGSTOP cannot be blocked; real-time
// signals are left alone (libraries send them to chosen threads).
constexpr int kHostSignals[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1, SIGUSR2, SIGALRM,
                                SIGVTALRM, SIGPROF, SIGCHLD, SIGCONT, SIGTSTP, SIGTTIN, SIGTTOU,
                                SIGWINCH, SIGURG,  SIGIO,     SIGPWR};

thread_local bool library_thread = false;

}  // namespace

bool IsLibraryThread() noexcept { return library_thread; }

void detail::MarkLibraryThread() noexcept { library_thread = true; }

sigset_t HostSignals() noexcept {
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number : kHostSignals) sigaddset(&set, signal_number);
    return set;
}

bool BlocksHostSignals() noexcept {
    sigset_t current;
    if (pthread_sigmask(SIG_BLOCK, nullptr, &current) != 0) return false;
    for (int signal_number : kHostSignals) {
        if (sigismember(&current, signal_number) != 1) return false;
    }
    return true;
}

HostSignalsBlocked::HostSignalsBlocked() noexcept {
    const sigset_t blocked = HostSignals();
    // Fails only for a bad argument: the mask then stays as it was.
    if (pthread_sigmask(SIG_BLOCK, &blocked, &saved_) != 0) pthread_sigmask(SIG_BLOCK, nullptr, &saved_);
}

HostSignalsBlocked::~HostSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

}  // namespace libzel
