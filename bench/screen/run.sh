#!/usr/bin/env bash
# Full 720 x 576 screen updates: the engine's send step (capture buffer, conversion to
# YCbCr, two zlib blocks, the write) against a box on loopback asking back to back, held
# against compress() of the same two planes alone; and, for reference, x11vnc serving the
# same frames (-rawfb) to a client asking for zlib full frames.
#   bench/screen/run.sh [SECONDS] [ROUNDS]   (from the top of the tree; default 2 s, 5 rounds)
# Each round measures the send step and then compress(): a pair. The measure is the
# sending thread's CPU time a frame (the machine may be busy); the ratio is the median of
# the rounds' ratios, frames per second are shown for reference.
# Goal: the send step at least 80% of compress()'s rate, by CPU time a frame.
# QBX_BENCH_BUILD names an existing Release build (QBX_BENCH=ON) instead of build/rel.
set -euo pipefail
cd "$(dirname "$0")/../.."
. bench/report.sh
secs=${1:-2}
rounds=${2:-5}
bench_build screen_bench vnc_zlib_client
work=$(mktemp -d)
trap 'rm -rf "$work"; [ -n "${vnc:-}" ] && kill "$vnc" 2>/dev/null || true' EXIT
# 25 test frames with an alpha band: the top quarter half transparent.
ffmpeg -loglevel error -f lavfi -i testsrc2=size=720x576:rate=25 -frames:v 25 \
  -vf "format=bgra,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='if(lt(Y,144),128,255)'" \
  -f rawvideo -pix_fmt bgra "$work/frames.bgra"
"$build/bench/screen/screen_bench" "$work/frames.bgra" "$secs" "$rounds" | tee "$work/out"
# Readings: CPU ms a frame, frames a second.
ours_runs=() peer_runs=()
while read -r _ _ _ send_ms _ zlib_ms _ send_fps _ zlib_fps; do
  ours_runs+=("$send_ms $send_fps") peer_runs+=("$zlib_ms $zlib_fps")
done < <(grep '^round ' "$work/out")
judge "screen update (kind 8)" ms/frame zlib 1 peer/ours at_least 0.8
# shellcheck disable=SC2046
printf '(by wall time: send step / compress() frames a second, median of the rounds: %s)\n' \
  "$(median $(pair_ratios 2 ours/peer))"

if ! command -v x11vnc >/dev/null; then
  apt-get install -y -o DPkg::Lock::Timeout=900 x11vnc >/dev/null || { echo "x11vnc: not installed"; exit 0; }
fi
head -c $((720 * 576 * 4)) "$work/frames.bgra" > "$work/fb.raw"
x11vnc -quiet -rawfb "map:$work/fb.raw@720x576x32" -rfbport 5977 -nopw -shared -forever \
  -localhost >/dev/null 2>&1 &
vnc=$!
for _ in $(seq 50); do ss -Hltn "sport = :5977" | grep -q . && break; sleep 0.1; done
"$build/bench/screen/vnc_zlib_client" 127.0.0.1 5977 "$secs"
