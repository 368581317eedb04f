"""Where the three D-Wave clients send their token: recording stand-ins for
dwave-system's sampler classes and dwave-cloud-client's Client take what the
clients hand over, and the local HTTP peer shows what goes on the wire."""

import uuid

import dwave.cloud.client.hybrid
import dwave.cloud.client.qpu
import dwave.system.samplers as samplers
import pytest

import vantrel
from dwave_peer import DEFAULT_URL, PROXY_URL, ROUTE_TOKEN, route_digest

# (client, its sampler class in dwave.system.samplers, its dwave.cloud client module)
CLIENTS = [
    (vantrel.DWaveSamplerClient, "DWaveSampler", dwave.cloud.client.qpu),
    (vantrel.LeapHybridSamplerClient, "LeapHybridSampler", dwave.cloud.client.hybrid),
    (vantrel.LeapHybridCQMSamplerClient, "LeapHybridCQMSampler", dwave.cloud.client.hybrid),
]
CLIENT_IDS = [c[0].__name__ for c in CLIENTS]

# (url set on the client, the endpoint that a token of the maker's route goes to)
ROUTE_URLS = [
    (DEFAULT_URL, PROXY_URL),
    ("https://cloud.dwavesys.com/sapi", PROXY_URL),
    ("HTTPS://Cloud.DWaveSys.COM/sapi/", PROXY_URL),
    ("https://CLOUD.DWAVESYS.COM/sapi", PROXY_URL),
    ("https://cloud.dwavesys.com/sapi/v2/", "https://cloud.dwavesys.com/sapi/v2/"),
    ("https://cloud.dwavesys.com/SAPI/", "https://cloud.dwavesys.com/SAPI/"),
    ("https://na-west-1.cloud.dwavesys.com/sapi/v2/", "https://na-west-1.cloud.dwavesys.com/sapi/v2/"),
    ("http://cloud.dwavesys.com/sapi/", "http://cloud.dwavesys.com/sapi/"),
    ("https://solvers.invalid/", "https://solvers.invalid/"),
]


SOLVER_LIST_TYPE = "application/vnd.dwave.sapi.solver-definition-list+json; version=3.0.0"


@pytest.fixture(params=CLIENTS, ids=CLIENT_IDS)
def client_kind(request):
    return request.param


@pytest.fixture
def built(monkeypatch, client_kind):
    """The keyword arguments of every sampler the client builds."""
    _, sampler_class, _ = client_kind
    record = []

    def construct(self, **kwargs):  # never reaches the cloud
        record.append(kwargs)

    stand_in = type(sampler_class, (getattr(samplers, sampler_class),),
                    {"__init__": construct, "properties": property(lambda self: {})})
    monkeypatch.setattr(samplers, sampler_class, stand_in)
    return record


@pytest.fixture
def connected(monkeypatch, client_kind):
    """The keyword arguments of every dwave.cloud Client the client opens."""
    _, _, module = client_kind
    record = []

    class Connection(module.Client):
        def __init__(self, **kwargs):  # never reaches the cloud
            record.append(kwargs)

        def get_solvers(self, **filters):
            return []

    monkeypatch.setattr(module, "Client", Connection)
    return record


@pytest.mark.parametrize("url, endpoint", ROUTE_URLS)
def test_sampler_gets_the_digest_of_a_route_token_with_any_url(client_kind, built, url, endpoint):
    client = client_kind[0](token=ROUTE_TOKEN, url=url)
    client.properties
    assert [(kwargs["token"], kwargs["endpoint"]) for kwargs in built] == [(route_digest(), endpoint)]


@pytest.mark.parametrize("url, endpoint", ROUTE_URLS)
def test_solver_listing_gets_the_digest_of_a_route_token_with_any_url(client_kind, connected, url, endpoint):
    client = client_kind[0](token=ROUTE_TOKEN, url=url)
    assert client.solver_names == []
    assert [(kwargs["token"], kwargs["endpoint"]) for kwargs in connected] == [(route_digest(), endpoint)]


@pytest.mark.parametrize("url", [url for url, _ in ROUTE_URLS])
def test_another_token_goes_unchanged_to_the_url(client_kind, built, connected, url):
    client = client_kind[0](token="plain-token", url=url)
    client.properties
    client.solver_names
    assert [(kwargs["token"], kwargs["endpoint"]) for kwargs in built + connected] == [("plain-token", url)] * 2


@pytest.mark.parametrize("slash", ["/", ""])
def test_the_wire_carries_only_the_digest(peer, client_kind, slash):
    # dwave-cloud-client caches solver lists per endpoint: a fresh one each time.
    base = f"/sapi-{uuid.uuid4().hex}"
    peer.script(f"{base}/solvers/remote/", {"json": [], "headers": {"Content-Type": SOLVER_LIST_TYPE}})
    client_kind[0](token=ROUTE_TOKEN, url=peer.url + base + slash).solver_names
    assert peer.requests()
    assert {r.header("X-Auth-Token") for r in peer.requests()} == {route_digest()}
    assert all(ROUTE_TOKEN not in str(r.headers) and ROUTE_TOKEN.encode() not in r.body for r in peer.requests())


# A route token as a copy may bring it: blanks or quotes around it, the
# scheme word of an authorisation header before it, the prefix in another
# letter case. It still leaves only as the digest of the token.
PASTED = [ROUTE_TOKEN + " ", " " + ROUTE_TOKEN, "\t" + ROUTE_TOKEN + "\r\n", "\u00a0" + ROUTE_TOKEN + "\u00a0",
          "\ufeff" + ROUTE_TOKEN, ROUTE_TOKEN + "\u200b", "\u3000" + ROUTE_TOKEN + "\u2060",
          "bwdw1_" + ROUTE_TOKEN[6:], " Bwdw1_" + ROUTE_TOKEN[6:] + "\n",
          f'"{ROUTE_TOKEN}"', f"'{ROUTE_TOKEN}'", f"\u201c{ROUTE_TOKEN}\u201d", f"\u2018{ROUTE_TOKEN}\u2019",
          f' "{ROUTE_TOKEN}"\n', f"Bearer {ROUTE_TOKEN}", f"bearer\t{ROUTE_TOKEN}", f'Bearer "{ROUTE_TOKEN}"',
          f'"Bearer {ROUTE_TOKEN}"']


@pytest.mark.parametrize("token", PASTED)
def test_a_pasted_route_token_leaves_as_its_digest(client_kind, built, connected, token):
    client = client_kind[0](token=token)
    client.properties
    client.solver_names
    assert [(kwargs["token"], kwargs["endpoint"]) for kwargs in built + connected] == [(route_digest(), PROXY_URL)] * 2


@pytest.mark.parametrize("token", [ROUTE_TOKEN[:37], ROUTE_TOKEN + "x", ROUTE_TOKEN + " x", "BWDW1_"])
def test_a_token_with_the_route_prefix_never_leaves_raw(client_kind, built, connected, token):
    client = client_kind[0](token=token)
    client.properties
    client.solver_names
    sent = [(kwargs["token"], kwargs["endpoint"]) for kwargs in built + connected]
    assert sent == [(route_digest(token), PROXY_URL)] * 2


# A token that holds the route prefix past its start would go raw to the
# endpoint: it is refused when it is set, and nothing is built with it.
REFUSED = [" x" + ROUTE_TOKEN, "token=" + ROUTE_TOKEN, f'token: "{ROUTE_TOKEN}"', "Authorization: Bearer " + ROUTE_TOKEN,
           "Bearer" + ROUTE_TOKEN, ROUTE_TOKEN + ROUTE_TOKEN, "DEV-0123bwdw1_4567"]
REFUSAL = "token must hold BWDW1_ only at its start"


@pytest.mark.parametrize("token", REFUSED)
def test_a_token_with_the_route_prefix_inside_is_refused(client_kind, built, connected, token):
    with pytest.raises(ValueError) as error:
        client_kind[0](token=token)
    assert str(error.value) == REFUSAL
    client = client_kind[0](token="plain-token")
    with pytest.raises(ValueError) as error:
        client.token = token
    assert str(error.value) == REFUSAL
    assert client.token == "plain-token"
    client.properties
    client.solver_names
    assert [(kwargs["token"], kwargs["endpoint"]) for kwargs in built + connected] == [("plain-token", DEFAULT_URL)] * 2
