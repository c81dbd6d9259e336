#!/usr/bin/env bash
# Checks farm/velund-sbatch.sh without a scheduler: the script it writes hands
# each array task its chunk and the render options intact (spaces, quotes, '#',
# '$'), its CPUs match the render threads, and bad options are usage errors.
set -euo pipefail
generator=$(cd "$(dirname "$0")/../../farm" && pwd -P)/velund-sbatch.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/velund-sbatch-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
check() {  # check WHAT COMMAND...: counts a failure when COMMAND fails
  local what=$1
  shift
  if ! "$@"; then
    echo "FAIL: $what" >&2
    failures=$((failures + 1))
  fi
}

# A velund that prints its arguments one per line.
cat >"$work/fake-velund" <<'EOF'
#!/bin/sh
for a in "$@"; do printf '%s\n' "$a"; done
EOF
chmod +x "$work/fake-velund"

cd "$work"
odd_texture='my tex/it'"'"'s $HOME.####.png'
"$generator" --frames 1001-1100 --tasks 7 --threads 3 --velund ./fake-velund --logs logs --job-name shot42 \
  --max-running 4 --time 2:00:00 -o job.sbatch -- --uv 'a b.exr' --texture "$odd_texture" -o 'out/%04d.exr' \
  --skip-existing

has_line() { grep -qxF -- "$1" job.sbatch; }
for line in "#SBATCH --array=1-7%4" "#SBATCH --cpus-per-task=3" "#SBATCH --ntasks=1" "#SBATCH --job-name=shot42" \
  "#SBATCH --chdir=$work" "#SBATCH --output=$work/logs/%x-%A_%a.log" "#SBATCH --time=2:00:00"; do
  check "script has '$line'" has_line "$line"
done
check "log folder made" test -d logs
check "script is executable" test -x job.sbatch

# Task K of 7 gets chunk K/7 and every option exactly as given.
for k in 1 5 7; do
  expected=(render --frames 1001-1100 --chunk "$k/7" --threads 3 --uv 'a b.exr' --texture "$odd_texture"
    -o 'out/%04d.exr' --skip-existing)
  got=$(SLURM_ARRAY_TASK_ID=$k ./job.sbatch 2>&1) || true
  check "task $k arguments" test "$got" == "$(printf '%s\n' "$work/fake-velund" "${expected[@]}" | tail -n +2)"
done
check "refuses to run outside an array" sh -c '! env -u SLURM_ARRAY_TASK_ID ./job.sbatch 2>/dev/null'

# Usage errors: exit 2, a message, and no script written.
bad_cases=(
  "--tasks 6 -- --uv u.exr"                          # no --frames
  "--frames 1-24 -- --uv u.exr"                      # no --tasks
  "--frames 1-24 --tasks 0 -- --uv u.exr"            # no task
  "--frames 1-24 --tasks 6x -- --uv u.exr"           # not a number
  "--frames 1-24 --tasks 6 --threads 0 -- --uv u.exr"
  "--frames 1-24 --tasks 6 --threads 5000 -- --uv u.exr"
  "--frames 1-24 --tasks 6"                          # nothing to render
  "--frames 1-24 --tasks 6 -- --chunk 1/6"           # owned by the generator
  "--frames 1-24 --tasks 6 -- --threads 2"
  "--frames 1-24 --tasks 6 -- --frames 1-5"
  "--frames 1-24 --tasks 6 --job-name a\ b -- --uv u.exr"
  "--frames 1-24 --tasks 6 --uv u.exr"               # render option before --
  "--frames 1-24 --tasks"                            # option without its value
)
for c in "${bad_cases[@]}"; do
  rm -f bad.sbatch
  status=0
  message=$(eval "\"$generator\" -o bad.sbatch $c" 2>&1 >/dev/null) || status=$?
  check "'$c' exits 2 (got $status)" test "$status" -eq 2
  check "'$c' says why" test -n "$message"
  check "'$c' writes no script" test ! -e bad.sbatch
done

if ((failures > 0)); then
  echo "sbatch script test: $failures failures" >&2
  exit 1
fi
echo "sbatch script test: PASS"
