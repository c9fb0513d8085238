#!/usr/bin/env bash
# Multiplexing speed: the same elementary streams (MPEG-2 video, GOP 12 at 25 fps, and
# Layer II audio at 48 kHz, 192 kbit/s; SIZE_MIB in all) through our stream queues and GOP
# cycle directly (no pins, no pauses) against `ffmpeg -c copy -f dvd`, both reading from
# the page cache and writing nowhere. Best of 3 each. Goal: ours at least 50% of ffmpeg's
# MB/s, stretch 100%.
# Also reported, without a goal: the filter itself (graphtool mux, pins and engine thread,
# paced at 100 ms per GOP) on FILTER_COPIES copies of the clip.
# Usage: bench/mux/run.sh [SIZE_MIB] [FILTER_COPIES]   (default 1024 4)
# The streams are a 20-second clip at 40 Mbit/s repeated to the size.
set -euo pipefail
cd "$(dirname "$0")/../.."
size_mib=${1:-1024}
filter_copies=${2:-4}
build=build/bench-mux
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQBX_BENCH=ON -DQBX_TESTS=OFF >/dev/null
cmake --build "$build" -j3 --target mux_bench graphtool zelmux qbxregsvr qbxdshow >/dev/null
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

best() { sort -g | head -1; }
ours=$(for _ in 1 2 3; do "$bin" "$work/v.m2v" "$work/a.mp2" | sed -n 's/.*, \([0-9.]*\) s, .*/\1/p'; done | best)
theirs=$(for _ in 1 2 3; do
  /usr/bin/time -f %e ffmpeg -v error -i "$work/v.m2v" -i "$work/a.mp2" -c copy -f dvd -y /dev/null 2>&1 | tail -1
done | best)
awk -v b="$total" -v o="$ours" -v t="$theirs" 'BEGIN {
  printf "input %.0f MiB\nzelmux queues and cycle: %.2f s, %.1f MB/s\nffmpeg -f dvd:          %.2f s, %.1f MB/s\nratio: %.0f%% (goal 50%%, stretch 100%%)\n",
    b / 1048576, o, b / o / 1e6, t, b / t / 1e6, 100 * t / o }'

# The filter, through its pins, from files read by graphtool.
export QBX_REGISTRY=$work/registry
"$build/platform/com/qbxregsvr" "$(realpath "$build/filters/zelmux/libzelmux.so")" \
  "$(realpath "$build/platform/dshow/libqbxdshow.so")" >/dev/null
for _ in $(seq "$filter_copies"); do cat "$work/clip.m2v"; done >"$work/fv.m2v"
for _ in $(seq "$filter_copies"); do cat "$work/clip.mp2"; done >"$work/fa.mp2"
fbytes=$(( $(stat -c %s "$work/fv.m2v") + $(stat -c %s "$work/fa.mp2") ))
ftime=$(/usr/bin/time -f %e "$build/outside/graphtool/graphtool" mux "$work/fv.m2v" "$work/fa.mp2" "$work/out.mpg" 2>&1 >/dev/null | tail -1)
gops=$(( 20 * 25 * filter_copies / 12 ))
awk -v b="$fbytes" -v t="$ftime" -v g="$gops" 'BEGIN {
  printf "zelmux filter (graphtool, %d GOPs at 100 ms): %.0f MiB in %.2f s, %.1f MB/s\n", g, b / 1048576, t, b / t / 1e6 }'
