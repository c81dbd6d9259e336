#!/usr/bin/env bash
# Checks the include arrows between the folders:
#   core -> core and the standard library only (the instruction sets'
#           headers only in the lane files of core/lanes/: SSE2 in LanesSse2.h,
#           NEON in LanesNeon.h, AVX2 in LanesAvx2.h; nothing else anywhere in
#           api, core or host names an instruction set's header, and outside
#           core/lanes/ no code names its intrinsics)
#   api  -> the standard library only
#   host -> host, core, api and the standard library
#   sim  -> sim and api (and the system: it loads module files and runs threads)
#   cli  -> cli, sim and api (cli names the host API's types where it sets
#           parameters and reads results; it never reaches core or host)
#   tests/core -> core and tests/core: the core's tests need no host
#   nothing includes cli but cli itself, the tests and fuzz targets that
#   drive it, and the benchmarks of the command's own stages and of its
#   readers and writer alone (bench/StageBench, bench/IoFloor).
# Usage: scripts/check-includes.sh [--arrows] [root]
#   --arrows prints every folder-to-folder arrow with its count instead.
set -euo pipefail

arrows=0
if [[ "${1:-}" == "--arrows" ]]; then
  arrows=1
  shift
fi
root="${1:-$(dirname "$0")/..}"
cd "$root"

# "file:folder-it-includes" for every quoted include of a folder of ours.
quoted_includes() {
  grep -rHE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"' "$@" --include='*.h' --include='*.cpp' 2>/dev/null |
    sed -E 's/^([^:]+):[[:space:]]*#[[:space:]]*include[[:space:]]+"([^"]+)".*/\1 \2/'
}

if ((arrows)); then
  quoted_includes api core host sim cli tests bench fuzz |
    awk '{
      n = split($1, from, "/"); src = from[1];
      if (src == "tests" || src == "fuzz" && n > 2) src = from[1] "/" from[2];
      split($2, to, "/"); dst = (index($2, "/") ? to[1] : "(same folder)");
      if (dst == "tests") { split($2, t2, "/"); dst = t2[1] "/" t2[2]; }
      if (src != dst) print src " -> " dst;
    }' | sort | uniq -c | sort -k2
  exit 0
fi

# The C++ standard library headers (and the C ones the core may use).
std_headers='algorithm any array atomic bit bitset cassert cctype cerrno cfloat charconv chrono cinttypes climits cmath compare concepts condition_variable cstdarg cstddef cstdint cstdio cstdlib cstring ctime deque exception execution filesystem format functional initializer_list iomanip ios iosfwd iostream istream iterator limits list locale map memory mutex new numbers numeric optional ostream queue random ranges ratio regex set shared_mutex source_location span sstream stack stdexcept stop_token string string_view system_error thread tuple type_traits typeinfo unordered_map unordered_set utility variant vector version'

failures=0
fail() {
  echo "check-includes: $1" >&2
  failures=$((failures + 1))
}

# Quoted includes: each folder's allowed prefixes.
check_quoted() {
  local folder="$1"
  shift
  local allowed="$*"
  while read -r file target; do
    local ok=0
    for prefix in $allowed; do
      [[ "$target" == "$prefix"/* ]] && ok=1
    done
    ((ok)) || fail "$file includes \"$target\" (${folder} may include only: ${allowed})"
  done < <(quoted_includes "$folder")
}

check_quoted api api
check_quoted core core
check_quoted host host core api
check_quoted sim sim api
check_quoted cli cli sim api
check_quoted tests/core core tests/core

# Angle includes of the module's folders: the standard library only, the
# instruction sets' headers only in the lane files, each in its own.
lane_header_home() {
  case "$1" in
    emmintrin.h) echo core/lanes/LanesSse2.h ;;
    arm_neon.h) echo core/lanes/LanesNeon.h ;;
    immintrin.h) echo core/lanes/LanesAvx2.h ;;
    # Every other x86 and ARM intrinsics header: no file of ours.
    *intrin.h | arm_*.h) echo none ;;
  esac
}
while read -r file header; do
  home="$(lane_header_home "$header")"
  if [[ -n "$home" ]]; then
    if [[ "$home" == none ]]; then
      fail "$file includes <$header>: the lanes of core/lanes/ use no such header"
    elif [[ "$file" != "$home" ]]; then
      fail "$file includes <$header>: only $home includes it (use the lanes of core/lanes/)"
    fi
    continue
  fi
  [[ " $std_headers " == *" $header "* ]] || fail "$file includes <$header>, not a standard library header"
done < <(grep -rHE '^[[:space:]]*#[[:space:]]*include[[:space:]]+<' api core host --include='*.h' --include='*.cpp' 2>/dev/null |
  sed -E 's/^([^:]+):[[:space:]]*#[[:space:]]*include[[:space:]]+<([^>]+)>.*/\1 \2/')

# The module's code outside core/lanes/ names no intrinsic or register type
# of an instruction set (SSE/AVX, NEON): the kernels are written on the lanes.
intrinsics='_mm[0-9]*_|_MM_|__m(128|256|512)|\b[a-z]+[0-9]+x[0-9]+(x[0-9])?_t\b|\bv[a-z0-9]+q?_[fsup](8|16|32|64)\b'
while read -r file; do
  fail "$file names an instruction set's intrinsics or registers: only core/lanes/ does"
done < <(grep -rlE "$intrinsics" api core host --include='*.h' --include='*.cpp' 2>/dev/null | grep -v '^core/lanes/' | sort)

# Nothing of the module, the simulated host or the benchmarks includes cli,
# but the benchmarks that time the command's read, render and write stages
# and its readers and writer with no effect (the floor).
while read -r file target; do
  [[ "$file" == bench/StageBench.cpp || "$file" == bench/IoFloor.cpp ]] && continue
  [[ "$target" == cli/* ]] && fail "$file includes \"$target\": only the command, its tests and fuzz targets include cli"
done < <(quoted_includes api core host sim bench)

if ((failures)); then
  echo "check-includes: $failures include(s) against the arrows" >&2
  exit 1
fi
echo "check-includes: every include follows the arrows"
