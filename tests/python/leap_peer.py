"""Stand-ins for D-Wave's hybrid samplers: subclasses of dwave-system's
LeapHybridSampler and LeapHybridCQMSampler, installed in
dwave.system.samplers, that never reach the cloud, record what they are
given and answer with real dimod sample sets (ExactSolver, ExactCQMSolver)."""

import types

import dimod
import dwave.system.samplers as samplers

RUN_TIME_US = 2500000  # what the stand-ins report in info["run_time"]


class Recorder:
    """What the stand-in samplers were built with and asked."""

    def __init__(self):
        self.built = []  # keyword arguments of each construction
        self.calls = []  # (method, positional, keywords)
        self.answer = None  # replaces the exact answer when set


def _identity(name):
    return types.SimpleNamespace(identity=types.SimpleNamespace(to_id=lambda: name))


def _stand_in(base, solver_name, recorder):
    class StandIn(base):
        def __init__(self, **kwargs):  # never reaches the cloud
            recorder.built.append(kwargs)

        @property
        def properties(self):
            return {"category": "hybrid", "version": "1.0", "supported_problem_types": ["bqm", "cqm"]}

        @property
        def solver(self):
            return _identity(solver_name)

        def _answer(self, exact):
            sampleset = recorder.answer if recorder.answer is not None else exact()
            sampleset.info["run_time"] = RUN_TIME_US
            return sampleset

        def sample_qubo(self, Q, **kwargs):
            recorder.calls.append(("sample_qubo", (dict(Q),), kwargs))
            return self._answer(lambda: dimod.ExactSolver().sample_qubo(Q))

        def sample_ising(self, *args, **kwargs):
            recorder.calls.append(("sample_ising", args, dict(kwargs)))
            h, J = kwargs.pop("h"), kwargs.pop("J")
            return self._answer(lambda: dimod.ExactSolver().sample_ising(h, J))

        def sample_cqm(self, cqm, **kwargs):
            recorder.calls.append(("sample_cqm", (cqm,), kwargs))
            return self._answer(lambda: dimod.ExactCQMSolver().sample_cqm(cqm))

    return StandIn


def install_hybrid(monkeypatch):
    """LeapHybridSampler's stand-in, for the test's time; its recorder."""
    recorder = Recorder()
    monkeypatch.setattr(samplers, "LeapHybridSampler",
                        _stand_in(samplers.LeapHybridSampler, "hybrid_binary_quadratic_model_version2", recorder))
    return recorder


def install_cqm(monkeypatch):
    """LeapHybridCQMSampler's stand-in, for the test's time; its recorder."""
    recorder = Recorder()
    monkeypatch.setattr(samplers, "LeapHybridCQMSampler",
                        _stand_in(samplers.LeapHybridCQMSampler, "hybrid_constrained_quadratic_model_version1",
                                  recorder))
    return recorder
