import pytest

import vantrel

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


@pytest.fixture
def pool(hooks):
    """Real variables of one generator, for arrays of distinct polynomials."""
    return Pool()
