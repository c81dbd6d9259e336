#!/usr/bin/env bash
# The whole process as users run it: `velund render` at its defaults against
# `oiiotool --threads 0 TEX UV --st_warp:filter=triangle -o OUT` on the same
# generated files (float RGBA EXR, zip), at 1080p (2048² texture) and 2160p
# (4096² texture, and an 8192 × 4096 half-float one), one frame and a 24-frame
# 1080p sequence (oiiotool in its own frame-range form), with the wall time
# and peak RSS of each process, on every core and again on two
# (`taskset -c 0,1`, as a farm slot's cpuset binds a task). The jobs run in
# turns (one run of each, then the next round), so a change in the machine's
# load falls on all of them alike; the figures are medians over the rounds,
# printed with the load average seen at the start of each round. Nothing is
# judged: it prints.
#
# The sequence is set against the slowest of one frame's stages (read: both
# files decoded and made into host layers; render; write: encoded and
# written), timed by velund_bench_stages inside one process as a sequence runs
# them, 5 frames a round. `velund --help` is timed too: loading the program
# and its libraries, which every process pays once (oiiotool about the same).
# velund_bench_io_floor starts, decodes both inputs through the tool's own
# readers and encodes the very frame velund writes for them (kept from a run
# before the rounds) through its own writer, written whole with fsync as
# velund writes it, with no host, no effect and no conversion at all: what the
# tool's files alone cost for the frame.
#
# Usage: scripts/bench-process.sh [ROUNDS]   (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds="${1:-5}"
[[ "$rounds" =~ ^[1-9][0-9]*$ ]] || { echo "usage: scripts/bench-process.sh [ROUNDS]" >&2; exit 2; }
frames=24
first=1001
last=$((first + frames - 1))

scripts/deps.sh
scripts/install-missing.sh time
cmake --preset release >/dev/null
cmake --build --preset release --target velund velund_bench_stages velund_bench_io_floor
velund="$PWD/build/release/cli/velund"
stages="$PWD/build/release/bench/velund_bench_stages"
floor="$PWD/build/release/bench/velund_bench_io_floor"

work="$(mktemp -d "${TMPDIR:-/tmp}/velund-bench-process.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir times seq out

# The UV pass: U and V in R and G over a trapezoid (far rows minified), full
# coverage in B, A = 1. The texture: a checker with noise, quantised to 8-bit
# levels so that it compresses as a painted texture does, stored as float.
make_texture() {
  local name="$1" width="$2" height="$3" type="$4"
  oiiotool --threads 0 \
    --pattern checker:width=64:height=64:color1=0.9,0.2,0.1:color2=0.1,0.3,0.8 "${width}x${height}" 3 \
    --pattern noise:type=uniform:min=0:max=0.1 "${width}x${height}" 3 --add --ch R,G,B,A=1.0 \
    -d uint8 -o "tex8_$name.tif"
  oiiotool --threads 0 "tex8_$name.tif" -d "$type" --compression zip -o "tex_$name.exr"
  rm -f "tex8_$name.tif"
}
make_inputs() {
  local name="$1" width="$2" height="$3" side="$4"
  oiiotool --threads 0 \
    --pattern fill:topleft=0.25,0,1,1:topright=0.75,0,1,1:bottomleft=0,1,1,1:bottomright=1,1,1,1 \
    "${width}x${height}" 4 -d float --compression zip -o "uv_$name.exr"
  make_texture "$name" "$side" "$side" float
}
echo "== generating inputs in $work"
make_inputs 1080 1920 1080 2048
make_inputs 2160 3840 2160 4096
# 2160p with an 8192 x 4096 half-float texture: the UV pass of 2160p.
make_texture 8k 8192 4096 half
cp uv_2160.exr uv_8k.exr
for ((f = first; f <= last; f++)); do cp uv_1080.exr "seq/uv.$f.exr"; done

# One run of a command: appends "WALL_MS RSS_KB" to times/NAME.
measure() {
  local name="$1"
  shift
  rm -rf out/*
  local t0 t1
  t0="$(date +%s%N)"
  if ! /usr/bin/time -f %M -o rss "$@" >/dev/null 2>log; then
    cat log >&2
    echo "bench-process: '$*' failed" >&2
    exit 1
  fi
  t1="$(date +%s%N)"
  echo "$(((t1 - t0) / 1000000)) $(tail -n 1 rss)" >>"times/$name"
}

# The stages of SIZE's frame, in ms: appends "MS 0" to times/SIZE_STAGE.
measure_stages() {
  local size="$1" stage ms
  "$stages" "uv_$size.exr" "tex_$size.exr" out/stages.exr 5 >stages.txt
  while read -r stage ms; do
    echo "$(awk -v m="$ms" 'BEGIN { printf "%.0f", m }') 0" >>"times/${size}_$stage"
  done <stages.txt
}

# Column COL (1 wall, 2 RSS) of times/NAME: the median.
median() {
  cut -d' ' -f"$2" "times/$1" | sort -n | awk '{ v[NR] = $1 } END { printf "%.0f\n", (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0) ? a / b : 0 }'; }

# The frames velund writes, for the floor to encode.
for size in 1080 2160 8k; do
  "$velund" render --quiet --uv "uv_$size.exr" --texture "tex_$size.exr" -o "frame_$size.exr"
  "$floor" --pixels "frame_$size.exr" "frame_$size.raw"
done

two=(taskset -c 0,1)
for ((r = 1; r <= rounds; r++)); do
  echo "== round $r of $rounds (load average $(cut -d' ' -f1-3 /proc/loadavg))"
  cut -d' ' -f1 /proc/loadavg >>times/load
  for cores in all 2; do
    pin=()
    suffix=""
    if [[ "$cores" == 2 ]]; then
      pin=("${two[@]}")
      suffix="_2cores"
    fi
    for size in 1080 2160 8k; do
      measure "velund_$size$suffix" "${pin[@]}" "$velund" render --quiet --uv "uv_$size.exr" --texture "tex_$size.exr" \
        -o out/velund.exr
      measure "oiiotool_$size$suffix" "${pin[@]}" oiiotool --threads 0 "tex_$size.exr" "uv_$size.exr" \
        --st_warp:filter=triangle -o out/oiio.exr
      measure "floor_$size$suffix" "${pin[@]}" "$floor" "uv_$size.exr" "tex_$size.exr" "frame_$size.raw" out/floor.exr
    done
    measure "velund_seq$suffix" "${pin[@]}" "$velund" render --quiet --uv 'seq/uv.####.exr' --texture tex_1080.exr \
      -o 'out/velund.####.exr' --frames "$first-$last"
    measure "oiiotool_seq$suffix" "${pin[@]}" oiiotool --threads 0 --frames "$first-$last" tex_1080.exr 'seq/uv.#.exr' \
      --st_warp:filter=triangle -o 'out/oiio.#.exr'
  done
  measure start "$velund" --help
  measure_stages 1080
  measure_stages 2160
done

row() { printf '%-54s %10s %10s\n' "$@"; }
loads="$(sort -n times/load | awk '{ v[NR] = $1 } END { printf "%s .. %s", v[1], v[NR] }')"
echo
echo "== $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) cores; medians of $rounds rounds; load average $loads"
row "whole process" "wall ms" "peak MB"
for suffix in "" _2cores; do
  for job in velund_1080 oiiotool_1080 floor_1080 velund_2160 oiiotool_2160 floor_2160 velund_8k oiiotool_8k floor_8k \
    velund_seq oiiotool_seq; do
    row "$job$suffix" "$(median "$job$suffix" 1)" "$(awk -v k="$(median "$job$suffix" 2)" 'BEGIN { printf "%.0f", k / 1024 }')"
  done
done
row start "$(median start 1)" "$(awk -v k="$(median start 2)" 'BEGIN { printf "%.0f", k / 1024 }')"
for size in 1080 2160; do
  echo "== one ${size}p frame's stages (ms): read $(median "${size}_read" 1), render $(median "${size}_render" 1)," \
    "write $(median "${size}_write" 1)"
done

slowest=0
for stage in read render write; do
  ms="$(median "1080_$stage" 1)"
  ((ms > slowest)) && slowest=$ms
done
per_frame() { awk -v t="$(median "$1" 1)" -v n="$frames" 'BEGIN { printf "%.0f", t / n }'; }

for suffix in "" _2cores; do
  echo "== ratios${suffix:+ on 2 cores (taskset -c 0,1)}"
  for size in 1080 2160 8k; do
    label="${size}p"
    if [[ "$size" == 8k ]]; then label="2160p/8K half tex"; fi
    row "$label single frame: wall velund/oiiotool" \
      "$(ratio "$(median "velund_$size$suffix" 1)" "$(median "oiiotool_$size$suffix" 1)")" ""
    row "$label single frame: RSS velund/oiiotool" \
      "$(ratio "$(median "velund_$size$suffix" 2)" "$(median "oiiotool_$size$suffix" 2)")" ""
    # What the files alone cost (start, decode, encode; no effect) against oiiotool's whole job.
    row "$label files alone (floor): wall floor/oiiotool" \
      "$(ratio "$(median "floor_$size$suffix" 1)" "$(median "oiiotool_$size$suffix" 1)")" ""
    row "$label single frame: wall velund/floor" \
      "$(ratio "$(median "velund_$size$suffix" 1)" "$(median "floor_$size$suffix" 1)")" ""
  done
  row "1080p sequence: velund ms per frame" "$(per_frame "velund_seq$suffix")" ""
  row "1080p sequence: oiiotool ms per frame" "$(per_frame "oiiotool_seq$suffix")" ""
  row "1080p sequence: per frame velund/oiiotool" \
    "$(ratio "$(median "velund_seq$suffix" 1)" "$(median "oiiotool_seq$suffix" 1)")" ""
done
row "1080p sequence: per frame/slowest stage" "$(ratio "$(per_frame velund_seq)" "$slowest")" ""
