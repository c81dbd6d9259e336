#!/usr/bin/env bash
# Runs one cross-built Windows program under wine, quietly, and exits with its
# exit code. CTest's emulator for the windows preset (set by the toolchain file).
#
#   wine-run.sh [--prefix DIR] PROGRAM [ARGS...]
#   wine-run.sh [--prefix DIR] --init    create the prefix and start its server now
#   wine-run.sh [--prefix DIR] --stop    stop the prefix's wineserver
#
# The prefix is DIR, else $WINEPREFIX; a missing one is created on first use.
set -euo pipefail

if [ "${1:-}" = "--prefix" ]; then
  [ $# -ge 2 ] || { echo "wine-run.sh: --prefix needs a directory" >&2; exit 2; }
  export WINEPREFIX="$2"
  shift 2
fi
[ -n "${WINEPREFIX:-}" ] || { echo "wine-run.sh: no wine prefix (--prefix DIR or WINEPREFIX)" >&2; exit 2; }
[ $# -ge 1 ] || { echo "usage: wine-run.sh [--prefix DIR] PROGRAM [ARGS...] | --init | --stop" >&2; exit 2; }
WINEPREFIX="$(realpath -m "$WINEPREFIX")"  # wine wants it absolute

export WINEARCH=win64
export WINEDEBUG=-all
# No debugger: with winedbg a crashing program can exit with 0. No Mono or
# Gecko install prompts, no desktop menu entries.
export WINEDLLOVERRIDES="winedbg.exe=d;winemenubuilder.exe=d;mscoree,mshtml="

# Also closes the lock (fd 9): a server or service must not keep holding it.
quiet() { "$@" >/dev/null 2>&1 </dev/null 9>&-; }

# Creates the prefix when missing and makes sure a persistent wineserver runs.
# Tests run in parallel: one of them does this while the others wait.
prepare() {
  mkdir -p "$WINEPREFIX"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      quiet wineboot -i || true
      quiet wineserver -w || true  # the registry is written when the server ends
    fi
    # Without a server that outlives each program, every run waits about two
    # seconds for the server to let go. It ends 30 s after its last client, or
    # at --stop. A fresh server also gets wine's own services started here,
    # with no output, so that they do not hold a test's output open.
    if quiet wineserver -p30; then
      quiet wine cmd.exe /c exit || true
    fi
  ) 9>"$WINEPREFIX.lock"
}

case "$1" in
  --init)
    prepare
    exit 0
    ;;
  --stop)
    quiet wineserver -k || true
    exit 0
    ;;
esac

prepare
exec wine "$@"
