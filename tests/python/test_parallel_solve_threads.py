"""parallel_solve beside other threads: scripts that end while daemon threads
solve, a client's own interruption, Ctrl+C while a call fails, calls and
loops that never wait behind another call's jobs, jobs where the system
starts no further thread, and the signals that the module's threads leave
to Python's. Each case runs in a child process with a time limit, against
the engine peer."""

import inspect
import os
import platform
import shutil
import signal
import subprocess
import time

import pytest

import engine_peer
from helpers import FUTEX_SYSCALL, next_line, read_proc
from test_interruptible import fail_child, run_child, wait_for
from test_parallel_solve import communicate_or_fail, stack_codes

# Seconds that a wait of the test or of a child may last: guards only, the
# order of events comes from signs. A child's own waits end first, so that
# the test fails with what the child never saw.
GUARD = 90
CHILD_GUARD = 30

# The number /proc/<pid>/task/<tid>/syscall begins with while that thread
# waits in poll(): x86-64's own, else the generic table's ppoll (aarch64,
# riscv64 have no poll).
POLL_SYSCALL = "7" if platform.machine() == "x86_64" else "73"

MODEL = """
import os, sys, threading, time, random, vantrel
x = vantrel.VariableGenerator().array("Binary", 2)
m = vantrel.Model(x[0] - x[1])
y = vantrel.VariableGenerator().array("Binary", 3)
m3 = vantrel.Model(y[0] - y[1] + y[2])  # the engine peer answers three values
class Reply:
    _solutions = [([1, 0], 0.0)]
    _response_time = _execution_time = 0.0
"""

# A child's own waits: each has a deadline, and one that runs out ends the
# child at once with status 4, naming on its error output what never happened.
CHILD_WAITS = f"""
def give_up(never):
    sys.stderr.write(f"{{never}} (within {CHILD_GUARD} s)\\n")
    sys.stderr.flush()
    os._exit(4)
def wait_until(condition, never):
    end = time.monotonic() + {CHILD_GUARD}
    while not condition():
        if time.monotonic() > end:
            give_up(never)
        time.sleep(0.001)
"""

# The peer's side for a child: how many requests for a path it has received
# (and holds, for answers scripted with "hold"), and the release of them.
PEER_CONTROL = CHILD_WAITS + """
import json, urllib.request
def requests_for(path):
    with urllib.request.urlopen(PEER_URL + "/__peer__/requests", timeout=10) as answer:
        return sum(r["path"] == path for r in json.load(answer)["requests"])
def wait_for_requests(path, count):
    wait_until(lambda: requests_for(path) >= count, f"the peer never had {count} requests for {path}")
def release():
    urllib.request.urlopen(PEER_URL + "/__peer__/release", data=b"{}", timeout=10).read()
"""


def peer_control(peer):
    """PEER_CONTROL for a child of the test that uses `peer`."""
    return PEER_CONTROL.replace("PEER_URL", repr(peer.url))


# Where a child's threads are. `watch_calls(callables, *codes)` has
# sys.monitoring tell which thread is inside a call of one of `callables`
# made from one of `codes` (from its start to its return or raise);
# `in_the_call(thread)` then holds for a thread inside such a call whose own
# Python code is no longer running: it sleeps on a lock or a condition in the
# kernel (the module's wait), or a Python function that the call runs is on
# top of its stack (a client's solve). A Python handler or hook of the call
# shows as on top too: a sign that needs the module's wait checks the top
# frame itself (`top_code`).
WHERE_THREADS_ARE = CHILD_WAITS + f"""
_watched = []
_inside = {{}}
def _called(code, offset, callable, arg0):
    if any(callable is c for c in _watched):
        _inside[threading.get_ident()] = code
def _left(code, offset, callable, arg0):
    if any(callable is c for c in _watched):
        _inside.pop(threading.get_ident(), None)
def watch_calls(callables, *codes):
    _watched.extend(callables)
    tool = next(i for i in range(6) if sys.monitoring.get_tool(i) is None)
    sys.monitoring.use_tool_id(tool, "the test's watch of calls")
    events = sys.monitoring.events
    sys.monitoring.register_callback(tool, events.CALL, _called)
    sys.monitoring.register_callback(tool, events.C_RETURN, _left)
    sys.monitoring.register_callback(tool, events.C_RAISE, _left)
    for code in codes:
        sys.monitoring.set_local_events(tool, code, events.CALL | events.C_RETURN | events.C_RAISE)
def sleeps_on_a_futex(thread):
    task = f"/proc/self/task/{{thread.native_id}}"
    try:
        with open(f"{{task}}/stat") as stat, open(f"{{task}}/syscall") as syscall:
            # The state follows the command's closing parenthesis.
            return stat.read().rsplit(")", 1)[1].split()[0] == "S" and syscall.read().split()[0] == {FUTEX_SYSCALL!r}
    except (OSError, IndexError):  # the thread has ended
        return False
def top_code(thread):
    frame = sys._current_frames().get(thread.ident)
    return frame and frame.f_code
def in_the_call(thread):
    caller = _inside.get(thread.ident)
    return caller is not None and (top_code(thread) is not caller or sleeps_on_a_futex(thread))
"""


def line_of(child, never, timeout=GUARD):
    """The child's next line; a child that has not printed one after
    `timeout` seconds, or ends first, fails the test with `never`."""
    line = next_line(child, never, timeout)
    if not line:
        fail_child(child, f"{never}: the child ended first")
    return line


def wait_for_peer(peer, child, count, path=engine_peer.SYNC):
    """Returns once the peer has received `count` requests for `path`."""
    wait_for(child, lambda: sum(r.path == path for r in peer.requests()) >= count,
             f"the peer never had {count} requests for {path}")


def thread_stat(child, tid):
    """The fields of the stat of the child's thread `tid` after its command:
    () once it has gone."""
    try:
        return read_proc(f"/proc/{child.pid}/task/{tid}/stat").rsplit(")", 1)[1].split()
    except (OSError, IndexError):
        return ()


def thread_polls(child, tid):
    """Whether the child's thread `tid` sleeps in poll(): a socket wait."""
    try:
        in_poll = read_proc(f"/proc/{child.pid}/task/{tid}/syscall").split()[0] == POLL_SYSCALL
    except (OSError, IndexError):
        return False
    return in_poll and thread_stat(child, tid)[:1] == ["S"]


def main_thread_cpu(child):
    """The seconds of processor time that the child's main thread has used."""
    fields = thread_stat(child, child.pid)
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK") if fields else 0.0


# A thread of the child that prints "in the wait" once the main thread's
# client has raised (`raised` is set), no frame of that client is left on
# the main thread's stack and the main thread sleeps in the call's own wait:
# inside parallel_solve, with the script's frame on top. The call's own code
# has the client's error then, and waits for its other jobs.
AFTER_THE_CLIENT_RAISED = WHERE_THREADS_ARE + """
raised = threading.Event()
script = sys._getframe().f_code
watch_calls([vantrel.parallel_solve], script)
def tell_once_the_call_has_the_error(client_code):
    main = threading.main_thread()
    # Longer than the client's own waits: the first to give up names what
    # never happened.
    if not raised.wait(2 * {CHILD_GUARD}):
        give_up("the client never raised")
    wait_until(lambda: (client_code not in stack_codes(sys._current_frames()[main.ident])
                        and top_code(main) is script and in_the_call(main)),
               "the call never waited once its client had raised")
    print("in the wait", flush=True)
""".replace("{CHILD_GUARD}", str(CHILD_GUARD)) + inspect.getsource(stack_codes)


def words_of(child, timeout=GUARD, never="the child did not end"):
    """The words the child printed once it has ended with status 0; a child
    still running after `timeout` seconds fails the test with `never`."""
    out, err = communicate_or_fail(child, timeout, never)
    assert child.returncode == 0, err
    return out.split()


# Workers start the held jobs while the exit runs: nothing they read may have
# been destroyed by then.
HELD_JOBS = """
        engine = vantrel.VantrelAEClient("tok", URL)
        limits = iter([1, 2, 4, 1])
        def loop():
            limit = next(limits)
            while True:
                vantrel.parallel_solve([m3] * 64, engine, concurrency=limit)
    """

ENDING_SCRIPTS = {
    "python clients that sometimes raise": """
        class Flaky:
            acceptable_degrees = vantrel.AcceptableDegrees({"Binary": "Quadratic"})
            def solve(self, objective, constraints, dry_run):
                time.sleep(random.uniform(0, 0.004))
                if random.random() < 0.5:
                    raise ValueError("flaky")
                return Reply()
        def loop():
            while True:
                try:
                    vantrel.parallel_solve([m] * 16, Flaky())
                except ValueError:
                    pass
    """,
    "native jobs held behind a concurrency limit": HELD_JOBS,
    # Each job opens its own TLS connection, OpenSSL's state included.
    "native jobs over TLS held behind a concurrency limit": HELD_JOBS.replace("URL", "TLS_URL"),
    "native clients, one failing beside slower ones": """
        slow = vantrel.VantrelAEClient("tok", URL)
        failing = vantrel.ToshibaSQBM2Client()  # no url: its job fails the call
        def loop():
            while True:
                try:
                    vantrel.parallel_solve([m3] * 4, [failing] + [slow] * 3)
                except ValueError:
                    pass
    """,
}


# Keeps the process a while after the static destructors have run, as a slow
# exit would, and ends it with status 3 when a thread then opens, writes or
# reads a socket: the HTTP library's statics are destroyed by then.
WATCHED_EXIT_C = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdatomic.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static atomic_int destroyed;

static void *next(const char *name) {
    if (atomic_load(&destroyed)) {
        static const char text[] = "a socket was used after the exit destroyed the statics: ";
        write(2, text, sizeof text - 1);
        write(2, name, strlen(name));
        write(2, "\n", 1);
        _exit(3);
    }
    return dlsym(RTLD_NEXT, name);
}

int connect(int fd, const struct sockaddr *address, socklen_t length) {
    return ((int (*)(int, const struct sockaddr *, socklen_t))next("connect"))(fd, address, length);
}

ssize_t send(int fd, const void *data, size_t length, int flags) {
    return ((ssize_t (*)(int, const void *, size_t, int))next("send"))(fd, data, length, flags);
}

ssize_t recv(int fd, void *data, size_t length, int flags) {
    return ((ssize_t (*)(int, void *, size_t, int))next("recv"))(fd, data, length, flags);
}

__attribute__((destructor)) static void linger(void) {
    atomic_store(&destroyed, 1);
    usleep(300000);
}
"""


def preload_library(folder, name, source):
    """Builds `source` into a library for LD_PRELOAD in `folder`."""
    compiler = shutil.which("cc")
    if compiler is None:
        pytest.skip("no C compiler")
    (folder / f"{name}.c").write_text(source)
    library = folder / f"{name}.so"
    subprocess.run([compiler, "-shared", "-fPIC", "-O2", "-o", str(library), str(folder / f"{name}.c"), "-ldl"],
                   check=True)
    return library


def preload_in_children(monkeypatch, library):
    """Makes the children started from now on preload `library`, after what
    LD_PRELOAD holds: a sanitizer's runtime must come first."""
    monkeypatch.setenv("LD_PRELOAD", ":".join(filter(None, [os.environ.get("LD_PRELOAD"), str(library)])))


@pytest.fixture
def watched_exit(tmp_path, monkeypatch):
    """Makes the children started after it linger at the end of their exit,
    which they end with status 3 if a thread uses a socket meanwhile."""
    library = preload_library(tmp_path, "watched_exit", WATCHED_EXIT_C)
    # After a sanitizer's runtime, which must come first.
    preload_in_children(monkeypatch, library)


def stderr_of_clean_ends(loop_code, runs, ready=""):
    """Runs a script that starts daemon threads looping `loop_code`'s `loop`
    and ends once each of them is inside its solve (a call of vantrel.solve
    or vantrel.parallel_solve from `loop`), then its `ready` code has run,
    when given: each run must end with status 0. Their stderr texts."""
    script = (loop_code + """
        watch_calls([vantrel.solve, vantrel.parallel_solve], loop.__code__)
        threads = [threading.Thread(target=loop, daemon=True) for _ in range(4)]
        for thread in threads:
            thread.start()
        wait_until(lambda: all(in_the_call(thread) for thread in threads),
                   "the daemon threads were never all inside their solves at once")
    """ + ready).replace("\n        ", "\n")
    errors = []
    for _ in range(runs):
        child = run_child(MODEL + WHERE_THREADS_ARE + script)
        _, err = communicate_or_fail(child, GUARD, "the child did not end")
        assert child.returncode == 0, err
        errors.append(err)
    return errors


@pytest.mark.parametrize("chained", [0, 6], ids=["alone", "behind a handler six frames deep"])
@pytest.mark.parametrize("kind", list(ENDING_SCRIPTS))
def test_a_script_that_ends_while_daemon_threads_solve_exits_cleanly(peer, kind, chained, chaining_library,
                                                                   watched_exit, monkeypatch):
    engine_peer.serve_sync(peer, {"json": engine_peer.RESULT, "delay": 0.05})
    monkeypatch.setenv("SSL_CERT_FILE", peer.ca_file)
    script = ENDING_SCRIPTS[kind].replace("TLS_URL", repr(peer.https_url)).replace("URL", repr(peer.url))
    if chained:
        # Another library's terminate handler in front of the module's.
        script = f"""
        import ctypes
        ctypes.CDLL({chaining_library!r}).chain({chained})""" + script
    for err in stderr_of_clean_ends(script, 5):
        assert "terminate" not in err, err


# The watched exit, with name lookups of "slow.invalid" that last until the
# static destructors have run and then find 127.0.0.1; lookups_begun() counts
# those that began.
SLOW_LOOKUP_C = WATCHED_EXIT_C + r"""
#include <netdb.h>
#include <time.h>

static atomic_int begun;

int lookups_begun(void) { return atomic_load(&begun); }

int getaddrinfo(const char *node, const char *service, const struct addrinfo *hints, struct addrinfo **found) {
    static int (*real)(const char *, const char *, const struct addrinfo *, struct addrinfo **);
    if (real == NULL) real = dlsym(RTLD_NEXT, "getaddrinfo");
    if (node != NULL && strcmp(node, "slow.invalid") == 0) {
        atomic_fetch_add(&begun, 1);
        const struct timespec pause = {0, 5000000};
        while (!atomic_load(&destroyed)) nanosleep(&pause, NULL);
        node = "127.0.0.1";
    }
    return real(node, service, hints, found);
}
"""


def test_a_name_lookup_that_outlasts_the_exit_goes_no_further(peer, tmp_path, monkeypatch):
    # Each daemon thread's request is in its name lookup when the script
    # ends; the exit's wait for them runs out, and the lookups end once the
    # statics are destroyed: no connection may follow.
    engine_peer.serve_sync(peer)
    library = preload_library(tmp_path, "slow_lookup", SLOW_LOOKUP_C)
    preload_in_children(monkeypatch, library)
    assert stderr_of_clean_ends(f"""
        engine = vantrel.VantrelAEClient("tok", {peer.url.replace("127.0.0.1", "slow.invalid")!r})
        def loop():
            while True:
                vantrel.solve(m3, engine)
    """, 3, ready=f"""
        import ctypes
        lookups = ctypes.CDLL({str(library)!r})  # the preloaded one
        wait_until(lambda: lookups.lookups_begun() == len(threads), "the requests never all began their lookups")
    """) == [""] * 3


# Name lookups of "slow.test" that take 3 s whatever signals come, then find
# 127.0.0.1; each notes its start in the file LOOKUP_LOG.
THREE_SECOND_LOOKUP_C = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

int getaddrinfo(const char *node, const char *service, const struct addrinfo *hints, struct addrinfo **found) {
    static int (*real)(const char *, const char *, const struct addrinfo *, struct addrinfo **);
    if (real == NULL) real = dlsym(RTLD_NEXT, "getaddrinfo");
    if (node != NULL && strcmp(node, "slow.test") == 0) {
        int log = open(getenv("LOOKUP_LOG"), O_WRONLY | O_APPEND | O_CREAT, 0600);
        write(log, "lookup\n", 7);
        close(log);
        struct timespec left = {3, 0};
        while (nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
        node = "127.0.0.1";
    }
    return real(node, service, hints, found);
}
"""


def test_one_ctrl_c_stops_every_pool_job_while_a_lookup_holds_one(peer, tmp_path, monkeypatch):
    # Both jobs' requests are in their name lookups when Ctrl+C comes. Any
    # job's wait that sees it stops the other one at once, also when that
    # wait is the calling thread's, in a job no worker had started yet, and
    # must itself wait for its lookup to end: no request reaches the service
    # and no further lookup starts.
    engine_peer.serve_sync(peer)
    library = preload_library(tmp_path, "three_second_lookup", THREE_SECOND_LOOKUP_C)
    lookups = tmp_path / "lookups"
    preload_in_children(monkeypatch, library)
    monkeypatch.setenv("LOOKUP_LOG", str(lookups))
    child = run_child(MODEL + f"""
engine = vantrel.VantrelAEClient("tok", {peer.url.replace("127.0.0.1", "slow.test")!r})
try:
    vantrel.parallel_solve([m3] * 2, engine)
    print("returned")
except KeyboardInterrupt:
    print("KeyboardInterrupt", time.monotonic())
""")
    wait_for(child, lambda: lookups.exists() and lookups.read_text().count("lookup") == 2,
             "the jobs never both began their lookups")
    sent = time.monotonic()
    child.send_signal(signal.SIGINT)
    words = words_of(child)
    assert words[:1] == ["KeyboardInterrupt"], words
    raised = words[1]  # when the call raised: time.monotonic() is one clock for both
    assert lookups.read_text().count("lookup") == 2
    assert peer.requests() == []
    assert float(raised) - sent < 5  # a guard: the lookups end 3 s after they began


# OpenSSL's own functions, for a preloaded library that stands in front of
# them: OpenSSL is loaded with the module, outside the global scope.
REAL_OPENSSL_C = r"""
#define _GNU_SOURCE
#include <dlfcn.h>

static void *real(const char *library, const char *name) {
    return dlsym(dlopen(library, RTLD_LAZY | RTLD_NOLOAD), name);
}
"""


# Ends the process with status 5 when a TLS session is used after OpenSSL
# cleaned up at exit (its state is freed by then).
OPENSSL_CLEANUP_C = REAL_OPENSSL_C + r"""
#include <stdatomic.h>
#include <string.h>
#include <unistd.h>

static atomic_int cleaned;

static void *next(const char *name) {
    if (atomic_load(&cleaned)) {
        static const char text[] = "a TLS session was used after OpenSSL cleaned up: ";
        write(2, text, sizeof text - 1);
        write(2, name, strlen(name));
        write(2, "\n", 1);
        _exit(5);
    }
    return real("libssl.so.3", name);
}

void OPENSSL_cleanup(void) {
    atomic_store(&cleaned, 1);
    ((void (*)(void))real("libcrypto.so.3", "OPENSSL_cleanup"))();
}

int SSL_read(void *ssl, void *data, int size) { return ((int (*)(void *, void *, int))next("SSL_read"))(ssl, data, size); }
int SSL_write(void *ssl, const void *data, int size) {
    return ((int (*)(void *, const void *, int))next("SSL_write"))(ssl, data, size);
}
int SSL_shutdown(void *ssl) { return ((int (*)(void *))next("SSL_shutdown"))(ssl); }
void SSL_free(void *ssl) { ((void (*)(void *))next("SSL_free"))(ssl); }
"""


def test_openssl_cleans_up_after_the_exit_stopped_the_tls_exchanges(trusted, tmp_path, monkeypatch):
    # A daemon thread's TLS exchange waits for its answer when the script
    # ends: the exit stops it before OpenSSL's state is gone.
    peer = trusted
    engine_peer.serve_sync(peer, {"json": engine_peer.RESULT, "delay": 20})
    library = preload_library(tmp_path, "openssl_cleanup", OPENSSL_CLEANUP_C)
    preload_in_children(monkeypatch, library)
    child = run_child(MODEL + f"""
engine = vantrel.VantrelAEClient("tok", {peer.https_url!r})
threading.Thread(target=vantrel.solve, args=(m3, engine), daemon=True).start()
sys.stdin.readline()
""", stdin=subprocess.PIPE)
    wait_for_peer(peer, child, 1)  # the solve, after the health check
    wait_for(child, lambda: any(thread_polls(child, tid) for tid in os.listdir(f"/proc/{child.pid}/task")),
             "no thread of the child ever waited for the answer")
    try:
        _, err = child.communicate("go\n", timeout=GUARD)
    except subprocess.TimeoutExpired:
        fail_child(child, "the child did not end")
    assert (child.returncode, err) == (0, "")


# Holds the module's first SSL_CTX_new or SSL_CTX_free after `hold_building`
# or `hold_freeing` until the exit has begun and waits on the main thread;
# OpenSSL's cleanup meanwhile ends the process with status 5.
HELD_CONTEXT_C = REAL_OPENSSL_C + r"""
#include <pthread.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static atomic_int armed_building, armed_freeing, held, exit_begun, exit_waits;

static void pause_a_little(void) {
    const struct timespec pause = {0, 1000000};
    nanosleep(&pause, NULL);
}

/* Registered after the module's exit hooks, so it runs first. */
static void begin_exit(void) { atomic_store(&exit_begun, 1); }

void hold_building(void) { atexit(begin_exit); atomic_store(&armed_building, 1); }
void hold_freeing(void) { atexit(begin_exit); atomic_store(&armed_freeing, 1); }

/* Whether a hold began within `seconds`. */
int wait_until_held(int seconds) {
    struct timespec now, end;
    clock_gettime(CLOCK_MONOTONIC, &end);
    end.tv_sec += seconds;
    while (atomic_load(&held) == 0) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec > end.tv_sec || (now.tv_sec == end.tv_sec && now.tv_nsec >= end.tv_nsec)) return 0;
        pause_a_little();
    }
    return 1;
}

/* The module's own call, not one that OpenSSL makes inside SSL_free. */
static int from_the_module(void *caller) {
    Dl_info info;
    return dladdr(caller, &info) != 0 && info.dli_fname != NULL && strstr(info.dli_fname, "vantrel") != NULL;
}

static void hold(atomic_int *armed, void *caller) {
    if (!from_the_module(caller) || !atomic_exchange(armed, 0)) return;
    atomic_store(&held, 1);
    while (!atomic_load(&exit_waits)) pause_a_little();
    atomic_store(&held, 2);
}

static void note_a_wait(void) {
    if (atomic_load(&exit_begun) && gettid() == getpid()) atomic_store(&exit_waits, 1);
}

int pthread_cond_clockwait(pthread_cond_t *cond, pthread_mutex_t *mutex, clockid_t clock,
                           const struct timespec *end) {
    note_a_wait();
    return ((int (*)(pthread_cond_t *, pthread_mutex_t *, clockid_t, const struct timespec *))dlsym(
        RTLD_NEXT, "pthread_cond_clockwait"))(cond, mutex, clock, end);
}

int pthread_cond_timedwait(pthread_cond_t *cond, pthread_mutex_t *mutex, const struct timespec *end) {
    note_a_wait();
    return ((int (*)(pthread_cond_t *, pthread_mutex_t *, const struct timespec *))dlsym(
        RTLD_NEXT, "pthread_cond_timedwait"))(cond, mutex, end);
}

void OPENSSL_cleanup(void) {
    if (atomic_load(&held) == 1) {
        static const char text[] = "OpenSSL cleaned up while a TLS context was held\n";
        write(2, text, sizeof text - 1);
        _exit(5);
    }
    ((void (*)(void))real("libcrypto.so.3", "OPENSSL_cleanup"))();
}

void *SSL_CTX_new(const void *method) {
    hold(&armed_building, __builtin_return_address(0));
    return ((void *(*)(const void *))real("libssl.so.3", "SSL_CTX_new"))(method);
}

void SSL_CTX_free(void *context) {
    hold(&armed_freeing, __builtin_return_address(0));
    ((void (*)(void *))real("libssl.so.3", "SSL_CTX_free"))(context);
}
"""


@pytest.mark.parametrize("step", ["building", "freeing"])
def test_the_exit_waits_for_a_tls_context_being_built_or_freed(trusted, tmp_path, monkeypatch, step):
    # A pool job builds or frees its client's TLS context when the script
    # ends: OpenSSL cleans up only once it is done.
    peer = trusted
    engine_peer.serve_sync(peer, {"json": engine_peer.RESULT})
    library = preload_library(tmp_path, "held_context", HELD_CONTEXT_C)
    preload_in_children(monkeypatch, library)
    child = run_child(MODEL + f"""
import ctypes
held = ctypes.CDLL({str(library)!r})
engine = vantrel.VantrelAEClient("tok", {peer.https_url!r})
held.hold_{step}()
class Waits:  # keeps the calling thread out of the pool jobs
    acceptable_degrees = vantrel.AcceptableDegrees({{"Binary": "Quadratic"}})
    def solve(self, objective, constraints, dry_run):
        threading.Event().wait()
# One pool job at a time: the held one is the only use of OpenSSL when the exit begins.
threading.Thread(target=vantrel.parallel_solve, args=([m3] * 3, [Waits(), engine, engine]),
                 kwargs={{"concurrency": 1}}, daemon=True).start()
if not held.wait_until_held({CHILD_GUARD}):
    sys.exit("the pool job never reached its TLS context within {CHILD_GUARD} s")
""")
    _, err = communicate_or_fail(child, GUARD, "the child did not end")
    assert (child.returncode, err) == (0, "")


RAISES = {
    "solve": "raise ERROR",
    "an answer's __float__": "return Bad()",
}


@pytest.mark.parametrize("where", list(RAISES))
@pytest.mark.parametrize("error", ["KeyboardInterrupt", "SystemExit"])
def test_a_clients_own_interruption_ends_the_call_at_once(peer, where, error):
    # The engine job's request is held by the peer until the test ends; the
    # client raises once it is there, and its own error ends the call
    # without waiting for the answer.
    engine_peer.serve_sync(peer, {"json": engine_peer.RESULT, "hold": 60})
    child = run_child(MODEL + peer_control(peer) + f"""
raising = []
class Value:
    def __float__(self):
        raise {error}
class Bad:
    _solutions = [([Value(), 0], 0.0)]
    _response_time = _execution_time = 0.0
class Raising:
    acceptable_degrees = vantrel.AcceptableDegrees({{"Binary": "Quadratic"}})
    def solve(self, objective, constraints, dry_run):
        wait_for_requests({engine_peer.SYNC!r}, 1)
        raising.append(time.monotonic())
        {RAISES[where].replace("ERROR", error)}
engine = vantrel.VantrelAEClient("tok", {peer.url!r})
try:
    vantrel.parallel_solve([m3, m], [engine, Raising()])
    print("returned")
except BaseException as raised:
    print(type(raised).__name__, round(time.monotonic() - raising[0], 2))
""")
    words = words_of(child)
    assert words[:1] == [error], words
    assert float(words[1]) < 5  # from the client's raise; the answer waits for the test's end


# A Python client whose first solve catches the KeyboardInterrupt of a wait
# that saw Ctrl+C, and whose second solve waits 0.1 s. A thread of the child
# prints "in the wait" once the first solve's wait sleeps: the main thread is
# inside its run_interruptible_sleep, with that solve on top of its stack,
# and sleeps on a futex. The wait logs nothing, so it runs no Python code
# until it looks at the signals: the parent's Ctrl+C lands there.
CAUGHT_CTRL_C = """
class Catching:
    acceptable_degrees = vantrel.AcceptableDegrees({"Binary": "Quadratic"})
    solves = 0
    def solve(self, objective, constraints, dry_run):
        Catching.solves += 1
        if Catching.solves == 1:
            try:
                vantrel._testing.run_interruptible_sleep(20000, 0)
                print("not interrupted", flush=True)
            except KeyboardInterrupt:
                pass
        else:
            start = time.monotonic()
            vantrel._testing.run_interruptible_sleep(100, 0)
            print("waited", time.monotonic() - start >= 0.1, flush=True)
        return Reply()
watch_calls([vantrel._testing.run_interruptible_sleep], Catching.solve.__code__)
def tell_once_the_first_solve_waits():
    main = threading.main_thread()
    wait_until(lambda: Catching.solves == 1 and top_code(main) is Catching.solve.__code__ and in_the_call(main),
               "the first solve never waited")
    print("in the wait", flush=True)
threading.Thread(target=tell_once_the_first_solve_waits, daemon=True).start()
engine = vantrel.VantrelAEClient("tok", URL)
try:
    results = CALL
    print("results", *[result is not None for result in results])
except KeyboardInterrupt:
    print("KeyboardInterrupt")
"""


@pytest.mark.parametrize("call, outcome", [
    ("[vantrel.solve(m, Catching()), vantrel.solve(m, Catching())]", ["results", "True", "True"]),
    ("vantrel.parallel_solve([m, m], Catching())", ["results", "True", "True"]),
    ("vantrel.parallel_solve([m, m, m3], [Catching(), Catching(), engine])", ["KeyboardInterrupt"]),
], ids=["two solves", "parallel_solve without a pool job", "parallel_solve with a pool job"])
def test_a_job_on_the_calling_thread_goes_on_after_its_client_caught_ctrl_c(peer, call, outcome):
    # The wait that saw Ctrl+C stops the pool jobs, and the call raises once
    # it takes their results; the client's own later waits wait their time.
    engine_peer.serve_sync(peer, {"json": engine_peer.RESULT, "delay": 20})
    child = run_child(MODEL + WHERE_THREADS_ARE + CAUGHT_CTRL_C.replace("URL", repr(peer.url)).replace("CALL", call))
    assert line_of(child, "the child never told that its first solve waited") == "in the wait\n"
    child.send_signal(signal.SIGINT)
    assert words_of(child) == ["waited", "True", *outcome]


def test_ctrl_c_while_a_call_fails_ends_it_with_keyboard_interrupt(peer):
    # The Python client fails once the four engine jobs' requests are at the
    # service, which holds its error answers until the test ends; the call
    # then waits for those jobs. Ctrl+C in that wait ends the call with
    # KeyboardInterrupt, not the client's error later.
    engine_peer.serve_sync(peer, {"status": 500, "body": "down", "hold": 60})
    child = run_child(MODEL + peer_control(peer) + AFTER_THE_CLIENT_RAISED + f"""
class Raiser:
    acceptable_degrees = vantrel.AcceptableDegrees({{"Binary": "Quadratic"}})
    def solve(self, objective, constraints, dry_run):
        wait_for_requests({engine_peer.SYNC!r}, 4)
        raised.set()
        raise ValueError("client")
threading.Thread(target=tell_once_the_call_has_the_error, args=(Raiser.solve.__code__,), daemon=True).start()
engine = vantrel.VantrelAEClient("tok", {peer.url!r})
try:
    vantrel.parallel_solve([m3] * 4 + [m], [engine] * 4 + [Raiser()])
    print("returned")
except BaseException as error:
    print(type(error).__name__, time.monotonic(), flush=True)
""")
    assert line_of(child, "the child never told that the call waited after its client's error") == "in the wait\n"
    sent = time.monotonic()
    child.send_signal(signal.SIGINT)
    words = words_of(child)
    assert words[:1] == ["KeyboardInterrupt"], words
    assert float(words[1]) - sent < 3  # time.monotonic() is one clock for both


def test_a_client_is_released_on_the_calling_thread_after_its_call_ends(peer):
    # Engine jobs queue one at a time; the client's own KeyboardInterrupt ends
    # the call while the first one's request waits at the service and the
    # others queue. The client's last reference goes on this thread.
    engine_peer.serve_sync(peer, {"json": engine_peer.RESULT, "hold": 60})
    child = run_child(MODEL + peer_control(peer) + f"""
import gc
released_on = []
class Interrupting:
    acceptable_degrees = vantrel.AcceptableDegrees({{"Binary": "Quadratic"}})
    def solve(self, objective, constraints, dry_run):
        wait_for_requests({engine_peer.SYNC!r}, 1)
        raise KeyboardInterrupt
    def __del__(self):
        released_on.append(threading.get_ident())
class Engine(vantrel.VantrelAEClient):
    def __del__(self):
        released_on.append(threading.get_ident())
def call():
    clients = [Engine("tok", {peer.url!r}) for _ in range(4)] + [Interrupting()]
    vantrel.parallel_solve([m3] * 4 + [m], clients, concurrency=1)
try:
    call()
    print("returned")
except KeyboardInterrupt:
    print("KeyboardInterrupt", requests_for({engine_peer.SYNC!r}))
def all_released():
    gc.collect()
    return len(released_on) == 5
wait_until(all_released, "the five clients were never all released")
print(len(released_on), all(t == threading.get_ident() for t in released_on))
""")
    # One engine job had its request at the service when the call ended.
    assert words_of(child, never="the client's KeyboardInterrupt never ended the call") == [
        "KeyboardInterrupt", "1", "5", "True"]


# Another thread's call keeps 8 workers on jobs whose requests the service
# at SLOW_URL holds until this thread has measured; the clock starts once all
# 8 are there. The measured part ends with `measured()`, which tells whether
# the slow jobs were still held then and lets them go.
BESIDE_SLOW_JOBS = """
slow = vantrel.VantrelAEClient("tok", SLOW_URL)
other = threading.Thread(target=lambda: vantrel.parallel_solve([m3] * 8, slow, concurrency=8))
other.start()
wait_for_requests(SLOW_PATH, 8)
start = time.monotonic()
def measured():
    still_held = other.is_alive()
    release()
    other.join()
    return still_held
"""


def beside_slow_jobs(peer, prefix):
    """BESIDE_SLOW_JOBS for a slow service at `prefix` on the peer."""
    return peer_control(peer) + BESIDE_SLOW_JOBS.replace("SLOW_URL", repr(peer.url + prefix)).replace(
        "SLOW_PATH", repr(prefix + engine_peer.SYNC))


def test_a_call_never_waits_behind_another_threads_jobs(peer):
    # This thread's call of 4 quick jobs ends long before the slow ones.
    peer.script("/slow" + engine_peer.HEALTH, {"json": {"status": "ok", "version": "1.1.0"}}, method="GET")
    peer.script("/slow" + engine_peer.SYNC, {"json": engine_peer.RESULT, "hold": 60}, method="POST")
    engine_peer.serve_sync(peer)
    child = run_child(MODEL + beside_slow_jobs(peer, "/slow") + f"""
fast = vantrel.VantrelAEClient("tok", {peer.url!r})
results = vantrel.parallel_solve([m3] * 4, fast)
seconds = round(time.monotonic() - start, 2)
print(len([r for r in results if r is not None]), seconds, measured())
""")
    count, seconds, still_held = words_of(child)
    assert count == "4"
    assert still_held == "True"
    assert float(seconds) < 2


def test_a_parallel_loop_never_waits_behind_jobs_that_wait_for_a_service(peer):
    # Every worker runs a job whose request the service holds: a product that
    # splits into pool chunks runs them on the calling thread instead.
    engine_peer.serve_sync(peer, {"json": engine_peer.RESULT, "hold": 60})
    child = run_child(MODEL + """
vantrel.set_num_threads(8)
z = vantrel.VariableGenerator().array("Binary", 400)
p = z.sum()
""" + beside_slow_jobs(peer, "") + """
for _ in range(3):
    q = p * (p + 1)
seconds = round(time.monotonic() - start, 2)
print(len(q) > 80000, seconds, measured())
""")
    ok, seconds, still_held = words_of(child)
    assert ok == "True"
    assert still_held == "True"
    assert float(seconds) < 2


def test_concurrency_zero_gives_every_pool_job_a_worker(hooks, restore_threads):
    # More jobs than four per hardware thread: the pool grows to one worker
    # for each while the call runs. Dry runs send nothing.
    import vantrel
    from test_parallel_solve import PoolWatcher
    jobs = 4 * hooks.hardware_threads() + 4
    y = vantrel.VariableGenerator().array("Binary", 3)
    m3 = vantrel.Model(y[0] - y[1] + y[2])
    before = hooks.pool_worker_count()
    watcher = PoolWatcher(hooks)
    engine = vantrel.VantrelAEClient("tok", "http://127.0.0.1:9")
    vantrel.parallel_solve([m3] * (jobs + 1), [engine] * jobs + [watcher], dry_run=True, concurrency=0)
    assert watcher.seen == [max(before, jobs)]
    assert hooks.pool_worker_count() == before


def test_thousands_of_jobs_without_a_limit_end():
    # Without a limit every job has a worker: a queued job that woke every
    # idle worker made this quadratic (minutes for this many). The timeout
    # only guards against that; the benchmark measures the time.
    child = run_child(MODEL + """
engine = vantrel.VantrelAEClient("tok", "http://127.0.0.1:9")
results = vantrel.parallel_solve([m3] * 5000, engine, dry_run=True, concurrency=0)
print(len(results), sum(r is None or r.client_result is not None for r in results))
""")
    assert words_of(child, 60) == ["5000", "0"]


# pthread_create that refuses a thread while THREAD_LIMIT of the threads it
# started are alive, as a container's process limit does.
THREAD_LIMIT_C = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdlib.h>

typedef int (*create_fn)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);

static atomic_int alive;
static pthread_key_t alive_key;
static pthread_once_t once = PTHREAD_ONCE_INIT;
static int limit;
static create_fn real_create;

static void thread_ended(void *unused) { (void)unused; atomic_fetch_sub(&alive, 1); }

static void set_up(void) {
    const char *text = getenv("THREAD_LIMIT");
    limit = text ? atoi(text) : 1 << 30;
    real_create = (create_fn)dlsym(RTLD_NEXT, "pthread_create");
    pthread_key_create(&alive_key, thread_ended);
}

struct start { void *(*body)(void *); void *argument; };

static void *run(void *p) {
    struct start s = *(struct start *)p;
    free(p);
    pthread_setspecific(alive_key, (void *)1);
    return s.body(s.argument);
}

int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*body)(void *), void *argument) {
    pthread_once(&once, set_up);
    struct start *s = malloc(sizeof *s);
    if (s == NULL) return EAGAIN;
    if (atomic_fetch_add(&alive, 1) >= limit) {
        atomic_fetch_sub(&alive, 1);
        free(s);
        return EAGAIN;
    }
    s->body = body;
    s->argument = argument;
    int error = real_create(thread, attr, run, s);
    if (error != 0) {
        atomic_fetch_sub(&alive, 1);
        free(s);
    }
    return error;
}
"""


@pytest.fixture
def thread_limit(tmp_path, monkeypatch):
    """Makes the children started after it (run_child) start at most `n`
    threads beside their main one: call the fixture's value with n. Their
    Python threads count too."""
    library = preload_library(tmp_path, "thread_limit", THREAD_LIMIT_C)

    def limit(n):
        # A sanitizer's own pthread_create hands the thread on to the one
        # found next, this one.
        preload_in_children(monkeypatch, library)
        monkeypatch.setenv("THREAD_LIMIT", str(n))

    return limit


# Threads beside the main one: none at all, fewer than the pool starts at
# load, or the pool's and two more.
THREAD_LIMITS = {
    "none": lambda pool: 0,
    "half the pool": lambda pool: pool // 2,
    "the pool and two": lambda pool: pool + 2,
}


@pytest.mark.parametrize("limit", list(THREAD_LIMITS))
@pytest.mark.parametrize("concurrency", [0, 4])
def test_no_job_is_lost_where_no_further_thread_starts(peer, hooks, thread_limit, limit, concurrency):
    # Every job's request would want a thread of its own, which the system
    # refuses: the request runs on the worker (or the caller) that has the job.
    engine_peer.serve_sync(peer, {"json": engine_peer.RESULT, "delay": 0.02})
    pool = hooks.hardware_threads()
    threads = THREAD_LIMITS[limit](pool)
    thread_limit(threads)
    child = run_child(MODEL + f"""
engine = vantrel.VantrelAEClient("tok", {peer.url!r})
results = vantrel.parallel_solve([m3] * 64, engine, concurrency={concurrency})
single = vantrel.solve(m3, engine)
# The limit holds: at most the threads beyond the pool's start now.
release = threading.Event()
started = []
try:
    for _ in range(10):
        started.append(threading.Thread(target=release.wait))
        started[-1].start()
except RuntimeError:
    started.pop()
release.set()
for t in started:
    t.join()
print(sum(r is not None and len(r) == 1 for r in results), len(single), len(started))
""")
    solved, single, startable = words_of(child, 120)
    assert (solved, single) == ("64", "1")
    assert int(startable) <= max(0, threads - pool)
    assert len([r for r in peer.requests() if r.path == engine_peer.SYNC]) == 65


def engine_at(peer, where):
    """The client of the engine peer, plain or over TLS."""
    return f"vantrel.VantrelAEClient('tok', {(peer.url if where == 'plain' else peer.https_url)!r})"


def capped_solve(peer, where, headroom):
    """A child's script up to the `try:` of `vantrel.solve(m3, engine)` and
    its print of "returned", for `engine_at(peer, where)`. The child's
    address space is capped `headroom` bytes above what it holds, so that a
    call whose answer grows fails fast instead of filling the machine."""
    return MODEL + f"""
import resource
with open("/proc/self/status") as f:
    size = next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmSize:"))
resource.setrlimit(resource.RLIMIT_AS, (size + {headroom}, resource.RLIM_INFINITY))
engine = {engine_at(peer, where)}
try:
    vantrel.solve(m3, engine)
    print("returned")
"""


@pytest.mark.parametrize("call", ["vantrel.solve(m3, engine)", "vantrel.parallel_solve([m3] * 4, engine)"])
@pytest.mark.parametrize("where", ["plain", "tls", "tunnel"])
def test_ctrl_c_ends_a_request_on_the_calling_thread_at_once(peer, thread_limit, trusted, call, where):
    # No thread starts: the request runs on the calling thread, whose own
    # socket waits look at Ctrl+C. The service would answer after 20 s; in
    # the tunnel case the peer stands in for a proxy that answers the
    # CONNECT after 20 s.
    if where == "tunnel":
        peer.script("service.test:8443", {"status": 200, "delay": 20})
        engine = f"vantrel.VantrelAEClient('tok', 'https://service.test:8443', {peer.url!r})"
        path = "service.test:8443"  # the health check's CONNECT
    else:
        engine_peer.serve_sync(peer, {"json": engine_peer.RESULT, "delay": 20})
        engine = engine_at(peer, where)
        path = engine_peer.SYNC  # the solve that waits, after the health check
    thread_limit(0)
    child = run_child(MODEL + f"""
engine = {engine}
try:
    {call}
    print("returned")
except KeyboardInterrupt:
    print("KeyboardInterrupt")
""")
    wait_for_peer(peer, child, 1, path)
    wait_for(child, lambda: thread_polls(child, child.pid), "the calling thread never waited for the answer")
    sent = time.monotonic()
    child.send_signal(signal.SIGINT)
    assert words_of(child) == ["KeyboardInterrupt"]
    assert time.monotonic() - sent < 5


@pytest.mark.parametrize("flood", ["length", "chunk_line"])
@pytest.mark.parametrize("where", ["plain", "tls"])
def test_ctrl_c_ends_a_flooded_request_on_the_calling_thread_at_once(peer, thread_limit, trusted, where, flood):
    # The service sends without end: an endless body, or a chunk-size line
    # that never ends after a first chunk. The socket is always ready and
    # TLS data often already buffered, so no wait of the request on the
    # calling thread runs out; Ctrl+C ends it all the same, long before the
    # answer's bound (the body takes over a second to reach it here). The
    # address space is capped well above what a quarter second of the flood
    # takes, so that a call deaf to Ctrl+C fails fast instead of filling the
    # machine.
    engine_peer.serve_health(peer)
    peer.script(engine_peer.SYNC, {"endless": flood}, method="POST")
    thread_limit(0)
    child = run_child(capped_solve(peer, where, 1 << 30) + """
except KeyboardInterrupt:
    print("KeyboardInterrupt")
""")
    wait_for_peer(peer, child, 1)  # the solve that floods, after the health check
    # The calling thread's processor time from now on goes to the flood
    # (a wait for it takes none): a tenth of a second of it has read well
    # past the first chunk.
    reading = main_thread_cpu(child) + 0.1
    wait_for(child, lambda: main_thread_cpu(child) >= reading, "the calling thread never read the flood")
    sent = time.monotonic()
    child.send_signal(signal.SIGINT)
    assert words_of(child) == ["KeyboardInterrupt"]
    assert time.monotonic() - sent < 5


@pytest.mark.parametrize("trust, url", [(False, "https_url"), (True, "wrong_host_url")])
def test_a_refused_certificate_fails_a_request_on_the_calling_thread(peer, thread_limit, monkeypatch, trust, url):
    # The exchange on the calling thread makes its TLS session itself: it
    # refuses an untrusted certificate, or one for another host, at once.
    engine_peer.serve_sync(peer, {"json": engine_peer.RESULT})
    monkeypatch.delenv("SSL_CERT_DIR", raising=False)
    if trust:
        monkeypatch.setenv("SSL_CERT_FILE", peer.ca_file)
    else:
        monkeypatch.delenv("SSL_CERT_FILE", raising=False)
    thread_limit(0)
    child = run_child(MODEL + f"""
engine = vantrel.VantrelAEClient("tok", {getattr(peer, url)!r})
try:
    vantrel.solve(m3, engine)
    print("returned")
except RuntimeError as error:
    print(str(error).replace(" ", "_"))
""")
    assert words_of(child) == ["maximum_retries_exceeded:_SSL_server_verification_failed"]
    assert peer.requests() == []


@pytest.mark.parametrize("call", ["vantrel.solve(m3, engine)", "vantrel.parallel_solve([m3], engine)"])
def test_ctrl_c_on_the_calling_thread_hands_the_queued_line_over_first(peer, thread_limit, call):
    # The service is busy: the retry line waits in the call's queue while
    # the request, on the calling thread, waits for its next attempt's
    # answer, which the peer holds. Ctrl+C hands the line to the handler,
    # then KeyboardInterrupt leaves.
    engine_peer.serve_sync(peer, {"status": 429}, {"status": 429, "hold": 60})
    thread_limit(0)
    child = run_child(MODEL + f"""
import logging
seen = []
class Keep(logging.Handler):
    def emit(self, record):
        seen.append(record.getMessage())
logging.getLogger("vantrel").addHandler(Keep())
vantrel._testing.set_retry_wait_unit_ms(5)
engine = vantrel.VantrelAEClient("tok", {peer.url!r})
try:
    {call}
    seen.append("returned")
except KeyboardInterrupt:
    seen.append("KeyboardInterrupt")
print(len(seen), "retrying after sleep" in seen[0], seen[-1])
""")
    # The refused attempt, then the held one, whose answer the calling thread
    # waits for: the line is queued.
    wait_for_peer(peer, child, 2)
    wait_for(child, lambda: thread_polls(child, child.pid), "the calling thread never waited for the answer")
    child.send_signal(signal.SIGINT)
    assert words_of(child) == ["2", "True", "KeyboardInterrupt"]


@pytest.mark.parametrize("where", ["plain", "tls"])
def test_headers_that_never_end_fail_a_request_on_the_calling_thread(peer, thread_limit, trusted, where):
    # No thread can start: the exchange on the calling thread bounds the
    # headers itself. The address space is capped a little above what the
    # child holds, so that growth fails fast instead of filling the machine.
    engine_peer.serve_health(peer)
    peer.script(engine_peer.SYNC, {"endless": "headers"}, method="POST")
    thread_limit(0)
    child = run_child(capped_solve(peer, where, 512 << 20) + """
except RuntimeError as error:
    print(str(error).replace(" ", "_"))
print(vantrel.parallel_solve([m3], engine) == [None])  # its job fails
""")
    words = words_of(child, 60)
    assert words[0].endswith("Response_error:_the_answer's_headers_are_longer_than_1048576_bytes"), words
    assert words[1:] == ["True"]


# Which threads of the child block SIGINT and SIGTERM (mask bits 2 and 15):
# the threads of Python (the main one and the sampler) must take them; every
# other one, started by the module (pool workers, request threads, the watch
# of the connections, a minor-embedding search and its threads), must block
# them. A thread that the kernel has already released reads as blocking
# nothing, and one that is ending may block everything: so the threads of
# Python are judged by their own mask, and a module thread read as open
# counts only if a second read finds it still there and still open.
SIGNAL_MASKS = """
import json, signal, urllib.request
BOTH = (1 << (signal.SIGINT - 1)) | (1 << (signal.SIGTERM - 1))
def blocks_both(tid):
    # None once the thread has ended.
    try:
        with open(f"/proc/self/task/{tid}/status") as f:
            for line in f:
                if line.startswith("SigBlk:"):
                    return int(line.split()[1], 16) & BOTH == BOTH
    except OSError:
        pass
    return None
python_threads = {threading.get_native_id()}
module_threads = {}  # tid: whether every read of it found both blocked
def look():
    # The module threads alive during this look.
    alive = set()
    for task in os.listdir("/proc/self/task"):
        tid = int(task)
        if tid in python_threads:
            continue
        blocked = blocks_both(tid)
        if blocked is False:
            blocked = blocks_both(tid)
        if blocked is not None:
            alive.add(tid)
            module_threads[tid] = module_threads.get(tid, True) and blocked
    return alive
def held_requests():
    with urllib.request.urlopen(URL + "/__peer__/requests", timeout=10) as answer:
        return sum(r["path"] == SYNC for r in json.load(answer)["requests"])
def release():
    urllib.request.urlopen(URL + "/__peer__/release", data=b"{}", timeout=10).read()
done = threading.Event()
held = []
sampler_blocks = []
def sample():
    python_threads.add(threading.get_native_id())
    # While every job's request waits at the peer, each of them has its
    # thread and the pool its workers: one look then sees them all.
    while not done.is_set():
        look()
        if not held and held_requests() >= JOBS:
            held.append((len(look()), vantrel._testing.pool_worker_count()))
            release()
    sampler_blocks.append(signal.SIGINT in signal.pthread_sigmask(signal.SIG_BLOCK, []))
sampler = threading.Thread(target=sample)
sampler.start()
"""


def test_threads_of_the_module_leave_ctrl_c_to_the_threads_of_python(peer):
    # Engine jobs on pool workers with a request thread each, held by the
    # peer until a look has seen them; then a minor embedding that cannot be
    # found, whose search starts threads of its own until its time limit.
    engine_peer.serve_sync(peer, {"json": engine_peer.RESULT, "hold": 60})
    child = run_child(MODEL + f"URL, SYNC, JOBS = {peer.url!r}, {engine_peer.SYNC!r}, 12\n" + SIGNAL_MASKS + """
engine = vantrel.VantrelAEClient("tok", URL)
results = vantrel.parallel_solve([m3] * JOBS, engine, concurrency=0)
edges = sorted({(min(a, b), max(a, b)) for r in range(8) for c in range(8)
                for a, b in [(8 * r + c, 8 * (r + dr) + c + dc) for dr, dc in ((0, 1), (1, -1), (1, 0), (1, 1))
                             if 0 <= r + dr < 8 and 0 <= c + dc < 8]})
kings = vantrel._testing.store_graph("kings-8", "Kings", [8, 8], list(range(64)), edges, 64)
z = vantrel.VariableGenerator().array("Binary", 12)
try:
    vantrel.embed(vantrel.sum(z[i] * z[j] for i in range(12) for j in range(i + 1, 12)), kings, "Minor", 0.5)
except RuntimeError:
    pass
done.set()
sampler.join()
main_blocks = signal.SIGINT in signal.pthread_sigmask(signal.SIG_BLOCK, [])
alive, workers = held[0]
print(sum(r is not None for r in results), alive, workers, all(module_threads.values()),
      main_blocks or any(sampler_blocks))
""")
    solved, alive, workers, module_blocks, python_blocks = words_of(child, 120)
    assert solved == "12"
    # The pool's workers and a request thread per held job at least.
    assert int(alive) >= int(workers) + 12
    assert module_blocks == "True"
    assert python_blocks == "False"
