"""D-Wave's offline mock sampler as the QPU peer: a thin subclass adds the
solver identity the mock lacks and records what the client builds and sends.
Also the addresses and the token form of the D-Wave routing, shared by the
tests of the three D-Wave clients."""

import hashlib
import types

import dwave.system.samplers
import pytest
from dwave.system.testing import MockDWaveSampler

DEFAULT_URL = "https://cloud.dwavesys.com/sapi/"
PROXY_URL = "https://optimization.brellwin.com/api/dwave/"
DIGEST_KEY = hashlib.sha256(b"vantrel D-Wave proxy").hexdigest()
ROUTE_TOKEN = "BWDW1_" + "0123456789abcdef" * 2  # 38 characters: a token of the maker's D-Wave route


def route_digest(token=ROUTE_TOKEN, key=DIGEST_KEY):
    """What a token of the maker's route is sent as."""
    return hashlib.sha256((key + token).encode()).hexdigest()


# (topology type, shape): small graphs of the three D-Wave families.
TOPOLOGIES = [("chimera", [2, 2, 4]), ("pegasus", [2]), ("zephyr", [1, 2])]


def solver_id(topology, shape):
    return "mock_" + topology + "_" + "_".join(map(str, shape))


def recording_sampler(topology="chimera", shape=(2, 2, 4), ident=None, properties=None, relabel=None):
    """`relabel` maps labels of every returned sample set (labels the client must refuse)."""
    ident = ident or solver_id(topology, shape)

    class RecordingSampler(MockDWaveSampler):
        built = []  # the keyword arguments of every construction
        calls = []  # (method, arguments, keyword arguments) of every sampling call
        keyword_orders = []  # the keyword names of every sampling call, in the order given
        adjacency_reads = 0

        def __init__(self, **kwargs):
            type(self).built.append(kwargs)
            super().__init__(topology_type=topology, topology_shape=list(shape), exact_solver_cutoff=20,
                             properties=properties)
            self.solver = types.SimpleNamespace(identity=types.SimpleNamespace(to_id=lambda: ident))

        @property
        def adjacency(self):
            type(self).adjacency_reads += 1
            return super().adjacency

        def sample_qubo(self, Q, **kwargs):
            type(self).keyword_orders.append(list(kwargs))
            type(self).calls.append(("sample_qubo", dict(Q), kwargs))
            sampleset = super().sample_qubo(Q, **kwargs)
            return sampleset.relabel_variables(relabel, inplace=False) if relabel else sampleset

        def sample_ising(self, **kwargs):  # h and J come as keywords
            type(self).keyword_orders.append(list(kwargs))
            h, J = kwargs.pop("h"), kwargs.pop("J")
            type(self).calls.append(("sample_ising", (dict(h), dict(J)), kwargs))
            return super().sample_ising(h, J, **kwargs)

    return RecordingSampler


@pytest.fixture
def sampler(monkeypatch):
    cls = recording_sampler()
    monkeypatch.setattr(dwave.system.samplers, "DWaveSampler", cls)
    return cls
