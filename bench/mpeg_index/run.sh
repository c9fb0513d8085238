#!/usr/bin/env bash
# I-frame indexing against plain reading, both from the page cache.
# Usage: bench/mpeg_index/run.sh [SIZE_MIB] [RUNS]   (default 1024: 1 GiB, 7 runs)
# Makes an MPEG-2 program stream with ffmpeg (whole copies of a one-minute clip up to the
# size), reads it so that it sits in the page cache, then runs the index scan and
# `cat file > /dev/null` over the same file in turn (RUNS pairs), each timed as a whole
# process (start and end included) by the shell. The scan goes through every byte (it
# goes on after every I-frame and after every GOP it gives up).
# Reported apart: the I-frames the scan found against ffprobe's count, and the GOPs it
# gave up (a GOP whose I-picture start it did not see, e.g. one split between two
# packets). It may find no more I-frames than ffprobe counts, and each one it missed must
# be in a GOP it gave up.
# Measured: CPU time (user + system; the machine may be busy), wall time for reference;
# the ratio is the median of the pairs' ratios. Goal: the scan's CPU time at most 1.2x cat's.
# QBX_BENCH_BUILD names an existing Release build (QBX_BENCH=ON) instead of build/rel.
set -euo pipefail
cd "$(dirname "$0")/../.."
. bench/report.sh
size_mib=${1:-1024}
runs=${2:-7}
bench_build mpeg_index_bench
work=$(mktemp -d "${TMPDIR:-/tmp}/mpeg_index.XXXXXX")
trap 'rm -rf "$work"' EXIT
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

# timed OUT CMD...: runs CMD with its output to OUT; sets $reading to "CPU WALL": user +
# system seconds of the process, to the millisecond, and its wall time.
timed() {
  local out=$1 wall user sys; shift
  local TIMEFORMAT='%3R %3U %3S'
  { time "$@" > "$out"; } 2> "$work/time"
  read -r wall user sys < "$work/time"
  reading="$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }') $wall"
}
scan_once() { timed "$work/out" "$bench" "$file"; }
cat_once() { timed /dev/null cat "$file"; }
pair_runs "$runs" scan_once cat_once

read -r _ bytes _ iframes _ packets _ abandoned _ _ _ _ < "$work/out"
expected=$((copies * clip_iframes))
[ "$bytes" -eq "$size" ] || { echo "scan read $bytes of $size bytes" >&2; exit 1; }
printf 'file %d MiB (%d copies of the clip), %d pairs (the scan, then cat), page cache warm\n' "$((size / 1048576))" \
  "$copies" "$runs"
printf 'I-frames found %d of %d (ffprobe), %d missed; GOPs given up %d; %d packets indexed\n' "$iframes" "$expected" \
  "$((expected - iframes))" "$abandoned" "$packets"
if [ "$iframes" -gt "$expected" ] || [ $((expected - iframes)) -gt "$abandoned" ]; then
  echo "the scan found I-frames that ffprobe does not count, or missed some outside the GOPs it gave up" >&2
  exit 1
fi
mbs() { awk -v n="$size" -v s="$1" 'BEGIN { if (s > 0) printf "%.0f", n / 1e6 / s; else print "-" }'; }
# shellcheck disable=SC2046
printf 'medians: index cpu %s s, wall %s s (%s MB/s); cat cpu %s s, wall %s s (%s MB/s)\n' \
  "$(median $(side 1 ours))" "$(median $(side 2 ours))" "$(mbs "$(median $(side 2 ours))")" \
  "$(median $(side 1 peer))" "$(median $(side 2 peer))" "$(mbs "$(median $(side 2 peer))")"
judge "index CPU time" s cat 1 ours/peer at_most 1.2
# shellcheck disable=SC2046
printf '(wall-time ratio %s, median of the pairs, for reference; CPU time is the measure on a busy machine)\n' \
  "$(median $(pair_ratios 2 ours/peer))"
