// The library runs inside Python, which ignores SIGPIPE: a write to a
// connection its peer has closed fails with EPIPE and the request's error
// handling takes over. The tests run it the same way, or such a write (a
// request sent on a connection the test server just dropped) would end the
// whole test program.
#include <csignal>

namespace {

const bool sigpipe_ignored = [] { return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();

}  // namespace
