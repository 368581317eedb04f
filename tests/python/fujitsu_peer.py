"""The Fujitsu job API on the local peer (fujitsu_da_service.py in the
peer's process) and the client that talks to it."""

import json

import vantrel

BASE = "/da"
TOKEN = "tok"


def mount(peer, **config):
    """Serves the job API under /da; config as fujitsu_da_service.Service
    takes it (token, version, type_id, states, limit, keep, health)."""
    config.setdefault("token", TOKEN)
    peer.mount(BASE, "fujitsu_da_service", config)


def client(peer, kind=vantrel.FujitsuDA4Client, **settings):
    c = kind(TOKEN, url=peer.url + BASE)
    for name, value in settings.items():
        setattr(c, name, value)
    return c


def call(peer, name, **args):
    return peer.service(BASE, name, **args)


def bodies(peer):
    """The raw texts of the submissions the service received."""
    return call(peer, "received_bodies")


def paths(peer):
    return [(r.method, r.path) for r in peer.requests()]


def compact(value):
    return json.dumps(value, separators=(",", ":"))
