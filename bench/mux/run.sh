#!/usr/bin/env bash
# Multiplexing speed: the same elementary streams (MPEG-2 video, GOP 12 at 25 fps, and
# Layer II audio at 48 kHz, 192 kbit/s; SIZE_MIB in all) through our stream queues and GOP
# cycle directly (no pins, no pauses) against `ffmpeg -c copy -f dvd`, both reading from
# the page cache and writing nowhere. The machine may be shared: the speed is CPU time
# (user + system, GNU time), from REPEAT pairs of runs, ours then ffmpeg's; the verdict is
# the median of the pairs' ratios. Goal: ours at least 50% of ffmpeg's MB/s, stretch 100%.
# One more run of each writes its program stream, which ffprobe checks: every video frame
# of the input, and every audio frame but those timed after the last picture (the engine
# writes audio only up to the time of the video unit it follows, so at most the one frame
# that ends the input stays behind; ffmpeg writes it).
# Also reported, without a goal: the filter itself (graphtool mux, pins and engine thread,
# paced at 100 ms per GOP) on FILTER_COPIES copies of the clip.
# Usage: bench/mux/run.sh [SIZE_MIB] [FILTER_COPIES] [REPEAT]   (default 1024 4 3)
# QBX_BENCH_BUILD names an existing Release build (QBX_BENCH=ON) instead of build/rel.
# The streams are a 20-second clip at 40 Mbit/s repeated to the size.
set -euo pipefail
cd "$(dirname "$0")/../.."
. bench/report.sh
size_mib=${1:-1024}
filter_copies=${2:-4}
repeat=${3:-3}
bench_build mux_bench graphtool zelmux qbxregsvr qbxdshow qbxavroles
bin=$build/bench/mux/mux_bench

work=$(mktemp -d "${TMPDIR:-/tmp}/mux_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
ffmpeg -v error -f lavfi -i testsrc=size=720x576:rate=25 -t 20 -c:v mpeg2video -g 12 -bf 2 \
  -b:v 40M -minrate 40M -maxrate 40M -bufsize 2M "$work/clip.m2v"
ffmpeg -v error -f lavfi -i sine=frequency=440:sample_rate=48000 -t 20 -c:a mp2 -b:a 192k "$work/clip.mp2"
clip=$(( $(stat -c %s "$work/clip.m2v") + $(stat -c %s "$work/clip.mp2") ))
copies=$(( (size_mib * 1048576 + clip - 1) / clip ))
for _ in $(seq "$copies"); do cat "$work/clip.m2v"; done >"$work/v.m2v"
for _ in $(seq "$copies"); do cat "$work/clip.mp2"; done >"$work/a.mp2"
total=$(( $(stat -c %s "$work/v.m2v") + $(stat -c %s "$work/a.mp2") ))
cat "$work/v.m2v" "$work/a.mp2" >/dev/null  # into the page cache

cpu() { /usr/bin/time -f "%U %S" "$@" 2>&1 >/dev/null | tail -1 | awk '{ printf "%.2f\n", $1 + $2 }'; }
ours_mux() { reading=$(cpu "$bin" "$work/v.m2v" "$work/a.mp2"); }
ffmpeg_mux() { reading=$(cpu ffmpeg -nostdin -v error -i "$work/v.m2v" -i "$work/a.mp2" -c copy -f dvd -y /dev/null); }
pair_runs "$repeat" ours_mux ffmpeg_mux

# The outputs, counted by ffprobe against the inputs.
frames() { ffprobe -v error -count_packets -select_streams "$1:0" -show_entries stream=nb_read_packets -of csv=p=0 "$2" | cut -d, -f1; }
"$bin" "$work/v.m2v" "$work/a.mp2" "$work/ours.mpg" >/dev/null
ffmpeg -nostdin -v error -i "$work/v.m2v" -i "$work/a.mp2" -c copy -f dvd -y "$work/theirs.mpg"
in_v=$(frames v "$work/v.m2v"); in_a=$(frames a "$work/a.mp2")
check=ok
for side in ours theirs; do
  v=$(frames v "$work/$side.mpg"); a=$(frames a "$work/$side.mpg")
  echo "$side: $v of $in_v video frames, $a of $in_a audio frames"
  if [ "$v" != "$in_v" ] || [ "$a" -lt $((in_a - 1)) ] || [ "$a" -gt "$in_a" ]; then check="$side lost frames"; fi
done
rm -f "$work/ours.mpg" "$work/theirs.mpg"
printf 'input %d MiB, CPU seconds (user + system), %d pairs, ours then ffmpeg\n' "$((total / 1048576))" "${#ours_runs[@]}"
judge "zelmux queues, cycle" s "ffmpeg dvd" 1 peer/ours at_least 0.5 "$check"
mbs() { awk -v b="$total" -v t="$1" 'BEGIN { printf "%.1f", (t > 0) ? b / t / 1e6 : 0 }'; }
stretch=$([ "$check" = ok ] && [ "$(at_least "$judged_ratio" 1.0)" = 1 ] && echo met || echo "not met")
# shellcheck disable=SC2046
printf '  MB/s of the medians: ours %s, ffmpeg %s; stretch goal (ratio >= 1.0): %s\n' "$(mbs "$(median $(side 1 ours))")" \
  "$(mbs "$(median $(side 1 peer))")" "$stretch"

# The filter, through its pins, from files read by graphtool.
export QBX_REGISTRY=$work/registry
"$build/platform/com/qbxregsvr" "$(realpath "$build/filters/zelmux/libzelmux.so")" \
  "$(realpath "$build/platform/dshow/libqbxdshow.so")" "$(realpath "$build/platform/dshow/libqbxavroles.so")" >/dev/null
for _ in $(seq "$filter_copies"); do cat "$work/clip.m2v"; done >"$work/fv.m2v"
for _ in $(seq "$filter_copies"); do cat "$work/clip.mp2"; done >"$work/fa.mp2"
fbytes=$(( $(stat -c %s "$work/fv.m2v") + $(stat -c %s "$work/fa.mp2") ))
ftime=$(/usr/bin/time -f %e "$build/outside/standins/graphtool/graphtool" mux "$work/fv.m2v" "$work/fa.mp2" "$work/out.mpg" 2>&1 >/dev/null | tail -1)
gops=$(( 20 * 25 * filter_copies / 12 ))
fv=$(frames v "$work/out.mpg"); fa=$(frames a "$work/out.mpg")
fin_v=$(frames v "$work/fv.m2v"); fin_a=$(frames a "$work/fa.mp2")
awk -v b="$fbytes" -v t="$ftime" -v g="$gops" -v fv="$fv" -v fa="$fa" -v iv="$fin_v" -v ia="$fin_a" 'BEGIN {
  printf "zelmux filter (graphtool, %d GOPs at 100 ms): %.0f MiB in %.2f s wall, %.1f MB/s; %d of %d video, %d of %d audio frames\n",
    g, b / 1048576, t, b / t / 1e6, fv, iv, fa, ia }'
