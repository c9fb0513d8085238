#!/usr/bin/env bash
# Full 720 x 576 screen updates per second: the engine's send step against a box on
# loopback asking back to back, against compress() of the same planes alone, and against
# x11vnc serving the same frames (-rawfb) to a client asking for zlib full frames.
#   bench/screen/run.sh [SECONDS]   (from the top of the tree)
set -euo pipefail
cd "$(dirname "$0")/../.."
secs=${1:-5}
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQBX_BENCH=ON -DQBX_TESTS=OFF >/dev/null
cmake --build build/bench -j3 --target screen_bench vnc_zlib_client >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"; [ -n "${vnc:-}" ] && kill "$vnc" 2>/dev/null || true' EXIT
# 25 test frames with an alpha band: the top quarter half transparent.
ffmpeg -loglevel error -f lavfi -i testsrc2=size=720x576:rate=25 -frames:v 25 \
  -vf "format=bgra,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':a='if(lt(Y,144),128,255)'" \
  -f rawvideo -pix_fmt bgra "$work/frames.bgra"
build/bench/bench/screen/screen_bench "$work/frames.bgra" "$secs"

if ! command -v x11vnc >/dev/null; then
  apt-get install -y -o DPkg::Lock::Timeout=900 x11vnc >/dev/null || { echo "x11vnc: not installed"; exit 0; }
fi
head -c $((720 * 576 * 4)) "$work/frames.bgra" > "$work/fb.raw"
x11vnc -quiet -rawfb "map:$work/fb.raw@720x576x32" -rfbport 5977 -nopw -shared -forever \
  -localhost >/dev/null 2>&1 &
vnc=$!
sleep 2
build/bench/bench/screen/vnc_zlib_client 127.0.0.1 5977 "$secs"
