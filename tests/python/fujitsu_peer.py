"""The Fujitsu job API on the local peer (fujitsu_da_service.py in the
peer's process) and the client that talks to it."""

import json

import vantrel

BASE = "/da"
TOKEN = "tok"


def mount(peer, base=BASE, **config):
    """Serves the job API under `base`; config as fujitsu_da_service.Service
    takes it (token, version, type_id, states, limit, keep, health, ...)."""
    config.setdefault("token", TOKEN)
    peer.mount(base, "fujitsu_da_service", config)


def client(peer, kind=vantrel.FujitsuDA4Client, base=BASE, **settings):
    c = kind(TOKEN, url=peer.url + base)
    for name, value in settings.items():
        setattr(c, name, value)
    return c


def call(peer, name, base=BASE, **args):
    return peer.service(base, name, **args)


def bodies(peer, base=BASE):
    """The raw texts of the submissions the service received."""
    return call(peer, "received_bodies", base=base)


def paths(peer):
    return [(r.method, r.path) for r in peer.requests()]


def compact(value):
    return json.dumps(value, separators=(",", ":"))
