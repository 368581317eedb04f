#!/usr/bin/env bash
# Installs everything the build, the tests and the examples need, idempotently.
# Safe to run on a fresh Debian 12/13 machine (as root) and on one already set up.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  libfmt-dev libmimalloc-dev libboost-dev xtensor-dev xtl-dev
  libgtest-dev libbenchmark-dev
  libcpp-httplib-dev libssl-dev zlib1g-dev
  openssl
)

missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi

# yyjson: Debian 13 packages it; Debian 12 does not, so its two packages are
# fetched from trixie through a private sources list (the machine's own list
# stays untouched). They depend only on libc6.
if ! dpkg-query -W -f='${Status}' libyyjson-dev 2>/dev/null | grep -q "install ok installed"; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  if apt-cache show libyyjson-dev >/dev/null 2>&1; then
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq libyyjson-dev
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
if ! command -v clang++-16 >/dev/null 2>&1 && ! command -v clang++-19 >/dev/null 2>&1; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq || true
  for pair in "clang-16 libclang-rt-16-dev" "clang-19 libclang-rt-19-dev"; do
    # shellcheck disable=SC2086
    if DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $pair >/dev/null 2>&1; then break; fi
  done || true
fi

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
  "$PY" -m venv .venv || { DEBIAN_FRONTEND=noninteractive apt-get install -y -qq python3-venv && "$PY" -m venv .venv; }
fi

stamp=.venv/.requirements.stamp
if [ ! -f "$stamp" ] || ! cmp -s requirements-dev.txt "$stamp"; then
  .venv/bin/python -m pip install -q --upgrade pip 2> >(grep -v "is ignored" >&2)
  .venv/bin/python -m pip install -q -r requirements-dev.txt 2> >(grep -v "is ignored" >&2)
  cp requirements-dev.txt "$stamp"
fi
