import pytest

import vantrel

from helpers import build_library
from operator_cases import Pool
from http_peer import peer, peer_session, trusted  # noqa: F401  (the local HTTP(S) peer of the client tests)


@pytest.fixture
def hooks():
    """Test-only entry points into the core's channels, pool and settings."""
    return vantrel._testing


@pytest.fixture
def fast_retries(hooks):
    """Retry waits of 5 ms per second of the services' own waits; restored after."""
    hooks.set_retry_wait_unit_ms(5)
    yield
    hooks.set_retry_wait_unit_ms(1000)


@pytest.fixture
def restore_threads(hooks):
    yield
    vantrel.set_num_threads(0)


@pytest.fixture
def restore_printoptions(hooks):
    saved = hooks.print_options()
    yield
    vantrel.set_printoptions(**saved)


@pytest.fixture(scope="session")
def standin_path(tmp_path_factory):
    """The stand-in Gurobi library of the tests, built once."""
    import gurobi_standin
    path = gurobi_standin.build(tmp_path_factory.mktemp("gurobi"))
    if path is None:
        pytest.skip("no C compiler to build the stand-in library")
    return path


@pytest.fixture
def pool(hooks):
    """Real variables of one generator, for arrays of distinct polynomials."""
    return Pool()


# A library that puts a terminate handler of its own in front of the
# module's and hands over to it from `frames` frames deep.
CHAINING_LIBRARY_CPP = r"""
#include <exception>

namespace {
std::terminate_handler next_handler = nullptr;
int depth = 1;

__attribute__((noinline)) void HandOver(int frames) {
    if (frames > 1) {
        HandOver(frames - 1);
    } else {
        next_handler();
    }
    asm volatile("");  // no tail call: every frame stays
}

void Handler() { HandOver(depth - 1); }
}  // namespace

extern "C" void chain(int frames) {
    depth = frames;
    next_handler = std::set_terminate(Handler);
}
"""


@pytest.fixture(scope="session")
def chaining_library(tmp_path_factory):
    return build_library(tmp_path_factory.mktemp("chaining_library"), "chaining", CHAINING_LIBRARY_CPP, "-O0")
