#!/usr/bin/env bash
# Installs everything the build, the tests and the examples need, idempotently.
# Safe to run on a fresh Debian 12/13 machine (as root) and on one already set up.
#
# --build-deps: only the Debian packages that building the module needs, that
# is what `pip install .` needs (the C++ libraries with yyjson, the tools and
# the Python 3.13 headers where Debian has them); no test tools, no clang, no
# virtual environment.
set -euo pipefail
cd "$(dirname "$0")/.."

build_deps_only=0
case "${1:-}" in
  "") ;;
  --build-deps) build_deps_only=1 ;;
  *) echo "usage: $0 [--build-deps]" >&2; exit 2 ;;
esac

# What building the module needs (mimalloc is loaded at run time when present).
BUILD_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  libfmt-dev libmimalloc-dev libboost-dev libxtensor-dev xtl-dev
  libcpp-httplib-dev libssl-dev zlib1g-dev
  libhdf5-dev
)
# What the development build, the tests and the benchmarks add.
DEV_PACKAGES=(ccache libgtest-dev libbenchmark-dev openssl)
APT_PACKAGES=("${BUILD_PACKAGES[@]}")
[ "$build_deps_only" -eq 1 ] || APT_PACKAGES+=("${DEV_PACKAGES[@]}")

SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
apt_updated=0
# The package lists are refreshed at most once a run, and only when
# something is to be installed.
apt_update() {
  [ "$apt_updated" -eq 1 ] && return 0
  echo "setup: refreshing the Debian package lists"
  $SUDO apt-get update -qq
  apt_updated=1
}
apt_install() {
  apt_update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "$@"
}
installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}
# The distribution's own sources offer the package (an exact name, not a pattern).
available() {
  apt-cache show --no-all-versions "$1" 2>/dev/null | grep -q '^Version:'
}
codename=$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}") || codename=""

missing=()
for p in "${APT_PACKAGES[@]}"; do
  installed "$p" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing Debian packages: ${missing[*]}"
  apt_install "${missing[@]}"
fi

# Packages that only newer releases have. Debian 12 (bookworm) lacks them
# all, so its lists are never refreshed just to ask; elsewhere empty or old
# lists are refreshed before the answer is trusted.
offered() {
  available "$1" && return 0
  [ "$codename" = bookworm ] && return 1
  apt_update
  available "$1"
}

# yyjson: Debian 13 packages it; Debian 12 does not, so its two packages are
# fetched from trixie through a private sources list (the machine's own list
# stays untouched). They depend only on libc6.
if ! installed libyyjson-dev; then
  echo "setup: installing yyjson"
  if offered libyyjson-dev; then
    apt_install libyyjson-dev
  else
    work=$(mktemp -d); chmod 777 "$work"; mkdir -p "$work/lists/partial"
    echo "deb http://deb.debian.org/debian trixie main" > "$work/sources.list"
    opts=(-o Dir::Etc::sourcelist="$work/sources.list" -o Dir::Etc::sourceparts=/nonexistent
          -o Dir::State::Lists="$work/lists")
    $SUDO apt-get "${opts[@]}" update -qq
    (cd "$work" && $SUDO apt-get "${opts[@]}" download -qq libyyjson0 libyyjson-dev)
    $SUDO dpkg -i "$work"/libyyjson0_*.deb "$work"/libyyjson-dev_*.deb
    rm -rf "$work"
  fi
fi

# The fuzz targets need clang 16 or later with libFuzzer; scripts/fuzz.sh skips
# them when it cannot be installed.
if [ "$build_deps_only" -eq 0 ] && ! command -v clang++-16 >/dev/null 2>&1 && ! command -v clang++-19 >/dev/null 2>&1; then
  echo "setup: installing clang for the fuzz targets"
  $SUDO apt-get update -qq || true
  for pair in "clang-16 libclang-rt-16-dev" "clang-19 libclang-rt-19-dev"; do
    # shellcheck disable=SC2086
    if DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $pair >/dev/null 2>&1; then break; fi
  done || true
fi

# Python 3.13 from the distribution where it has one (Debian 13): the
# interpreter, its headers for the extension, and venv, each a package of
# its own. Debian 12 has none; pyenv's serves there.
python_missing=()
for p in python3.13 python3.13-dev python3.13-venv; do
  installed "$p" || python_missing+=("$p")
done
if [ ${#python_missing[@]} -gt 0 ] && offered python3.13-dev; then
  echo "setup: installing Debian packages: ${python_missing[*]}"
  apt_install "${python_missing[@]}"
fi
[ "$build_deps_only" -eq 1 ] && exit 0

# Prefer Python 3.13 (the system's on Debian 13, pyenv's elsewhere); accept 3.11+.
find_python() {
  local c
  for c in /usr/bin/python3.13 "$(command -v pyenv >/dev/null 2>&1 && pyenv root || echo "$HOME/.pyenv")"/versions/3.13*/bin/python3.13 \
           "$(command -v python3.13 || true)" "$(command -v python3 || true)"; do
    [ -n "$c" ] && [ -x "$c" ] || continue
    if "$c" -c 'import sys; sys.exit(0 if sys.version_info >= (3, 11) else 1)' 2>/dev/null; then
      echo "$c"; return 0
    fi
  done
  return 1
}

if [ ! -x .venv/bin/python ]; then
  PY=$(find_python) || { echo "setup: no Python 3.11+ found" >&2; exit 1; }
  echo "setup: creating the virtual environment .venv with $PY"
  "$PY" -m venv .venv || { apt_install python3-venv && "$PY" -m venv .venv; }
fi

stamp=.venv/.requirements.stamp
if [ ! -f "$stamp" ] || ! cmp -s requirements-dev.txt "$stamp"; then
  echo "setup: installing the Python packages of requirements-dev.txt into .venv (minutes the first time)"
  .venv/bin/python -m pip install -q --upgrade pip 2> >(grep -v "is ignored" >&2)
  .venv/bin/python -m pip install -q -r requirements-dev.txt 2> >(grep -v "is ignored" >&2)
  cp requirements-dev.txt "$stamp"
fi
