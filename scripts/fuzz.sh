#!/usr/bin/env bash
# Builds the fuzz preset and runs libFuzzer on one target, or on all four at
# once (each at low priority), for a chosen time.
#
#   scripts/fuzz.sh TARGET|all SECONDS [libFuzzer options...]
#
# TARGET is core, channels, pipl or image. The run starts from the seed corpus
# in fuzz/corpus/TARGET (read only) and keeps what it learns in
# build/fuzz/corpus/TARGET; it goes on after a finding (fork mode), writing
# each reproducer to build/fuzz/artifacts/TARGET/. The log of each target is
# build/fuzz/logs/TARGET.log; a summary per target is printed at the end.
# A finding worth keeping goes into fuzz/findings/TARGET/ (see fuzz/KNOWN.md),
# or, once fixed, into fuzz/corpus/TARGET/ where the replay tests run it.
set -euo pipefail
cd "$(dirname "$0")/.."

targets=(core channels pipl image)
usage() { echo "usage: $0 core|channels|pipl|image|all SECONDS [libFuzzer options...]" >&2; exit 2; }
[ $# -ge 2 ] || usage
which="$1"
seconds="$2"
shift 2
[[ "$seconds" =~ ^[0-9]+$ ]] || usage
if [ "$which" = all ]; then
  chosen=("${targets[@]}")
else
  [[ " ${targets[*]} " == *" $which "* ]] || usage
  chosen=("$which")
fi

# Inputs longer than a target can use only slow it down.
max_len() {
  case "$1" in
    core) echo 4096 ;;
    channels) echo 2048 ;;
    pipl) echo 1024 ;;
    image) echo 16384 ;;
  esac
}

scripts/deps-fuzz.sh
cmake --preset fuzz >/dev/null
build=build/fuzz
names=()
for t in "${chosen[@]}"; do names+=("velund_fuzz_$t"); done
cmake --build "$build" -j 4 --target "${names[@]}"

mkdir -p "$build/logs"
stamp="$build/logs/.started"
touch "$stamp"
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
pids=()
for t in "${chosen[@]}"; do
  mkdir -p "$build/corpus/$t" "$build/artifacts/$t" "$build/tmp/$t"
  # Scratch files (the image target's inputs) of runs that die stay in here.
  TMPDIR="$PWD/$build/tmp/$t" nice -n 10 "$build/fuzz/velund_fuzz_$t" \
    -fork=1 -ignore_crashes=1 -ignore_ooms=1 -ignore_timeouts=1 \
    -max_total_time="$seconds" -max_len="$(max_len "$t")" -timeout=20 -rss_limit_mb=2048 \
    -artifact_prefix="$build/artifacts/$t/" "$@" \
    "$build/corpus/$t" "fuzz/corpus/$t" >"$build/logs/$t.log" 2>&1 &
  pids+=($!)
done
status=0
for p in "${pids[@]}"; do wait "$p" || status=1; done
for t in "${chosen[@]}"; do rm -rf "$build/tmp/$t"; done

for t in "${chosen[@]}"; do
  last=$(grep -E '^#[0-9]+' "$build/logs/$t.log" | tail -1 || true)
  found=$(find "$build/artifacts/$t" -type f -newer "$stamp" | wc -l)
  echo "$t: ${last:-no statistics} | new reproducers: $found in $build/artifacts/$t"
done
exit $status
