"""Imported at start by every Python of the sanitizer stage's Python tests
(scripts/sanitize.sh puts this folder on PYTHONPATH; the processes the tests
start inherit it): GCC 12's UBSan runtime reads log_path from UBSAN_OPTIONS
but still writes its reports to stderr, so it is given the path here, and
its reports land beside AddressSanitizer's."""
import ctypes
import os


def _log_path():
    paths = [o[len("log_path="):] for o in os.environ.get("UBSAN_OPTIONS", "").split(":") if o.startswith("log_path=")]
    return paths[-1] if paths else None


def _route_ubsan_reports():
    path = _log_path()
    runtimes = [p for p in os.environ.get("LD_PRELOAD", "").split(":") if "libubsan" in os.path.basename(p)]
    if not path or not runtimes:
        return
    try:
        # The runtime already loaded; its own entry point, not ASan's of the same name.
        ubsan = ctypes.CDLL(runtimes[0], mode=os.RTLD_NOLOAD | os.RTLD_NOW)
    except OSError:
        return
    ubsan.__sanitizer_set_report_path(os.fsencode(path))


_route_ubsan_reports()
