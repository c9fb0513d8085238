#!/usr/bin/env bash
# I-frame indexing against plain reading, both from the page cache.
# Usage: bench/mpeg_index/run.sh [SIZE_MIB] [RUNS]   (default 1024: 1 GiB, 7 runs)
# Makes an MPEG-2 program stream with ffmpeg (whole copies of a one-minute clip up to the
# size), reads it so that it sits in the page cache, then runs `cat file > /dev/null`
# and the index scan over the same file in turn, each timed as a whole process (start
# and end included) by the shell. The scan goes through every byte (it goes on after every I-frame and after every
# block it gives up), and its I-frame count is checked against ffprobe's.
# Reported: medians of CPU time (user + system; the machine may be busy) and of wall time.
# Goal: the scan's CPU time at most 1.2x cat's.
set -euo pipefail
cd "$(dirname "$0")/../.."
. bench/report.sh
size_mib=${1:-1024}
runs=${2:-7}
build=${QBX_BENCH_BUILD:-build/rel}
work=$(mktemp -d "${TMPDIR:-/tmp}/mpeg_index.XXXXXX")
trap 'rm -rf "$work"' EXIT

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQBX_BENCH=ON -DQBX_TESTS=OFF -DQBX_SANITIZE=OFF >/dev/null
cmake --build "$build" --target mpeg_index_bench >/dev/null
bench=$build/bench/mpeg_index/mpeg_index_bench

clip=$work/clip.vob
file=$work/big.vob
ffmpeg -v error -y -f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 \
  -t 60 -c:v mpeg2video -g 12 -b:v 8000k -maxrate 9000k -bufsize 1835k -c:a mp2 -b:a 192k -f vob "$clip"
clip_iframes=$(ffprobe -v error -select_streams v -show_entries frame=pict_type -of csv=p=0 "$clip" | grep -c '^I')
want=$((size_mib * 1024 * 1024))
copies=0
: > "$file"
while [ "$(stat -c %s "$file")" -lt "$want" ]; do cat "$clip" >> "$file"; copies=$((copies + 1)); done
size=$(stat -c %s "$file")
cat "$file" > /dev/null
cat "$file" > /dev/null

# timed OUT CMD...: runs CMD with its output to OUT; sets $cpu (user + system seconds of
# the process, to the millisecond) and $wall.
timed() {
  local out=$1; shift
  local TIMEFORMAT='%3R %3U %3S'
  { time "$@" > "$out"; } 2> "$work/time"
  read -r wall user sys < "$work/time"
  cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')
}
cat_cpu=() cat_wall=() scan_cpu=() scan_wall=()
for _ in $(seq "$runs"); do
  timed /dev/null cat "$file"
  cat_cpu+=("$cpu") cat_wall+=("$wall")
  timed "$work/out" "$bench" "$file"
  scan_cpu+=("$cpu") scan_wall+=("$wall")
  run=$(cat "$work/out")
done

# Every I-frame ffprobe sees is found, or lost with a GOP the scan gave up.
read -r _ bytes _ iframes _ packets _ abandoned _ _ _ _ <<< "$run"
expected=$((copies * clip_iframes))
[ "$bytes" -eq "$size" ] || { echo "scan read $bytes of $size bytes" >&2; exit 1; }
if [ $((iframes + abandoned)) -ne "$expected" ]; then
  echo "I-frames: found $iframes, given up $abandoned, ffprobe counts $expected" >&2
  exit 1
fi

c_cpu=$(median "${cat_cpu[@]}") c_wall=$(median "${cat_wall[@]}")
s_cpu=$(median "${scan_cpu[@]}") s_wall=$(median "${scan_wall[@]}")
mbs() { awk -v n="$size" -v s="$1" 'BEGIN { if (s > 0) printf "%.0f", n / 1e6 / s; else print "-" }'; }
printf 'file %d MiB (%d copies of the clip), %d runs each, medians, page cache warm\n' "$((size / 1048576))" "$copies" "$runs"
printf 'I-frames %d found + %d in GOPs given up = %d by ffprobe; %d packets\n' "$iframes" "$abandoned" "$expected" "$packets"
printf 'cat   cpu %.3f s  wall %.3f s  (%s MB/s by wall)\n' "$c_cpu" "$c_wall" "$(mbs "$c_wall")"
printf 'index cpu %.3f s  wall %.3f s  (%s MB/s by wall)\n' "$s_cpu" "$s_wall" "$(mbs "$s_wall")"
r=$(ratio "$s_cpu" "$c_cpu")
verdict "index CPU time" "${s_cpu}s" "cat" "${c_cpu}s" "${r:-?}x" "<= 1.2x cat" "$(at_most "$r" 1.2)"
rw=$(ratio "$s_wall" "$c_wall")
printf '(wall-time ratio %sx, for reference; CPU time is the measure on a busy machine)\n' "${rw:-?}"
