#!/usr/bin/env bash
# CI's short fuzz pass: builds the fuzz preset and runs each libFuzzer target
# for a few seconds (default 8) from its seed corpus, all four at once. Any
# crash or failed invariant fails the run, with the reproducer kept in
# build/fuzz/ci/artifacts/TARGET/. Out-of-memory stops are not counted (the
# run goes on after them): the image target's known one lies in OpenEXR
# (fuzz/KNOWN.md). Longer runs that
# go on after a finding: scripts/fuzz.sh.
#
#   scripts/fuzz-ci.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds="${1:-8}"
[[ "$seconds" =~ ^[0-9]+$ ]] || { echo "usage: $0 [SECONDS]" >&2; exit 2; }
targets=(core channels pipl image)

scripts/deps-fuzz.sh
cmake --preset fuzz >/dev/null
build=build/fuzz
names=()
for t in "${targets[@]}"; do names+=("velund_fuzz_$t"); done
cmake --build "$build" --target "${names[@]}"

ci="$build/ci"
rm -rf "$ci"
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
pids=()
for t in "${targets[@]}"; do
  # New inputs go to a scratch corpus; the seeds stay as they are.
  mkdir -p "$ci/corpus/$t" "$ci/artifacts/$t" "$ci/tmp/$t"
  # Fork mode goes on after an out-of-memory stop; a crash still ends it.
  TMPDIR="$PWD/$ci/tmp/$t" "$build/fuzz/velund_fuzz_$t" -fork=1 -ignore_ooms=1 \
    -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=2048 \
    -artifact_prefix="$ci/artifacts/$t/" "$ci/corpus/$t" "fuzz/corpus/$t" >"$ci/$t.log" 2>&1 &
  pids+=($!)
done
failed=()
for k in "${!targets[@]}"; do
  t="${targets[$k]}"
  if ! wait "${pids[$k]}"; then
    # An out-of-memory stop leaves only oom-* reproducers.
    if find "$ci/artifacts/$t" -type f ! -name 'oom-*' | grep -q .; then
      failed+=("$t")
    elif ! find "$ci/artifacts/$t" -type f -name 'oom-*' | grep -q .; then
      failed+=("$t")
    fi
  fi
  last=$(grep -E '^#[0-9]+' "$ci/$t.log" | tail -1 || true)
  echo "fuzz $t: ${last:-no statistics}"
done
if [ ${#failed[@]} -gt 0 ]; then
  for t in "${failed[@]}"; do
    echo "fuzz $t failed; its log:" >&2
    tail -40 "$ci/$t.log" >&2
  done
  exit 1
fi
