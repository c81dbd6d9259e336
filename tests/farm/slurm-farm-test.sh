#!/usr/bin/env bash
# Renders a 24-frame sequence on a private single-node Slurm started here, and
# checks the farm against a local render of the same frames:
#   1. an array of 6 tasks renders every frame, each equal to the local one;
#   2. with one input frame missing, its task FAILS with velund's exit code
#      while the other tasks complete;
#   3. resubmitted with the input restored and --skip-existing, only the
#      frames still missing are rendered (the others keep file and mtime);
#   4. one task alone resubmitted (sbatch --array=K) keeps its own chunk.
# Runs as root. Every daemon listens on loopback only, and every daemon and
# job started here is stopped (by PID) and the work folder removed, also when
# a check fails.
#
# usage: slurm-farm-test.sh --velund PATH [--keep]
#   --keep  keep the work folder (daemon and task logs) for a look
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd -P)
generator=$here/../../farm/velund-sbatch.sh
velund="" keep=0
while (($# > 0)); do
  case $1 in
    --velund) velund=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "usage: $0 --velund PATH [--keep]" >&2; exit 2 ;;
  esac
done

FRAMES=1001-1024 FIRST=1001 LAST=1024 TASKS=6
MISSING_FRAME=1010 MISSING_TASK=3 MISSING_CHUNK="1009 1010 1011 1012"  # chunk 3/6
POLL_SECONDS=120

log() { echo "farm-test: [${SECONDS}s] $*"; }
fail() {
  echo "farm-test: FAIL: $*" >&2
  exit 1
}
# Slurm's clients get a time limit of their own: a wedged daemon must not hang the test.
client() { timeout 30 "$@"; }

[[ -n $velund ]] || fail "give --velund PATH"
velund=$(realpath "$velund")
[[ -x $velund ]] || fail "no velund at '$velund'"
[[ $(id -u) -eq 0 ]] || fail "must run as root (it starts munged, slurmctld and slurmd)"
for tool in munged mungekey munge unmunge slurmctld slurmd sbatch squeue scontrol scancel sinfo oiiotool idiff ss; do
  command -v "$tool" >/dev/null || fail "'$tool' is missing (scripts/deps-farm.sh installs Slurm and munge)"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/velund-farm.XXXXXX")
chmod 0755 "$work"  # munged refuses a socket folder others can write or cannot enter
pids=() names=()  # daemons in start order: munged, slurmctld, slurmd
job_ids=()

print_logs() {
  local f
  for f in "$work"/munge/munged.log "$work"/slurm/slurmctld.log "$work"/slurm/slurmd.log "$work"/*.out; do
    [[ -s $f ]] || continue
    echo "----- ${f#"$work"/} (last lines)" >&2
    tail -n 25 "$f" >&2
  done
}

stop_pid() {
  local pid=$1 i
  kill -TERM "$pid" 2>/dev/null || return 0
  for ((i = 0; i < 100; ++i)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    echo "farm-test: pid $pid did not stop on SIGTERM within 10 s; killing it" >&2
    kill -KILL "$pid" 2>/dev/null || true
  fi
  wait "$pid" 2>/dev/null || true
}

cleanup() {
  local status=$? id i p
  trap - EXIT INT TERM
  set +e
  if ((status != 0)); then print_logs; fi
  if ((${#job_ids[@]} > 0)); then
    for id in "${job_ids[@]}"; do client scancel "$id" 2>/dev/null; done
    # Let the cancelled tasks end while slurmd is still there to reap them.
    for ((i = 0; i < 50; ++i)); do
      [[ -z $(client squeue -h -o %i 2>/dev/null) ]] && break
      sleep 0.2
    done
  fi
  for ((p = ${#pids[@]} - 1; p >= 0; --p)); do stop_pid "${pids[p]}"; done
  if ((keep)); then
    echo "farm-test: work folder kept: $work" >&2
  else
    rm -rf "$work"
  fi
  if ((status == 0)); then log "PASS"; else echo "farm-test: FAILED (exit $status)" >&2; fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Starts a daemon in the foreground of a background job and records its PID.
start_daemon() {
  local name=$1
  shift
  "$@" >"$work/$name.out" 2>&1 &
  pids+=($!)
  names+=("$name")
}

# Polls until CHECK succeeds, at most SECONDS; fails with WHAT at once if a
# daemon started here has exited.
wait_until() {
  local seconds=$1 what=$2 i p
  shift 2
  for ((i = 0; i < seconds * 5; ++i)); do
    if "$@" >/dev/null 2>&1; then return 0; fi
    for ((p = 0; p < ${#pids[@]}; ++p)); do
      kill -0 "${pids[p]}" 2>/dev/null || fail "${names[p]} exited while waiting for $what"
    done
    sleep 0.2
  done
  fail "$what not within $seconds s"
}

# ---- The loopback address this machine's name has in /etc/hosts, read from the
# file itself: no name may be looked up anywhere else.
node=$(slurmd -C | sed -n 's/^NodeName=\([^ ]*\) .*/\1/p')
[[ -n $node ]] || fail "slurmd -C names no node"
addr=$(awk -v name="$node" '$1 ~ /^127\./ { for (i = 2; i <= NF && $i !~ /^#/; ++i) if ($i == name) { print $1; exit } }' /etc/hosts)
[[ -n $addr ]] || fail "'$node' has no loopback address in /etc/hosts; Slurm would look it up elsewhere"
node_line=$(slurmd -C | sed -n 's/^\(NodeName=.*\)$/\1/p' | head -n 1)
cpus=$(sed -n 's/.* CPUs=\([0-9]*\).*/\1/p' <<<"$node_line")
threads=$((cpus >= 2 * TASKS ? 2 : 1))
log "node $node at $addr: $node_line"

# Two free ports on loopback for slurmctld and slurmd.
free_port() {
  local p
  for ((p = $1; p < $1 + 200; ++p)); do
    [[ -z $(ss -Htln "sport = :$p") ]] && { echo "$p"; return; }
  done
  fail "no free port from $1"
}
ctld_port=$(free_port 26817)
slurmd_port=$(free_port $((ctld_port + 1)))

# ---- munged with its own key and socket.
mkdir -m 0755 "$work/munge"  # the socket's folder must be 0755
mungekey -c -k "$work/munge/munge.key"
socket=$work/munge/munge.socket
start_daemon munged munged -F --key-file="$work/munge/munge.key" --socket="$socket" \
  --pid-file="$work/munge/munged.pid" --log-file="$work/munge/munged.log" --seed-file="$work/munge/munged.seed" \
  --origin="$addr"
munge_works() { munge -n -S "$socket" | unmunge -S "$socket"; }
wait_until 10 "munged answering on $socket" munge_works
log "munged up (pid ${pids[0]})"

# ---- Slurm's configuration, state and spool, all inside the work folder.
mkdir -p "$work/slurm/state" "$work/slurm/spool"
export SLURM_CONF=$work/slurm/slurm.conf
cat >"$SLURM_CONF" <<EOF
ClusterName=velundfarmtest
SlurmctldHost=localhost($addr)
SlurmctldPort=$ctld_port
SlurmdPort=$slurmd_port
CommunicationParameters=NoCtldInAddrAny,NoInAddrAny
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$socket
CredType=cred/munge
StateSaveLocation=$work/slurm/state
SlurmdSpoolDir=$work/slurm/spool
SlurmctldPidFile=$work/slurm/slurmctld.pid
SlurmdPidFile=$work/slurm/slurmd.pid
SlurmctldLogFile=$work/slurm/slurmctld.log
SlurmdLogFile=$work/slurm/slurmd.log
SlurmctldDebug=info
SlurmdDebug=info
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
MpiDefault=none
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
JobCompType=jobcomp/filetxt
JobCompLoc=$work/slurm/jobcomp.txt
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
SchedulerType=sched/builtin
ReturnToService=2
MinJobAge=600
MailProg=/bin/true
$node_line NodeAddr=$addr State=UNKNOWN
PartitionName=farm Nodes=$node Default=YES MaxTime=INFINITE State=UP
EOF

start_daemon slurmctld slurmctld -D -c -f "$SLURM_CONF"
ctld_up() { client scontrol ping | grep -q "is UP"; }
wait_until 20 "slurmctld answering" ctld_up
start_daemon slurmd slurmd -D -f "$SLURM_CONF"
node_idle() { [[ $(client sinfo -h -n "$node" -o %T) == idle ]]; }
wait_until 20 "node $node idle" node_idle
log "slurmctld (pid ${pids[1]}) and slurmd (pid ${pids[2]}) up on ports $ctld_port and $slurmd_port"

# Loopback only: every TCP socket the daemons listen on must be a 127.x one,
# and slurmctld and slurmd must be among them on their ports.
listening=$(ss -Htlnp | awk -v pids=" ${pids[*]} " '{
  if (match($0, /pid=[0-9]+/) && index(pids, " " substr($0, RSTART + 4, RLENGTH - 4) " ")) print $4 }')
for port in "$ctld_port" "$slurmd_port"; do
  grep -q ":$port\$" <<<"$listening" || fail "no daemon of ours listens on port $port (listening: $listening)"
done
while read -r local_addr; do
  [[ $local_addr == 127.* ]] || fail "a daemon listens on $local_addr, not on loopback only"
done <<<"$listening"
log "listening on loopback only: $(xargs <<<"$listening")"

# ---- The scene: the demo's UV pass, and 24 texture frames with the texture
# moving 16 pixels to the right per frame (a wrapping shift), made by oiiotool
# so that each frame's input is an ordinary file as on a real farm.
scene=$work/scene
log "making the scene's frames"
"$velund" demo --out "$scene/demo" --threads "$cpus" >/dev/null
mkdir -p "$scene/tex"
seq "$FIRST" "$LAST" | xargs -P 8 -I{} sh -c \
  'oiiotool --threads 1 "$1" --cshift "+$((($2 - $3) * 16))+0" -o "$4/tex.$2.png"' \
  shift "$scene/demo/demo-texture.png" {} "$FIRST" "$scene/tex"
uv=$scene/demo/demo-uv.exr
[[ -s $uv ]] || fail "velund demo wrote no UV pass"
for ((f = FIRST; f <= LAST; ++f)); do [[ -s $scene/tex/tex.$f.png ]] || fail "texture frame $f was not made"; done

# The reference: the same frames rendered here in one process.
render_options=(--uv "$uv" --filter mipmap --quiet)
mkdir -p "$work/local"
"$velund" render "${render_options[@]}" --texture "$scene/tex/tex.####.png" -o "$work/local/out.####.exr" \
  --frames "$FRAMES" --threads "$cpus"
# The comparison must be able to fail: neighbouring frames differ.
! idiff -fail 0 -warn 0 "$work/local/out.$FIRST.exr" "$work/local/out.$((FIRST + 1)).exr" >/dev/null 2>&1 ||
  fail "frames $FIRST and $((FIRST + 1)) are equal: the texture does not move"
log "local reference: $((LAST - FIRST + 1)) frames"

# Writes an sbatch script for TEXTURES -> OUTDIR (render options after those
# three), submits it with sbatch_options and waits for the array to leave the queue. Sets job_id, and states to "TASK STATE EXITCODE"
# lines in task order.
job_id="" states="" sbatch_options=()
run_array() {
  local name=$1 textures=$2 outdir=$3 i
  shift 3
  mkdir -p "$outdir"
  (cd "$work" && "$generator" --frames "$FRAMES" --tasks "$TASKS" --threads "$threads" --velund "$velund" \
    --logs "$work/logs" --job-name "$name" -o "$work/$name.sbatch" -- \
    "${render_options[@]}" --texture "$textures/tex.####.png" -o "$outdir/out.####.exr" "$@")
  job_id=$(cd "$work" && client sbatch --parsable "${sbatch_options[@]}" "$work/$name.sbatch")
  job_id=${job_id%%;*}
  [[ $job_id =~ ^[0-9]+$ ]] || fail "sbatch gave no job id: '$job_id'"
  job_ids+=("$job_id")
  for ((i = 0; i < POLL_SECONDS * 4; ++i)); do
    [[ -z $(client squeue -h -j "$job_id" -o %i 2>/dev/null) ]] && break
    sleep 0.25
  done
  ((i < POLL_SECONDS * 4)) || fail "array $name (job $job_id) still queued or running after $POLL_SECONDS s"
  states=$(client scontrol -o show job "$job_id" |
    sed -n 's/.*ArrayTaskId=\([0-9]*\) .*JobState=\([A-Z_]*\) .*ExitCode=\([0-9]*:[0-9]*\).*/\1 \2 \3/p' | sort -n)
}

# Fails unless the array's states are exactly as EXPECTED ("TASK STATE CODE" lines).
check_states() {
  local name=$1 expected=$2
  log "$name: job $job_id, tasks (task state exit:signal):"
  sed 's/^/    /' <<<"$states"
  [[ $states == "$expected" ]] || fail "$name: expected the task states
$expected"
}

expected_states() {
  local failed=${1-} k
  for ((k = 1; k <= TASKS; ++k)); do
    if [[ $k == "$failed" ]]; then echo "$k FAILED 1:0"; else echo "$k COMPLETED 0:0"; fi
  done
}

# Checks that OUTDIR has exactly the frames listed (all others absent), each
# equal to its local reference.
check_frames() {
  local outdir=$1 absent=${2-} f present=() differ
  for ((f = FIRST; f <= LAST; ++f)); do
    if [[ " $absent " == *" $f "* ]]; then
      [[ ! -e $outdir/out.$f.exr ]] || fail "frame $f was written although its task failed"
    else
      [[ -s $outdir/out.$f.exr ]] || fail "frame $f missing in $outdir"
      present+=("$f")
    fi
  done
  # Exact pixel comparison (the files' headers carry their time of writing).
  differ=$(printf '%s\n' "${present[@]}" | xargs -P 8 -I{} sh -c \
    'idiff -fail 0 -warn 0 "$1/out.$3.exr" "$2/out.$3.exr" >/dev/null 2>&1 || echo "$3"' \
    sh "$work/local" "$outdir" {} | sort -n | xargs)
  [[ -z $differ ]] || fail "frames from the farm differ from the local ones: $differ"
  log "  ${#present[@]} frames equal to the local render${absent:+, absent as expected: $absent}"
  # Outputs are renamed into place when complete: no temporary files may stay.
  [[ $(find "$outdir" -type f ! -name 'out.*.exr' | wc -l) -eq 0 ]] || fail "stray files in $outdir: $(ls "$outdir")"
}

# The frames whose file (name, inode, mtime) is new in AFTER against BEFORE.
written_frames() {
  comm -13 <(sort <<<"$1") <(sort <<<"$2") | awk '{ sub(/^out\./, "", $1); sub(/\.exr$/, "", $1); print $1 }' |
    sort -n | xargs
}

# ---- 1. The whole sequence as 6 tasks.
run_array full "$scene/tex" "$work/full"
check_states full "$(expected_states)"
check_frames "$work/full"

# ---- 2. One input frame missing: its task fails, the others complete.
mkdir -p "$work/tex2"
cp "$scene"/tex/*.png "$work/tex2/"
rm "$work/tex2/tex.$MISSING_FRAME.png"
run_array gap "$work/tex2" "$work/gap"
check_states gap "$(expected_states "$MISSING_TASK")"
gap_log=$work/logs/gap-${job_id}_$MISSING_TASK.log
grep -q "$MISSING_FRAME" "$gap_log" || fail "the failed task's log does not name frame $MISSING_FRAME: $(cat "$gap_log")"
log "  task $MISSING_TASK's log:"
sed 's/^/    /' "$gap_log"
# The missing frame is absent; the failed task's other frames may or may not
# have been rendered, every other task's frames must be there.
absent=""
for ((f = FIRST; f <= LAST; ++f)); do [[ -e $work/gap/out.$f.exr ]] || absent+="${absent:+ }$f"; done
[[ " $absent " == *" $MISSING_FRAME "* ]] || fail "frame $MISSING_FRAME was written without its input"
for f in $absent; do
  [[ " $MISSING_CHUNK " == *" $f "* ]] || fail "frame $f is missing although its task completed"
done
check_frames "$work/gap" "$absent"

# ---- 3. Input restored, every task resubmitted with --skip-existing: only the
# absent frames are rendered; the others keep their file (inode) and mtime.
cp "$scene/tex/tex.$MISSING_FRAME.png" "$work/tex2/"
before=$(cd "$work/gap" && stat -c '%n %i %.9Y' out.*.exr)
probe=$("$velund" render --skip-existing 2>&1) || true
[[ $probe != *"unknown option '--skip-existing'"* ]] || fail "velund render does not take --skip-existing"
run_array gap "$work/tex2" "$work/gap" --skip-existing
check_states "gap resubmitted" "$(expected_states)"
check_frames "$work/gap"
after=$(cd "$work/gap" && stat -c '%n %i %.9Y' out.*.exr)
rerendered=$(written_frames "$before" "$after")
[[ $rerendered == "$absent" ]] || fail "resubmission wrote frames '$rerendered', expected only '$absent'"
[[ -z $(comm -23 <(sort <<<"$before") <(sort <<<"$after")) ]] || fail "a frame that existed was rewritten or lost"
log "  rendered again: $rerendered; the other $(($(wc -l <<<"$before"))) frames untouched"

# ---- 4. A retry of one task (sbatch --array=K SCRIPT) renders that task's
# chunk: the task count is in the script, not taken from the array.
retry_frame=1015 retry_task=4  # chunk 4/6 is 1013-1016
rm "$work/gap/out.$retry_frame.exr"
before=$(cd "$work/gap" && stat -c '%n %i %.9Y' out.*.exr)
sbatch_options=(--array="$retry_task")
run_array gap "$work/tex2" "$work/gap" --skip-existing
check_states "gap, task $retry_task alone" "$retry_task COMPLETED 0:0"
check_frames "$work/gap"
after=$(cd "$work/gap" && stat -c '%n %i %.9Y' out.*.exr)
rerendered=$(written_frames "$before" "$after")
[[ $rerendered == "$retry_frame" ]] || fail "the retried task wrote frames '$rerendered', expected only $retry_frame"
[[ -z $(comm -23 <(sort <<<"$before") <(sort <<<"$after")) ]] || fail "the retried task rewrote an existing frame"
log "  rendered again: $retry_frame only"
