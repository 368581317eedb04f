#!/usr/bin/env bash
# Installs the module with `pip install .` into a fresh virtual environment,
# as the README tells users to, and imports it there. The build folder of
# that install (build-pip/) is kept, so a rerun only rebuilds what changed.
set -euo pipefail
cd "$(dirname "$0")/.."
# The core's units compile as in build/ (the same flags and, relative to the
# checkout, paths: a build folder one level deep), so the compiler cache
# hands build/'s objects over; the extension's units name the headers of
# pip's isolated nanobind and compile anew.
export CCACHE_BASEDIR="$PWD"
# The keys name the compiler too: the one build/ was configured with (pip's
# CMake would pick g++ where build/'s picked c++, the same compiler).
cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' build/CMakeCache.txt 2>/dev/null || true)
if [ -n "$cxx" ] && [ -z "${CXX:-}" ]; then export CXX="$cxx"; fi
# Skipped when no file of the checkout changed since the last passing run.
stamp=build/pip-install.stamp
sources=$({ git ls-files -z -co --exclude-standard | xargs -0 sha1sum 2>/dev/null || true; } | sha1sum | cut -d' ' -f1)
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$sources" ]; then
  echo "pip install: nothing changed since the last install into a fresh environment passed; skipped"
  exit 0
fi
base=$(readlink -f .venv/bin/python)
venv=build/pip-install-venv
rm -rf "$venv"
"$base" -m venv "$venv"
echo "pip install: building and installing the module into a fresh virtual environment ($venv)" \
  "(several minutes the first time; pip's whole output goes to build/pip-install.log)"
scripts/build_progress.sh "pip install" build/pip-install.log "$venv"/bin/python -m pip install -vv \
  --config-settings=build-dir=build-pip .
# From another folder, so that only the installed module can be imported.
(cd "$venv" && bin/python - <<'PY'
import vantrel

x = vantrel.VariableGenerator().array("Binary", 3)
model = vantrel.Model(x[0] + 2 * x[1], vantrel.one_hot(x))
converted, _ = model.to_intermediate_model(vantrel.AcceptableDegrees({"Binary": "Quadratic"}))
assert vantrel.__file__.startswith(__import__("sys").prefix), vantrel.__file__
print("pip install: vantrel", vantrel.__version__, "imports and converts a model")
PY
)
echo "$sources" > "$stamp"
