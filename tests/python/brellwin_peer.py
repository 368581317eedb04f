"""The legacy service on the local peer (brellwin_service.py in the peer's
process) and the client that talks to it."""

import json

import vantrel

BASE = "/legacy"
TOKEN = "tok"


def mount(peer, base=BASE, **config):
    """Serves the legacy API under `base`; config as brellwin_service.Service
    takes it (token, version, states)."""
    config.setdefault("token", TOKEN)
    peer.mount(base, "brellwin_service", config)


def client(peer, base=BASE, **settings):
    c = vantrel.BrellwinClient(TOKEN, peer.url + base)
    for name, value in settings.items():
        setattr(c, name, value)
    return c


def bodies(peer, base=BASE):
    """The JSON texts of the solve requests the service received."""
    return peer.service(base, "received_bodies")


def paths(peer):
    return [(r.method, r.path) for r in peer.requests()]


def compact(value):
    """Python's own compact JSON: the byte layout a request must have."""
    return json.dumps(value, separators=(",", ":"))
