// What a thread holds that the rest of the program takes too, and where a
// cancel may end it.
//
// A host may end a thread in the middle of a call into the library (another
// library's pthread_exit in host code that the call runs, or a
// pthread_cancel), and the Python module parks such a thread for good at the
// first frame of ours that the ending unwind reaches, before any destructor
// of ours has run. The rest of the program must find it holding nothing.
//
// Invariants:
// 1. A lock, turn or claim that a thread may hold while host code runs or at
//    a cancellation point enters this thread's record for as long as it is
//    held (ThreadHold). A thread that will never leave its frames lets go of
//    every entry, newest first (LetGoOfThreadHolds). Each entry's state stays
//    sound when it is let go there: the holder has not yet changed it, or
//    the change is whole. Letting go takes no lock that a thread may hold
//    where it can be ended (only the short locks of a table or a queue).
// 2. A cancel acts only where the thread holds nothing of the library's or
//    the host's: the host's wait hooks take a pending cancel once they have
//    let go of the host lock, and none while they take it back. A wait that
//    holds a lock of ours (a condition wait) or an entry that the exit waits
//    for defers cancels for its length (CancelsDeferred).
#pragma once

namespace libzel {

// One entry of this thread's record, for the scope's lifetime. Entries are
// made and ended on their own thread, innermost last.
class ThreadHold {
  public:
    using Release = void (*)(void *held) noexcept;

    ThreadHold(Release release, void *held) noexcept;
    ~ThreadHold();
    ThreadHold(const ThreadHold &) = delete;
    ThreadHold &operator=(const ThreadHold &) = delete;

  private:
    friend void LetGoOfThreadHolds() noexcept;

    Release release_;
    void *held_;
    ThreadHold *outer_;
};

// Lets go of every entry of this thread's record, newest first; for a
// thread whose frames will never run their cleanups. Once only.
void LetGoOfThreadHolds() noexcept;

// A pending cancel does not act for the scope's lifetime; the state before
// comes back after it (a scope inside one that defers still defers).
class CancelsDeferred {
  public:
    CancelsDeferred() noexcept;
    ~CancelsDeferred();
    CancelsDeferred(const CancelsDeferred &) = delete;
    CancelsDeferred &operator=(const CancelsDeferred &) = delete;

  private:
    int previous_;
};

// Where the thread holds nothing: a pending cancel acts here, unless a scope
// defers it.
void TakePendingCancel();

}  // namespace libzel
