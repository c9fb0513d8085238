#!/usr/bin/env bash
# Speed of the filter roles against ffmpeg, both at ffmpeg's own thread count (each
# codec's automatic count). Goal: ours at least 80% of ffmpeg's speed.
# (a) The decode graph of a 60-second 720x576 MPEG-4 (XVID) + MP3 AVI into RGB32 and PCM
#     without a clock, against: ffmpeg -i FILE -pix_fmt bgra -f null -
# (b) The MPEG encoder fed FRAMES raw 720x576 RGB32 frames and their PCM through the push
#     sources, against: ffmpeg -f rawvideo ... -target pal-dvd on the same frames.
# Usage: bench/filters/run.sh [SECONDS] [FRAMES]   (default 60 750). Best of 3 each.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
frames=${2:-750}
build=build/bench-filters
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQBX_BENCH=ON -DQBX_TESTS=OFF >/dev/null
cmake --build "$build" -j3 >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/filters_bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prog" >/dev/null
export QBX_REGISTRY=$work/registry QBX_ROOT=$work/root
for lib in libqbxdshow.so libqbxcodecs.so; do "$work/prog/qbxregsvr" /s "$work/prog/$lib"; done
bin=$build/bench/filters/filters_bench

best() {  # best of 3 wall-clock seconds of a command
  local b=""
  for _ in 1 2 3; do
    local s e t
    s=$(date +%s.%N); "$@" >/dev/null 2>&1; e=$(date +%s.%N)
    t=$(echo "$e - $s" | bc)
    if [ -z "$b" ] || [ "$(echo "$t < $b" | bc)" = 1 ]; then b=$t; fi
  done
  echo "$b"
}

clip=$work/clip.avi
ffmpeg -v error -y -f lavfi -i "testsrc2=size=720x576:rate=25:duration=$seconds" \
  -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$seconds" \
  -c:v mpeg4 -vtag XVID -q:v 4 -c:a libmp3lame -b:a 128k "$clip"
cat "$clip" >/dev/null
ours=$(best "$bin" decode "$clip")
theirs=$(best ffmpeg -v error -i "$clip" -pix_fmt bgra -f null -)
echo "(a) decode ${seconds}s 720x576 MPEG-4+MP3: ours ${ours}s, ffmpeg ${theirs}s, ours at $(echo "scale=0; 100 * $theirs / $ours" | bc)% of ffmpeg"

# ffmpeg reads the same frames raw, from the page cache.
raw=$work/frames.bgra
"$bin" frames "$raw" "$frames"
cat "$raw" >/dev/null
ours=$(best "$bin" encode "$frames")
theirs=$(best ffmpeg -v error -y -f rawvideo -pix_fmt bgra -s 720x576 -r 25 -i "$raw" \
  -f lavfi -i "anullsrc=r=48000:cl=stereo" -shortest -target pal-dvd -f dvd /dev/null)
echo "(b) encode $frames frames 720x576 to PAL DVD: ours ${ours}s, ffmpeg ${theirs}s, ours at $(echo "scale=0; 100 * $theirs / $ours" | bc)% of ffmpeg"
