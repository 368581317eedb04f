"""The SQBM+ service on the local peer (sqbm_service.py in the peer's
process) and the client that talks to it."""

import base64

import vantrel

BASE = "/sqbm"
TOKEN = "tok"


def mount(peer, base=BASE, **config):
    config.setdefault("token", TOKEN)
    peer.mount(base, "sqbm_service", config)


def client(peer, base=BASE, **settings):
    c = vantrel.ToshibaSQBM2Client(TOKEN, url=peer.url + base)
    for name, value in settings.items():
        setattr(c, name, value)
    return c


def uploads(peer, base=BASE):
    """What the service received: solver, query and body bytes."""
    return [dict(u, body=base64.b64decode(u["body"])) for u in peer.service(base, "received_uploads")]


def paths(peer):
    return [(r.method, r.path) for r in peer.requests()]
