"""The Hitachi service on the local peer (hitachi_service.py in the peer's
process) and the client that talks to it."""

import vantrel

BASE = "/hitachi/api/v2"
TOKEN = "tok"


def mount(peer, base=BASE, **config):
    config.setdefault("token", TOKEN)
    peer.mount(base, "hitachi_service", config)


def client(peer, base=BASE, **settings):
    c = vantrel.HitachiClient(TOKEN, url=peer.url + base)
    for name, value in settings.items():
        setattr(c, name, value)
    return c


def received(peer, base=BASE):
    """The request bodies the service read, as JSON."""
    return peer.service(base, "received_requests")
