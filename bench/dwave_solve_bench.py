"""DWaveSamplerClient on D-Wave's offline mock sampler (Pegasus 6, steepest
descent, 100 reads) against calling the same mock directly:

- `client.solve(poly)` of a QUBO over every coupler of the graph against
  `sample_qubo` on the same QUBO dictionary plus the constant added by hand
  (the export at the Python dict floor);
- `vantrel.solve(model, client)` of a 16-variable dense QUBO (Clique
  embedding, the graph and busclique's cache warm) against `sample_qubo` on
  the same embedded QUBO dictionary and `unembed_sampleset` by hand, without
  and with the by-hand embedding (busclique and `embed_qubo`) of each call.

The mock starts from random states, so each side's energies are checked
against the same QUBO at its own samples. Run from the repository root after `bash scripts/build.sh`:

    PYTHONPATH=build/python .venv/bin/python bench/dwave_solve_bench.py

Each line gives the best of a few runs; compare ratios within one run.
"""
import types

import dimod
import dwave.system.samplers
import numpy as np
from dwave.embedding import embed_qubo, unembed_sampleset
from dwave.embedding.chain_breaks import majority_vote
from dwave.system.testing import MockDWaveSampler
from minorminer import busclique

import vantrel
from bench_support import report, timed

READS = 100
N = 16


class Sampler(MockDWaveSampler):
    """The mock with the solver identity it lacks."""

    def __init__(self, **kwargs):
        super().__init__(topology_type="pegasus", topology_shape=[6])
        self.solver = types.SimpleNamespace(identity=types.SimpleNamespace(to_id=lambda: "bench_pegasus_6"))


def qubo_dict(poly):
    q = {}
    offset = 0.0
    for key, c in poly.as_dict().items():
        if len(key) == 0:
            offset += c
        else:
            q[(key[0], key[-1])] = c
    return q, offset


def main():
    dwave.system.samplers.DWaveSampler = Sampler
    mock = Sampler()
    rng = np.random.default_rng(3)

    # A QUBO over the whole graph, sent as it is.
    x = vantrel.VariableGenerator().array("Binary", max(mock.nodelist) + 1)
    physical = vantrel.sum(float(rng.normal()) * x[a] * x[b] for a, b in mock.edgelist)
    physical += vantrel.sum(float(rng.normal()) * x[v] for v in mock.nodelist) + 5.0
    client = vantrel.DWaveSamplerClient()
    client.parameters.num_reads = READS

    def direct(poly):
        q, offset = qubo_dict(poly)
        sampleset = mock.sample_qubo(q, num_reads=READS)
        sampleset.record.energy += offset
        return sampleset

    peer, theirs = timed(lambda: direct(physical), repeat=5)
    report("mock.sample_qubo (dict built by hand)", peer)
    seconds, ours = timed(lambda: client.solve(physical), repeat=5)
    report("DWaveSamplerClient.solve", seconds, peer, "direct")
    # The mock starts from random states: each side's energies are checked
    # against the same QUBO at its own samples.
    q, offset = qubo_dict(physical)
    bqm = dimod.BinaryQuadraticModel.from_qubo(q, offset)
    for sampleset in (ours, theirs):
        assert np.allclose(bqm.energies(sampleset), sampleset.record.energy)

    # A model embedded by cliques, then read back through the chains.
    y = vantrel.VariableGenerator().array("Binary", N)
    dense = vantrel.sum(float(rng.normal()) * y[i] * y[j] for i in range(N) for j in range(i + 1, N))
    dense += vantrel.sum(float(rng.normal()) * y[i] for i in range(N))
    first = vantrel.solve(dense, client, embedding_method="Clique")  # graph and caches warm
    chains = {v: list(c) for v, c in enumerate(first.embedding.chains)}
    source = dimod.BinaryQuadraticModel.from_qubo(qubo_dict(dense)[0])

    def by_hand():
        sampleset = direct(first.embedding.poly)
        return unembed_sampleset(sampleset, chains, source, chain_break_method=majority_vote)

    target = mock.to_networkx_graph()
    q_source = qubo_dict(dense)[0]

    def embedded_by_hand():
        found = busclique.find_clique_embedding(N, target)
        embedded = embed_qubo(q_source, found, target, chain_strength=2.0)
        sampleset = mock.sample_qubo(embedded, num_reads=READS)
        return unembed_sampleset(sampleset, found, source, chain_break_method=majority_vote)

    peer, theirs = timed(by_hand, repeat=5)
    report("mock.sample_qubo + unembed_sampleset", peer)
    embedded_by_hand()  # busclique's cache warm for this graph
    peer_embedding, _ = timed(embedded_by_hand, repeat=5)
    report("busclique + embed_qubo + the same", peer_embedding)
    seconds, result = timed(lambda: vantrel.solve(dense, client, embedding_method="Clique"), repeat=5)
    report("vantrel.solve (Clique)", seconds, peer, "without embedding")
    report("", seconds, peer_embedding, "with busclique + embed_qubo")
    assert np.isclose(result.best.objective, source.energy(
        {v: result.best.values[y[v]] for v in range(N)}))
    assert np.allclose(source.energies(theirs), theirs.record.energy)


if __name__ == "__main__":
    main()
