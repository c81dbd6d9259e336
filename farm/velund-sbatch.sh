#!/usr/bin/env bash
# Writes an sbatch script that renders a frame sequence with `velund render` as
# a Slurm job array: task K of N renders chunk K/N of the frames, with as many
# render threads as the CPUs Slurm gives it, and writes its own log.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: velund-sbatch.sh --frames SPEC --tasks N [options] -- RENDER-OPTIONS...

  --frames SPEC       the frames, as velund render takes them (e.g. 1001-1100)
  --tasks N           array size; task K renders chunk K/N of the frames
  --threads T         render threads per task, also its --cpus-per-task (default 4)
  --velund PATH       velund as the farm nodes see it (default: velund on PATH)
  --logs DIR          one log per task: DIR/NAME-JOBID_TASK.log (default farm-logs)
  --job-name NAME     (default velund)
  --partition P       sbatch --partition
  --time LIMIT        sbatch --time
  --mem SIZE          sbatch --mem
  --max-running M     at most M tasks at once
  -o FILE             write the script there (default: standard output)

RENDER-OPTIONS are velund render's own (--uv, --texture, -o with # or %04d,
effect options, --skip-existing). --frames, --chunk and --threads belong to
this script. Relative paths are taken from the current folder, which becomes
the tasks' working folder.
EOF
}

fail_usage() {
  echo "velund-sbatch.sh: $*" >&2
  echo "(velund-sbatch.sh --help for the options)" >&2
  exit 2
}

# A whole number in lowest..highest, or a usage error naming the option.
whole_number() {
  local option=$1 value=$2 lowest=$3 highest=$4
  [[ $value =~ ^[0-9]{1,7}$ ]] || fail_usage "$option '$value': expected a whole number"
  value=$((10#$value))
  ((value >= lowest && value <= highest)) || fail_usage "$option '$value': out of range $lowest .. $highest"
  echo "$value"
}

# Values that go into #SBATCH lines: sbatch splits those at white space.
sbatch_word() {
  local option=$1 value=$2
  [[ -n $value && ! $value =~ [[:space:]] ]] || fail_usage "$option '$value': must be one word without spaces"
  echo "$value"
}

frames="" tasks="" threads=4 velund=velund logs=farm-logs job_name=velund
partition="" time_limit="" mem="" max_running="" output=""
while (($# > 0)); do
  case $1 in
    -h | --help) usage; exit 0 ;;
    --) shift; break ;;
    --frames | --tasks | --threads | --velund | --logs | --job-name | --partition | --time | --mem | --max-running | -o)
      (($# >= 2)) || fail_usage "$1 needs a value"
      case $1 in
        --frames) frames=$2 ;;
        --tasks) tasks=$(whole_number "$1" "$2" 1 1000000) ;;
        --threads) threads=$(whole_number "$1" "$2" 1 4096) ;;
        --velund) velund=$2 ;;
        --logs) logs=$2 ;;
        --job-name) job_name=$(sbatch_word "$1" "$2") ;;
        --partition) partition=$(sbatch_word "$1" "$2") ;;
        --time) time_limit=$(sbatch_word "$1" "$2") ;;
        --mem) mem=$(sbatch_word "$1" "$2") ;;
        --max-running) max_running=$(whole_number "$1" "$2" 1 1000000) ;;
        -o) output=$2 ;;
      esac
      shift 2 ;;
    *) fail_usage "unknown option '$1' (render options go after --)" ;;
  esac
done
render=("$@")

[[ -n $frames ]] || fail_usage "needs --frames SPEC"
[[ -n $tasks ]] || fail_usage "needs --tasks N"
[[ ! $frames =~ [[:space:]] ]] || fail_usage "--frames '$frames': no spaces in a frame list"
((${#render[@]} > 0)) || fail_usage "needs the render options after --"
for a in "${render[@]}"; do
  case $a in
    --frames | --threads) fail_usage "$a is set by this script; give it before --" ;;
    --chunk) fail_usage "--chunk is set per task by this script from --tasks" ;;
  esac
done

# The tasks must find the same files whatever folder sbatch is run from.
workdir=$(pwd -P)
[[ $logs == /* ]] || logs="$workdir/$logs"
[[ ! $logs =~ [[:space:]] ]] || fail_usage "--logs '$logs': must be a path without spaces"
[[ ! $workdir =~ [[:space:]] ]] || fail_usage "the current folder '$workdir' has spaces, which #SBATCH lines cannot hold"
if [[ $velund == */* && $velund != /* ]]; then velund="$workdir/$velund"; fi
mkdir -p "$logs"  # sbatch does not create the folder of --output

array="1-$tasks"
[[ -z $max_running ]] || array+="%$max_running"

write_script() {
  echo "#!/bin/bash"
  echo "# velund render of frames $frames as $tasks tasks (written by velund-sbatch.sh)"
  echo "#SBATCH --job-name=$job_name"
  echo "#SBATCH --array=$array"
  echo "#SBATCH --ntasks=1"
  echo "#SBATCH --cpus-per-task=$threads"
  echo "#SBATCH --chdir=$workdir"
  echo "#SBATCH --output=$logs/%x-%A_%a.log"
  [[ -z $partition ]] || echo "#SBATCH --partition=$partition"
  [[ -z $time_limit ]] || echo "#SBATCH --time=$time_limit"
  [[ -z $mem ]] || echo "#SBATCH --mem=$mem"
  echo ""
  echo ': "${SLURM_ARRAY_TASK_ID:?submit this script with sbatch}"'
  # Resubmitting a subset (sbatch --array=3,5 SCRIPT) keeps each task's chunk,
  # since the task count is written here rather than taken from the array.
  printf 'exec %q render --frames %q --chunk "${SLURM_ARRAY_TASK_ID}/%d" --threads %d' \
    "$velund" "$frames" "$tasks" "$threads"
  printf ' %q' "${render[@]}"
  printf '\n'
}

if [[ -n $output ]]; then
  tmp="$output.tmp.$$"
  write_script >"$tmp"
  chmod +x "$tmp"
  mv -f "$tmp" "$output"
else
  write_script
fi
