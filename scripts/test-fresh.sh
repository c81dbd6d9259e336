#!/usr/bin/env bash
# The README's quick start on a fresh machine: makes a pristine Debian 12 root
# (mmdebstrap --variant=apt bookworm, nothing else installed), clones this
# checkout's commit into it and runs the two quick-start commands there,
# exactly as the README's "Quick start" block writes them, in order. Fails if
# either fails, if the first writes no image or if the second runs no test.
#
# Runs as root, in a mount namespace of its own so that its mounts (/proc,
# /dev, /dev/pts of the root) cannot outlive it. Everything it makes is
# unmounted and removed at the end, also on failure or Ctrl-C. Only the
# downloaded pristine root is kept between runs, as a tarball in the cache
# folder (never anything installed into it); it is made anew when it is older
# than 30 days or removed by hand.
#
# Usage: scripts/test-fresh.sh
#   VELUND_FRESH_CACHE   cache folder (default ~/.cache/velund-fresh)
#   VELUND_FRESH_MIRROR  Debian mirror for mmdebstrap (default: its own)
# Uncommitted changes are not tested: the root gets a clone of HEAD.
set -euo pipefail

say() { echo "test-fresh: $*"; }
fail() {
  echo "test-fresh: FAIL: $*" >&2
  exit 1
}

[ "$(id -u)" -eq 0 ] || fail "needs root (mmdebstrap, chroot and mounts)"

# A private mount namespace: the mounts made below are seen by this script
# only and vanish with it, whatever ends it.
if [ -z "${VELUND_FRESH_IN_NAMESPACE:-}" ]; then
  export VELUND_FRESH_IN_NAMESPACE=1
  exec unshare --mount --propagation private -- "$0" "$@"
fi

repo="$(cd "$(dirname "$0")/.." && git rev-parse --show-toplevel)"
commit="$(git -C "$repo" rev-parse HEAD)"
[ -z "$(git -C "$repo" status --porcelain --untracked-files=no)" ] ||
  say "note: uncommitted changes in $repo are not tested (the root gets commit $commit)"

# The quick-start commands, as the README writes them: the lines of the first
# sh block after "## Quick start", without their trailing comments.
mapfile -t commands < <(awk '
  /^## Quick start/ { section = 1; next }
  section && /^## / { exit }
  section && !block && /^```sh/ { block = 1; next }
  block && /^```/ { exit }
  block { print }
' "$repo/README.md" | sed -E 's/(^|[[:space:]]+)#.*$//; s/[[:space:]]+$//' | grep -v '^$' || true)
[ ${#commands[@]} -eq 2 ] ||
  fail "README.md's Quick start block holds ${#commands[@]} commands, expected 2 (demo, tests)"

"$repo/scripts/install-missing.sh" mmdebstrap

work=""
root=""
mounted=()
partial=""

# Ends every process whose root is the fresh root (they are all this script's),
# unmounts what it mounted, and removes the folder, refusing to remove
# anything while a mount is left under it.
cleanup() {
  local status=$?
  trap - EXIT INT TERM HUP
  if [ -n "$root" ] && [ -d "$root" ]; then
    local signal pids p
    for signal in TERM KILL; do
      pids=()
      for p in /proc/[0-9]*; do
        [ "$(readlink "$p/root" 2>/dev/null)" = "$root" ] && pids+=("${p#/proc/}")
      done
      [ ${#pids[@]} -eq 0 ] && break
      kill "-$signal" "${pids[@]}" 2>/dev/null || true
      sleep 2
    done
  fi
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" || true
  done
  [ -n "$partial" ] && rm -f "$partial"
  if [ -n "$work" ] && [ -d "$work" ]; then
    if grep -q " $work/" /proc/self/mountinfo; then
      echo "test-fresh: FAIL: mounts left under $work, not removing it" >&2
      status=1
    else
      rm -rf --one-file-system "$work"
    fi
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'echo "test-fresh: interrupted" >&2; exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

# The pristine root, downloaded once and kept as it came.
cache="${VELUND_FRESH_CACHE:-${HOME:-/root}/.cache/velund-fresh}"
base="$cache/bookworm-apt.tar"
mkdir -p "$cache"
if [ ! -s "$base" ] || [ -n "$(find "$base" -mtime +30)" ]; then
  say "making the pristine root (mmdebstrap --variant=apt bookworm)"
  partial="$(mktemp "$cache/.bookworm-apt.XXXXXX.tar")"
  mirror=()
  [ -n "${VELUND_FRESH_MIRROR:-}" ] && mirror=("$VELUND_FRESH_MIRROR")
  mmdebstrap --quiet --variant=apt bookworm "$partial" "${mirror[@]}" || fail "mmdebstrap"
  mv -f "$partial" "$base"
  partial=""
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/velund-fresh.XXXXXX")"
root="$work/root"
mkdir "$root"
tar -C "$root" --numeric-owner -xpf "$base" || fail "unpacking $base"
# The machine's own name service, as a new machine would have it.
cp -L /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true

for m in proc dev dev/pts; do
  case "$m" in
    proc) mount -t proc proc "$root/proc" ;;
    *) mount --bind "/$m" "$root/$m" ;;
  esac
  mounted+=("$root/$m")
done

clone="$root/root/velund"
git clone --quiet --no-hardlinks "$repo" "$clone"
git -C "$clone" checkout --quiet --detach "$commit"
say "commit $commit in a pristine root at $root"

# Runs one command line in the checkout inside the root, as a new user's shell
# would, with its output also kept in LOG. In the background, so that a
# signal reaches the traps at once.
run_in_root() {
  local line="$1" log="$2"
  {
    chroot "$root" /usr/bin/env -i HOME=/root TERM="${TERM:-dumb}" LANG=C.UTF-8 \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
      /bin/bash -c "cd /root/velund && $line" 2>&1 | tee "$log"
  } &
  wait $!
}

stamp="$work/before-demo"
touch "$stamp"
say "\$ ${commands[0]}"
run_in_root "${commands[0]}" "$work/demo.log" || fail "'${commands[0]}' failed"
mapfile -t images < <(find "$clone" -path "$clone/build" -prune -o -type f -newer "$stamp" -size +0 \
  \( -name '*.exr' -o -name '*.png' -o -name '*.tif' -o -name '*.tiff' \) -print)
[ ${#images[@]} -gt 0 ] || fail "'${commands[0]}' wrote no image"
# Readable as images, where the root has the library's tools to tell.
if [ -x "$root/usr/bin/iinfo" ]; then
  for image in "${images[@]}"; do
    chroot "$root" /usr/bin/iinfo "${image#"$root"}" >/dev/null || fail "'${commands[0]}' wrote an unreadable image: $image"
  done
fi
say "'${commands[0]}' wrote ${#images[@]} images"

say "\$ ${commands[1]}"
run_in_root "${commands[1]}" "$work/test.log" || fail "'${commands[1]}' failed"
summary="$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$work/test.log" | tail -n 1 || true)"
[ -n "$summary" ] || fail "'${commands[1]}' printed no test summary"
ran="${summary##* out of }"
[ "$ran" -gt 0 ] || fail "'${commands[1]}' ran no test"
say "PASS: both quick-start commands on a pristine root ($summary)"
