"""Unembedding 1000 samples of 5760 qubits (1920 chains of three) by majority
vote: vantrel's per-sample unembedding (through the test hooks of the
development build) against dwave-system's unembed_sampleset on the same
samples and chains. The values are checked equal; chains have odd length, so
no vote ties and both rules agree.

    PYTHONPATH=build/python .venv/bin/python bench/dwave_unembed_bench.py

Each line gives the best of a few runs; compare ratios within one run.
"""
import dimod
import numpy as np
from dwave.embedding import unembed_sampleset
from dwave.embedding.chain_breaks import majority_vote

from vantrel import _testing
from bench_support import report, timed

SAMPLES, QUBITS, CHAIN = 1000, 5760, 3


def main():
    rng = np.random.default_rng(7)
    chains = [list(range(k, k + CHAIN)) for k in range(0, QUBITS, CHAIN)]
    logical = rng.integers(0, 2, size=(SAMPLES, len(chains)))
    samples = np.repeat(logical, CHAIN, axis=1).astype(np.float64)
    flips = rng.random(samples.shape) < 0.05  # some broken chains
    samples[flips] = 1 - samples[flips]

    embedding = dict(enumerate(chains))
    source = dimod.BinaryQuadraticModel.from_qubo({(v, v): 0.0 for v in embedding})
    target = dimod.SampleSet.from_samples((samples.astype(np.int8), range(QUBITS)), "BINARY",
                                          energy=np.zeros(SAMPLES))

    peer, unembedded = timed(lambda: unembed_sampleset(target, embedding, source, chain_break_method=majority_vote),
                             repeat=3)
    report("dwave.embedding.unembed_sampleset", peer)
    seconds, (values, fractions) = timed(lambda: _testing.unembed(samples, chains), repeat=3)
    report("vantrel UnembedSample per sample", seconds, peer, "unembed_sampleset")

    theirs = unembedded.record.sample[:, np.argsort(unembedded.variables)]
    assert np.array_equal(values, theirs), "the two unembeddings differ"
    broken = [np.mean([len(set(row[c])) > 1 for c in chains]) for row in samples[:5]]
    assert np.allclose(fractions[:5], broken)


if __name__ == "__main__":
    main()
