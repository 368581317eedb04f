"""The signatures that the clients' settings show, in TypeErrors and stubs: the
getter "(self) -> T", or "T | None" where None unsets the setting, and the
setter with one unnamed argument of type T alone, though it takes None."""

import functools

import pytest

import vantrel

TD = "datetime.timedelta"
PATH = ("pathlib.Path | None", "str | os.PathLike")
OBJECTIVE_FORMAT = ("vantrel.ObjectiveFormat", "typing.Literal['Auto', 'Dense', 'Sparse'] | vantrel.ObjectiveFormat")
ANSWER_MODE = "vantrel.DWaveSamplerClient.Parameters.AnswerMode"
FUJITSU = [vantrel.FujitsuDA4Client, vantrel.FujitsuDA3cClient]
LEAP = [vantrel.LeapHybridSamplerClient, vantrel.LeapHybridCQMSamplerClient]

# (client, record reached from the client, setting, getter's type, setter's
# type, a value the setting takes)
ROWS = [
    (vantrel.VantrelAEClient, "", "proxy", "str | None", "str", "http://proxy.invalid:3128"),
    (vantrel.VantrelAEClient, "", "compression", "bool", "bool", False),
    (vantrel.VantrelAEClient, "", "objective_format", *OBJECTIVE_FORMAT, "Dense"),
    (vantrel.VantrelAEClient, "", "solver", "vantrel.VantrelAEClient.Solver",
     "typing.Literal['Constraint', 'Pubo', 'Qubo'] | vantrel.VantrelAEClient.Solver", "Qubo"),
    (vantrel.VantrelAEClient, "", "write_request_data", *PATH, "request.json"),
    (vantrel.VantrelAEClient, "", "async_threshold_ms", f"{TD} | None", f"float | {TD}", 10.0),
    (vantrel.VantrelAEClient, "parameters", "time_limit_ms", f"{TD} | None", f"float | {TD}", 1000.0),
    (vantrel.VantrelAEClient, "parameters", "num_gpus", "int | None", "int", 1),
    (vantrel.VantrelAEClient, "parameters", "duplicate_solutions", "bool | None", "bool", True),
    (vantrel.BrellwinClient, "", "proxy", "str | None", "str", "http://proxy.invalid:3128"),
    (vantrel.BrellwinClient, "", "objective_format", *OBJECTIVE_FORMAT, "Sparse"),
    (vantrel.BrellwinClient, "", "write_response_data", *PATH, "response.json"),
    (vantrel.BrellwinClient, "", "async_threshold", f"{TD} | None", f"int | {TD}", 10),
    (vantrel.BrellwinClient, "parameters", "timeout", f"{TD} | None", f"int | {TD}", 1500),
    (vantrel.BrellwinClient, "parameters", "num_gpus", "int | None", "int", 2),
    (vantrel.BrellwinClient, "parameters", "penalty_calibration", "bool | None", "bool", False),
    (vantrel.BrellwinClient, "parameters.outputs", "spins", "bool | None", "bool", True),
    (vantrel.BrellwinClient, "parameters.outputs", "num_outputs", "int | None", "int", -5),
    *[(client, "", name, "str | None", "str", "x") for client in FUJITSU for name in ("type_id", "proxy")],
    *[(client, "", "set_inequalities", "bool", "bool", False) for client in FUJITSU],
    *[(client, "parameters", "time_limit_sec", f"{TD} | None", f"int | {TD} | float", 10) for client in FUJITSU],
    *[(client, "parameters", "num_run", "int | None", "int", 16) for client in FUJITSU],
    *[(client, "parameters", "target_energy", "float | None", "float", -1.5) for client in FUJITSU],
    (vantrel.DWaveSamplerClient, "", "compress_qpu_problem_data", "bool | None", "bool", True),
    (vantrel.DWaveSamplerClient, "", "write_request_data", *PATH, "request.json"),
    (vantrel.DWaveSamplerClient, "parameters", "answer_mode", f"{ANSWER_MODE} | None",
     f"typing.Literal['histogram', 'raw'] | {ANSWER_MODE}", "raw"),
    (vantrel.DWaveSamplerClient, "parameters", "auto_scale", "bool | None", "bool", True),
    (vantrel.DWaveSamplerClient, "parameters", "num_reads", "int | None", "int", 10),
    (vantrel.DWaveSamplerClient, "parameters", "label", "str | None", "str", "run"),
    (vantrel.DWaveSamplerClient, "parameters", "anneal_offsets", "list[float] | None",
     "collections.abc.Sequence[float]", [0.1]),
    (vantrel.DWaveSamplerClient, "parameters", "initial_state", "dict[int, int] | None",
     "collections.abc.Mapping[int, int]", {0: 1}),
    (vantrel.DWaveSamplerClient, "parameters", "annealing_time", "float | None", f"float | {TD}", 20.0),
    *[(client, "", "proxy", "str | None", "str", "http://proxy.invalid:3128") for client in LEAP],
    *[(client, "parameters", "label", "str | None", "str", "run") for client in LEAP],
    *[(client, "parameters", "time_limit", f"{TD} | None", f"float | {TD}", 5.0) for client in LEAP],
    (vantrel.GurobiClient, "", "write_request_data", "str | None", "str", "model.lp"),
    (vantrel.GurobiClient, "parameters", "time_limit", f"{TD} | None", f"float | {TD}", 10.0),
    (vantrel.GurobiClient, "parameters", "threads", "int | None", "int", 2),
    (vantrel.ToshibaSQBM2Client, "", "proxy", "str | None", "str", "http://proxy.invalid:3128"),
    (vantrel.ToshibaSQBM2Client, "", "objective_format", *OBJECTIVE_FORMAT, "Dense"),
    (vantrel.ToshibaSQBM2Client, "", "solver", "vantrel.ToshibaSQBM2Client.Solver",
     "typing.Literal['Qubo', 'Qplib', 'Pubo'] | vantrel.ToshibaSQBM2Client.Solver", "Pubo"),
    (vantrel.ToshibaSQBM2Client, "", "write_request_data", *PATH, "request.json"),
    (vantrel.ToshibaSQBM2Client, "parameters", "steps", "int | None", "int", 10),
    (vantrel.ToshibaSQBM2Client, "parameters", "dt", "float | None", "float", 0.5),
    (vantrel.ToshibaSQBM2Client, "parameters", "algos", "str | None", "str", "15"),
    (vantrel.ToshibaSQBM2Client, "parameters", "timeout", f"{TD} | None", f"float | {TD}", 90),
    (vantrel.HitachiClient, "", "proxy", "str | None", "str", "http://proxy.invalid:3128"),
    (vantrel.HitachiClient, "", "write_response_data", *PATH, "response.json"),
    (vantrel.HitachiClient, "parameters", "type", "int", "int", 5),
    (vantrel.HitachiClient, "parameters", "num_executions", "int | None", "int", 2),
    (vantrel.HitachiClient, "parameters.outputs", "energies", "bool | None", "bool", False),
    (vantrel.HitachiClient, "parameters.parameters", "temperature_initial", "float | None", "float", 1.0),
]

IDS = [f"{client.__name__}.{path + '.' if path else ''}{name}" for client, path, name, *_ in ROWS]


def record_of(client, path):
    return functools.reduce(getattr, path.split(".") if path else [], client())


@pytest.mark.parametrize("client, path, name, getter, setter, value", ROWS, ids=IDS)
def test_signatures(client, path, name, getter, setter, value):
    prop = getattr(type(record_of(client, path)), name)
    assert [s for s, _, _ in prop.fget.__nb_signature__] == [f"def (self) -> {getter}"]
    assert [s for s, _, _ in prop.fset.__nb_signature__] == [f"def (self, arg: {setter}, /) -> None"]


# A refused value names the setter's argument as the signature shows it;
# None unsets an optional setting and is refused by any other.
@pytest.mark.parametrize("client, path, name, getter, setter, value", ROWS, ids=IDS)
def test_none_and_refusal(client, path, name, getter, setter, value):
    record = record_of(client, path)
    setattr(record, name, value)
    kept = getattr(record, name)
    assert kept is not None
    with pytest.raises(TypeError) as error:
        setattr(record, name, object())
    assert f"\n    1. (self, arg: {setter}, /) -> None\n" in str(error.value)
    if getter.endswith(" | None"):
        setattr(record, name, None)
        assert getattr(record, name) is None
    else:
        with pytest.raises(TypeError):
            setattr(record, name, None)
        assert getattr(record, name) == kept
